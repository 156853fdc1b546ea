"""Clients that are slow, many, or odd: trickled request heads, a flood of connections, accept()
failing for want of descriptors, bodies sent with GET, kept-alive connections, a second server."""

import errno
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

import zvtest
from zvtest import ServerProcess

server = zvtest.load_server_module()

# the descriptor limit of a usual desktop session
DESKTOP_NOFILE = 1024
TRICKLERS = int(os.environ.get("ZV_TRICKLERS", "1000"))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def still_open(sock):
    """Whether the server has not closed this non-blocking connection."""
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def read_response(sock, timeout=5.0):
    """One whole response from a blocking socket: (status, headers text, body)."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before a response: %r" % data)
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(head.split()[1]), head.decode("latin-1"), body


class TricklingClientsTest(unittest.TestCase):
    def test_a_thousand_trickling_clients_do_not_starve_others(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = TRICKLERS + 200
        if soft < want:
            if hard != resource.RLIM_INFINITY and hard < want:
                self.skipTest("this process may not open %d descriptors" % want)
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        if not shutil.which("prlimit"):
            self.skipTest("prlimit is missing")

        s = ServerProcess()
        s.cmd = ["prlimit", "--nofile=%d:%d" % (DESKTOP_NOFILE, DESKTOP_NOFILE), "--"] + s.cmd
        with s:
            pid = s.proc.pid
            host = b"Host: 127.0.0.1:%d\r\n" % s.port
            tricklers = []
            try:
                for _ in range(TRICKLERS):
                    c = socket.socket()
                    c.setblocking(False)
                    try:
                        c.connect(("127.0.0.1", s.port))
                    except BlockingIOError:
                        pass
                    tricklers.append(c)

                def trickle(line):
                    for c in tricklers:
                        try:
                            c.send(line)
                        except OSError:
                            pass  # dropped by the server to make room: as intended

                flood = time.monotonic()
                trickle(b"GET /api/health HTTP/1.1\r\n" + host)
                # the server has taken in the flood once every connection beyond its cap was dropped
                alive = len(tricklers)
                while time.monotonic() - flood < 30.0:
                    alive = sum(1 for c in tricklers if still_open(c))
                    if alive <= server.MAX_CONNECTIONS:
                        break
                    time.sleep(0.1)
                flood_seconds = time.monotonic() - flood
                start_cpu, start = cpu_seconds(pid), time.monotonic()
                latencies, statuses, peak_fds = [], [], 0
                # an ordinary client comes by now and then while the others trickle a header a second
                for second in range(4):
                    for _ in range(5):
                        t0 = time.monotonic()
                        statuses.append(s.get("/api/health", timeout=5).status)
                        latencies.append(time.monotonic() - t0)
                        peak_fds = max(peak_fds, open_descriptors(pid))
                        time.sleep(0.05)
                    time.sleep(max(0.0, (second + 1) - (time.monotonic() - start)))
                    trickle(b"X-Trickle-%d: 1\r\n" % second)
                elapsed = time.monotonic() - start
                cpu = (cpu_seconds(pid) - start_cpu) / elapsed
            finally:
                for c in tricklers:
                    c.close()

            latencies.sort()
            report = {
                "tricklers": TRICKLERS,
                "flood_taken_in_seconds": round(flood_seconds, 2),
                "tricklers_still_connected": alive,
                "descriptor_limit": DESKTOP_NOFILE,
                "ordinary_requests": len(statuses),
                "latency_p50_ms": round(latencies[len(latencies) // 2] * 1000, 2),
                "latency_max_ms": round(latencies[-1] * 1000, 2),
                "server_cpu_share_of_one_core": round(cpu, 3),
                "server_peak_descriptors": peak_fds,
            }
            with open(os.path.join(zvtest.artifacts_dir(), "trickling-clients.json"), "w") as f:
                json.dump(report, f, indent=2)
            print("\ntrickling clients: %s" % report, file=sys.stderr)

            # every ordinary request answered; no spinning, descriptors to spare
            self.assertEqual(statuses, [200] * len(statuses))
            self.assertLess(cpu, 0.5)
            self.assertLess(peak_fds, DESKTOP_NOFILE - 32)
            self.assertEqual(s.get("/api/health").status, 200)

    def test_a_trickled_head_runs_out_of_time(self):
        saved = server.CLIENT_TIMEOUT
        server.CLIENT_TIMEOUT = 1.0
        self.addCleanup(setattr, server, "CLIENT_TIMEOUT", saved)
        httpd = self.local_server()
        c = socket.create_connection(("127.0.0.1", httpd.server_port))
        self.addCleanup(c.close)
        c.sendall(b"GET /api/health HTTP/1.1\r\n")
        start = time.monotonic()
        closed = False
        # a header line every 0.3 s would reset a per-recv time-out for ever
        while time.monotonic() - start < 5.0:
            try:
                c.sendall(b"X-Slow: 1\r\n")
            except OSError:
                closed = True
                break
            c.settimeout(0.3)
            try:
                if c.recv(4096) == b"":
                    closed = True
                    break
            except socket.timeout:
                pass
        self.assertTrue(closed, "the server kept a trickled request head open")

    def local_server(self, **kw):
        app = server.DashboardApp(server.LiveState(None, server.NetSampler("/nonexistent")), None)
        httpd = server.DashboardHTTPServer(("127.0.0.1", 0), app, **kw)
        app.set_port(httpd.server_port, False)
        threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()

        def stop():
            httpd.shutdown()
            httpd.server_close()

        self.addCleanup(stop)
        return httpd

    def test_full_server_drops_the_longest_waiting_connection_then_refuses(self):
        httpd = self.local_server(max_connections=4)
        port = httpd.server_port
        idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(4)]
        for c in idle:
            self.addCleanup(c.close)
        self.assertTrue(zvtest.wait_for(lambda: len(httpd.connections) == 4, timeout=5))
        # a new client makes room by dropping the oldest idle one
        self.assertEqual(zvtest.request(port, "/api/health").status, 200)
        idle[0].settimeout(5)
        self.assertEqual(idle[0].recv(1), b"")
        self.assertGreaterEqual(httpd.dropped, 1)

        # when every connection is in the middle of a request, the newcomer is refused at once
        self.assertTrue(zvtest.wait_for(lambda: len(httpd.connections) == 3, timeout=5))
        with httpd.connections_lock:
            for entry in httpd.connections.values():
                entry[0] = False
            while len(httpd.connections) < 4:
                httpd.connections[object()] = [False, time.monotonic()]
        c = socket.create_connection(("127.0.0.1", port))
        self.addCleanup(c.close)
        status, head, _ = read_response(c)
        self.assertEqual(status, 503)
        self.assertIn("Retry-After", head)
        self.assertGreaterEqual(httpd.refused, 1)

    def test_accept_without_descriptors_backs_off(self):
        httpd = server.DashboardHTTPServer(("127.0.0.1", 0), server.DashboardApp(None, None))
        self.addCleanup(httpd.server_close)
        calls = []

        class NoDescriptors:
            def accept(self):
                calls.append(time.monotonic())
                raise OSError(errno.EMFILE, os.strerror(errno.EMFILE))

        real, httpd.socket = httpd.socket, NoDescriptors()
        self.addCleanup(setattr, httpd, "socket", real)
        start = time.monotonic()
        while time.monotonic() - start < 1.0:
            with self.assertRaises(OSError):
                httpd.get_request()
        # a loop that spins makes tens of thousands of calls a second
        self.assertLess(len(calls), 30)
        self.assertGreater(httpd.accept_backoff, 0.1)


class KeepAliveTest(unittest.TestCase):
    def test_each_response_arrives_in_one_piece(self):
        # head and body in two writes without TCP_NODELAY: the body waits for a delayed ACK
        with ServerProcess() as s:
            c = socket.create_connection(("127.0.0.1", s.port))
            self.addCleanup(c.close)
            for path in ("/api/health", "/api/stats", "/api/health", "/metrics") * 3:
                c.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path.encode(), s.port))
                c.settimeout(5)
                first = c.recv(1 << 20)
                head, _, body = first.partition(b"\r\n\r\n")
                length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
                          if line.lower().startswith(b"content-length:")][0]
                self.assertEqual(len(body), length, "%s came in more than one piece" % path)

    def test_body_of_a_get_is_read_or_refused(self):
        with ServerProcess() as s:
            host = b"Host: 127.0.0.1:%d\r\n" % s.port
            # a small body is read and dropped: the next request on the connection is answered
            c = socket.create_connection(("127.0.0.1", s.port))
            self.addCleanup(c.close)
            body = b"GET /nothing HTTP/1.1\r\n\r\n"
            c.sendall(b"GET /api/health HTTP/1.1\r\n" + host + b"Content-Length: %d\r\n\r\n" % len(body) + body)
            self.assertEqual(read_response(c)[0], 200)
            # one request at a time: read_response keeps nothing past the response it reads, and a
            # body taken for a request would answer this one with a 404 for /nothing
            c.sendall(b"GET /api/stats HTTP/1.1\r\n" + host + b"\r\n")
            status, _, body = read_response(c)
            self.assertEqual(status, 200)
            self.assertIn(b'"live"', body)
            for name, headers, expected in (
                    ("too large", b"Content-Length: %d\r\n" % (server.MAX_GET_BODY + 1), 413),
                    ("chunked", b"Transfer-Encoding: chunked\r\n", 400),
                    ("two lengths", b"Content-Length: 1\r\nContent-Length: 2\r\n", 400),
                    ("not a number", b"Content-Length: -1\r\n", 400)):
                with self.subTest(name):
                    c = socket.create_connection(("127.0.0.1", s.port))
                    self.addCleanup(c.close)
                    c.sendall(b"GET /api/health HTTP/1.1\r\n" + host + headers + b"\r\n")
                    status, head, _ = read_response(c)
                    self.assertEqual(status, expected)
                    self.assertIn("Connection: close", head)


class SecondServerTest(unittest.TestCase):
    def test_a_second_server_on_a_taken_port_says_so_and_exits(self):
        with ServerProcess() as first:
            second = subprocess.run([sys.executable, zvtest.SERVER, "--port", str(first.port),
                                     "--snapshot", zvtest.FAKE_SNAPSHOT],
                                    capture_output=True, timeout=20)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIn("ya está en marcha en http://127.0.0.1:%d" % first.port, second.stdout.decode())
            self.assertNotIn(b"sirviendo", second.stdout)
            self.assertEqual(zvtest.read_text(zvtest.port_file()), "%d\n" % first.port)
            self.assertEqual(first.get("/api/health").status, 200)


if __name__ == "__main__":
    unittest.main()
