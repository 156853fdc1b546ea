"""The server's HTTP face: health, the Host and method rules, headers, routes, live figures,
the stream reader and slow clients."""

import json
import os
import shutil
import signal
import socket
import sqlite3
import stat
import tempfile
import time
import unittest

import zvtest
from zvtest import ServerProcess, request, wait_for

server = zvtest.load_server_module()


class ServedTest(unittest.TestCase):
    """One server with the fake stream for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess().start()
        cls.port = cls.server.port
        cls.server.stats_when(lambda s: s["live"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def get(self, path="/", **kw):
        return request(self.port, path, **kw)


class HealthAndHostTest(ServedTest):
    def test_health_identifies_the_server(self):
        r = self.get("/api/health")
        self.assertEqual(r.status, 200)
        self.assertTrue(r.header("Content-Type").startswith("application/json"))
        self.assertEqual(r.json(), {"status": "ok", "service": "zel-vora", "version": server.VERSION,
                                    "port": self.port})

    def test_host_table(self):
        p = self.port
        table = [
            ("numeric loopback", "127.0.0.1:%d" % p, 200),
            ("localhost", "localhost:%d" % p, 200),
            ("localhost in capitals", "LocalHost:%d" % p, 200),
            ("rebinding name with our port", "evil.example:%d" % p, 403),
            ("rebinding name without port", "evil.example", 403),
            ("localhost as a prefix of another name", "localhost.evil.example:%d" % p, 403),
            ("loopback without port", "127.0.0.1", 403),
            ("wrong port", "127.0.0.1:%d" % (p + 1 if p < 65535 else p - 1), 403),
            ("other loopback address", "127.0.0.2:%d" % p, 403),
            ("ipv6 loopback when not bound", "[::1]:%d" % p, 403),
            ("empty host", "", 403),
            ("missing host", None, 403),
            ("two host headers", ["127.0.0.1:%d" % p, "evil.example"], 403),
        ]
        for path in ("/", "/api/health", "/api/stats", "/api/history?range=1h", "/metrics", "/app.js"):
            for name, host, status in table:
                with self.subTest(path=path, host=name):
                    r = self.get(path, host=host)
                    self.assertEqual(r.status, status)
                    if status == 403:
                        self.assertNotIn(b"zel-vora\"", r.body)

    def test_methods_other_than_get_and_head_are_refused(self):
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT", "PROPFIND", "get"):
            for path in ("/", "/api/health", "/metrics", "/nowhere"):
                with self.subTest(method=method, path=path):
                    r = self.get(path, method=method, headers={"Content-Length": "0"})
                    self.assertEqual(r.status, 405)
                    self.assertEqual(r.header("Allow"), "GET, HEAD")

    def test_head_has_the_headers_of_get_and_no_body(self):
        for path in ("/", "/api/health", "/metrics"):
            with self.subTest(path=path):
                got, head = self.get(path), self.get(path, method="HEAD")
                self.assertEqual(head.status, 200)
                self.assertEqual(head.body, b"")
                self.assertEqual(head.header("Content-Type"), got.header("Content-Type"))
                if path != "/metrics":  # the metrics carry the snapshot's age and change length
                    self.assertEqual(head.header("Content-Length"), got.header("Content-Length"))

    def test_no_cors_headers_for_any_origin(self):
        cases = [
            ("cross-site GET", "GET", {"Origin": "http://evil.example"}),
            ("cross-site GET of the page", "GET", {"Origin": "https://evil.example"}),
            ("null origin", "GET", {"Origin": "null"}),
            ("preflight", "OPTIONS", {"Origin": "http://evil.example", "Access-Control-Request-Method": "POST",
                                      "Access-Control-Request-Headers": "content-type"}),
        ]
        for name, method, headers in cases:
            for path in ("/api/stats", "/api/health", "/"):
                with self.subTest(case=name, path=path):
                    r = self.get(path, method=method, headers=headers)
                    self.assertEqual([h for h in r.header_names() if h.startswith("access-control-")], [])


class HeadersAndRoutesTest(ServedTest):
    def test_security_headers_on_every_kind_of_answer(self):
        cases = [
            ("page", "/", {}, 200),
            ("api", "/api/stats", {}, 200),
            ("metrics", "/metrics", {}, 200),
            ("not found", "/nowhere", {}, 404),
            ("bad host", "/", {"host": "evil.example"}, 403),
            ("bad method", "/", {"method": "POST"}, 405),
            ("bad range", "/api/history?range=2y", {}, 400),
        ]
        for name, path, kw, status in cases:
            with self.subTest(case=name):
                r = self.get(path, **kw)
                self.assertEqual(r.status, status)
                self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
                csp = r.header("Content-Security-Policy") or ""
                self.assertIn("frame-ancestors 'none'", csp)
                self.assertIn("default-src 'self'", csp)
                self.assertNotIn("unsafe-inline", csp)
                self.assertIsNotNone(r.header("Content-Length"))

    def test_api_answers_are_not_cached(self):
        for path in ("/api/health", "/api/stats", "/api/history?range=24h", "/metrics"):
            with self.subTest(path=path):
                self.assertEqual(self.get(path).header("Cache-Control"), "no-store")

    def test_only_the_listed_files_are_served(self):
        r = self.get("/")
        self.assertEqual(r.status, 200)
        self.assertTrue(r.header("Content-Type").startswith("text/html"))
        self.assertIn(b"Zel Vora", r.body)
        self.assertEqual(self.get("/app.js").header("Content-Type"), "text/javascript; charset=utf-8")
        self.assertEqual(self.get("/style.css").header("Content-Type"), "text/css; charset=utf-8")
        for path in ("/static/", "/static/app.js", "/server.py", "/../server.py", "/static/../server.py",
                     "/%2e%2e/server.py", "/app.js/", "/APP.JS", "/app.js%00", "/index.html/..", "/api/",
                     "/api/health/", "/.git/config"):
            with self.subTest(path=path):
                r = self.get(path)
                self.assertEqual(r.status, 404)
                self.assertNotIn(b"import ", r.body)

    def test_absolute_and_scheme_relative_targets_are_rejected(self):
        # a leading "//" is either refused or folded into a plain path; it never names another host
        for target, statuses in (("http://evil.example/api/health", {400}), ("*", {400}),
                                 ("//evil.example/api/health", {400, 404})):
            with self.subTest(target=target):
                self.assertIn(self.get(target).status, statuses)

    def test_query_and_range_of_history(self):
        for query, status in (("", 200), ("?range=1h", 200), ("?range=24h", 200), ("?range=7d", 200),
                              ("?range=1H", 400), ("?range=", 400), ("?range=1h;drop", 400),
                              ("?range=1h&x=1", 200), ("?range=%31h", 400)):
            with self.subTest(query=query):
                r = self.get("/api/history" + query)
                self.assertEqual(r.status, status)
                if status == 200:
                    body = r.json()
                    self.assertIn(body["range"], server.HISTORY_RANGES)
                    self.assertIsInstance(body["points"], list)

    def test_stats_carry_the_stream_figures(self):
        stats = self.get("/api/stats").json()
        self.assertTrue(stats["live"])
        snap = stats["snapshot"]
        self.assertEqual(snap["cpuPercent"], 12.34)
        self.assertEqual(snap["loadAvg"], "1.50 \u00b7 2.25 \u00b7 3.00")
        self.assertEqual(stats["loadAvg"], [1.5, 2.25, 3.0])
        self.assertEqual(snap["localIP"], "192.168.1.20")
        self.assertEqual([r["name"] for r in snap["topCPU"]],
                         ["firefox-esr", "Xorg", "evil\"name\\with\nnewline <b>bold</b>"])
        self.assertIsNone(snap["topCPU"][1]["bundlePath"])
        self.assertGreaterEqual(stats["network"]["rxBytesPerSec"], 0)
        self.assertGreaterEqual(stats["network"]["txBytesPerSec"], 0)


class SlowClientTest(ServedTest):
    def test_silent_and_half_sent_requests_do_not_block_others(self):
        idle = []
        try:
            for i in range(20):
                s = socket.create_connection(("127.0.0.1", self.port))
                if i % 2:
                    s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.port)  # never ends
                idle.append(s)
            for _ in range(3):
                self.assertEqual(self.get("/api/health", timeout=5).status, 200)
        finally:
            for s in idle:
                s.close()

    def test_a_hung_keep_alive_connection_does_not_block_others(self):
        conn = socket.create_connection(("127.0.0.1", self.port))
        try:
            conn.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port)
            self.assertTrue(conn.recv(4096).startswith(b"HTTP/1.1 200"))
            # the connection stays open and silent; others are still served
            self.assertEqual(self.get("/api/stats", timeout=5).status, 200)
        finally:
            conn.close()


class SnapshotNormalizingTest(unittest.TestCase):
    def test_bad_fields_are_unmeasured_and_numbers_clamped(self):
        # nothing is invented: a field the stream lacks or garbles is None (published as null)
        table = [
            ("text instead of number", {"cpuPercent": "high"}, "cpuPercent", None),
            ("boolean instead of number", {"ramUsedGB": True}, "ramUsedGB", None),
            ("not finite", {"diskFreeGB": float("nan")}, "diskFreeGB", None),
            ("infinite size", {"swapUsedGB": float("inf")}, "swapUsedGB", server.MAX_SIZE_GB),
            ("negative size", {"diskTotalGB": -3.0}, "diskTotalGB", 0.0),
            ("number instead of text", {"localIP": 7}, "localIP", None),
            ("battery as text", {"batteryPct": "80"}, "batteryPct", None),
            ("battery as float", {"batteryPct": 79.6}, "batteryPct", 80),
            ("battery 1e308", {"batteryPct": 1e308}, "batteryPct", 100),
            ("battery as huge integer", {"batteryPct": 10 ** 400}, "batteryPct", 100),
            ("battery negative", {"batteryPct": -5}, "batteryPct", 0),
            ("processor above 100", {"cpuPercent": 250.0}, "cpuPercent", 100.0),
            ("rows not a list", {"topCPU": 7}, "topCPU", []),
            ("missing total memory", {}, "ramTotalGB", None),
            ("missing battery state", {}, "batteryState", None),
        ]
        for name, data, key, expected in table:
            with self.subTest(name):
                snap = server.normalize_snapshot(data)
                self.assertEqual(snap[key], expected)
                self.assertEqual(set(snap), set(server.SNAPSHOT_FIELDS))
                json.dumps(snap, allow_nan=False)

    def test_bad_rows_are_dropped_and_texts_bounded(self):
        rows = [{"id": 1, "name": "ok", "cpu": 1, "memMB": 2, "canClose": True, "bundlePath": None},
                {"id": "2", "name": "pid as text"}, {"id": True, "name": "pid as boolean"}, "not a row",
                {"id": 3, "name": "x" * 5000, "cpu": "fast", "memMB": None, "canClose": "yes", "bundlePath": 5}]
        snap = server.normalize_snapshot({"topRAM": rows})
        self.assertEqual([r["id"] for r in snap["topRAM"]], [1, 3])
        odd = snap["topRAM"][1]
        self.assertEqual((odd["cpu"], odd["memMB"], odd["canClose"], odd["bundlePath"]), (0.0, 0.0, False, None))
        self.assertLessEqual(len(odd["name"]), server.MAX_TEXT)

    def test_load_average_text(self):
        for text, expected in (("1.50 \u00b7 2.25 \u00b7 3.00", [1.5, 2.25, 3.0]), ("0.00", []),
                               ("1.0 \u00b7 x \u00b7 2", []), ("", []), ("nan \u00b7 1 \u00b7 2", [])):
            with self.subTest(text=text):
                self.assertEqual(server.parse_load_avg(text), expected)


class StreamReaderTest(unittest.TestCase):
    def test_noise_on_the_stream_does_not_stop_the_figures(self):
        with ServerProcess(env={"FAKE_SNAPSHOT_NOISE": "1", "FAKE_SNAPSHOT_INTERVAL": "0.02"}) as s:
            s.stats_when(lambda st: st["live"])
            seen = {s.get("/api/stats").json()["snapshot"]["cpuPercent"] for _ in range(20)}
            self.assertEqual(s.get("/api/health").status, 200)
        # lines that are not snapshots never stand in for one: not live, not in the history
        self.assertEqual(seen, {12.34})
        with sqlite3.connect(server.history_path()) as db:
            cpu = {round(row[0], 6) for row in db.execute("SELECT cpu FROM samples")}
        self.assertEqual(cpu, {12.34})

    def test_a_dying_stream_is_restarted_and_stopped_with_the_server(self):
        with tempfile.TemporaryDirectory() as tmp:
            starts = os.path.join(tmp, "starts")
            s = ServerProcess(env={"FAKE_SNAPSHOT_LINES": "2", "FAKE_SNAPSHOT_STARTS": starts}).start()
            try:
                count = lambda: len(zvtest.read_text(starts).split())
                self.assertGreaterEqual(wait_for(lambda: count() >= 3 and count(), timeout=20), 3)
            finally:
                s.stop()
        with tempfile.TemporaryDirectory() as tmp:
            starts = os.path.join(tmp, "starts")
            s = ServerProcess(env={"FAKE_SNAPSHOT_STARTS": starts}).start()
            try:
                s.stats_when(lambda st: st["live"])
                pid = int(zvtest.read_text(starts).split()[0])
            finally:
                self.assertEqual(s.stop(), 0)
            self.assertTrue(wait_for(lambda: not _alive(pid), timeout=5))

    def test_without_a_snapshot_program_nothing_is_invented(self):
        # a copy of the server away from any build tree, with nothing on PATH
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copytree(zvtest.backend_dir(), os.path.join(tmp, "backend"))
            script = os.path.join(tmp, "backend", "server.py")
            with ServerProcess(snapshot=None, env={"PATH": "/nonexistent"}, script=script) as s:
                stats = s.get("/api/stats").json()
                self.assertFalse(stats["live"])
                self.assertFalse(stats["received"])
                self.assertEqual(set(stats["snapshot"]), set(server.SNAPSHOT_FIELDS))
                self.assertEqual(set(stats["snapshot"].values()), {None})
                self.assertEqual(s.get("/").status, 200)
                metrics = s.get("/metrics").body.decode()
                self.assertNotIn("zelvora_memory_total_bytes", metrics)
                self.assertIn("zelvora_up 0", metrics)

    def test_the_snapshot_program_is_found_in_a_build_tree_of_the_checkout(self):
        with tempfile.TemporaryDirectory() as checkout:
            here = os.path.join(checkout, "backend")
            os.makedirs(here)
            programs = []
            for name, age in (("build-old", 100), ("build", 10), ("not-a-build", 0)):
                os.makedirs(os.path.join(checkout, name, "bin"))
                if name != "not-a-build":
                    open(os.path.join(checkout, name, "CMakeCache.txt"), "w").close()
                program = os.path.join(checkout, name, "bin", "zelvora-snapshot")
                with open(program, "w") as f:
                    f.write("#!/bin/sh\n")
                os.chmod(program, 0o755)
                t = time.time() - age
                os.utime(program, (t, t))
                programs.append(program)
            self.assertEqual(server.default_snapshot_program(here), programs[1])


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class SnapshotLocationTest(unittest.TestCase):
    """The snapshot program is found next to the programs, else on PATH, with no option given."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.backend = os.path.join(self.tmp, "prefix", "share", "zel-vora", "app", "backend")
        shutil.copytree(zvtest.backend_dir(), self.backend)

    def wrapper(self, folder):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "zelvora-snapshot")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (zvtest.sys.executable, zvtest.FAKE_SNAPSHOT))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def run_and_check(self, env):
        s = ServerProcess(snapshot=None, env=env, script=os.path.join(self.backend, "server.py")).start()
        try:
            self.assertTrue(s.stats_when(lambda st: st["live"])["live"])
        finally:
            s.stop()

    def test_beside_the_programs(self):
        self.wrapper(os.path.join(self.tmp, "prefix", "bin"))
        self.run_and_check({"PATH": "/nonexistent"})

    def test_on_path(self):
        folder = os.path.join(self.tmp, "elsewhere")
        self.wrapper(folder)
        self.run_and_check({"PATH": folder + os.pathsep + "/usr/bin:/bin"})


class NonLoopbackBindTest(unittest.TestCase):
    """With --bind 0.0.0.0, a request that arrives on a network address gets /metrics only."""

    @staticmethod
    def network_address():
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.connect(("192.0.2.1", 9))  # no packet is sent for a UDP connect
                address = s.getsockname()[0]
        except OSError:
            return None
        return None if server.is_loopback(address) else address

    def test_network_socket_serves_metrics_only(self):
        address = self.network_address()
        if address is None:
            self.skipTest("this machine has no non-loopback IPv4 address")
        with ServerProcess(args=["--bind", "0.0.0.0"]) as s:
            s.stats_when(lambda st: st["live"])
            remote = lambda path, **kw: request(s.port, path, address=address, **kw)
            self.assertEqual(remote("/metrics", host="%s:%d" % (address, s.port)).status, 200)
            self.assertEqual(remote("/metrics", host="prometheus.example").status, 200)
            for path in ("/", "/api/health", "/api/stats", "/api/history?range=1h", "/app.js"):
                with self.subTest(path=path):
                    self.assertEqual(remote(path, host="127.0.0.1:%d" % s.port).status, 403)
            self.assertEqual(remote("/metrics", method="POST").status, 405)
            # loopback keeps the whole dashboard
            self.assertEqual(s.get("/").status, 200)
            self.assertEqual(s.get("/api/health").json()["port"], s.port)

    def test_default_listens_on_loopback_only(self):
        address = self.network_address()
        if address is None:
            self.skipTest("this machine has no non-loopback IPv4 address")
        with ServerProcess() as s:
            with self.assertRaises(OSError):
                request(s.port, "/metrics", address=address, timeout=2)

    def test_bad_bind_address_is_refused(self):
        r = zvtest.subprocess.run([zvtest.sys.executable, zvtest.SERVER, "--bind", "evil.example"],
                                  capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"--bind", r.stderr)


def raw_status_line(port, head, address="127.0.0.1", timeout=5.0):
    """The status line answering a request head sent as it stands, b"" when none came."""
    with socket.create_connection((address, port), timeout=timeout) as c:
        c.sendall(head)
        answer = b""
        try:
            while b"\r\n" not in answer:
                chunk = c.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except socket.timeout:
            pass
    return answer.split(b"\r\n", 1)[0]


class RequestLineTest(unittest.TestCase):
    """Every request line gets a status, and a client repeating a bad one cannot fill the log."""

    LINES = (
        (b"GET /metrics HTTP/2.0", b"505"),
        (b"GET /metrics HTTP/3.0", b"505"),
        (b"GET /metrics", b"400"),
        (b"GET /api/health", b"400"),
        (b"GET /metrics HTTP/0.9", b"400"),
        (b"GET /metrics HTTP/1.x", b"400"),
        (b"BREW", b"400"),
        (b"GET /metrics HTTP/1.1", b"200"),
        (b"GET /metrics HTTP/1.0", b"200"),
    )

    def test_each_request_line_is_answered_with_a_status(self):
        address = NonLoopbackBindTest.network_address()
        with ServerProcess(args=["--bind", "0.0.0.0"] if address else []) as s:
            for where in ("127.0.0.1",) + ((address,) if address else ()):
                for line, status in self.LINES:
                    with self.subTest(address=where, line=line):
                        head = line + b"\r\nHost: 127.0.0.1:%d\r\n\r\n" % s.port
                        self.assertEqual(raw_status_line(s.port, head, where).split(b" ")[1:2], [status])
            self.assertNotIn("AttributeError", s.stderr_text())
            self.assertNotIn("failed", s.stderr_text())

    def test_a_flood_of_failing_requests_leaves_a_few_log_lines(self):
        # a client whose requests each end in an error the server logs (it hangs up mid-answer)
        with ServerProcess() as s:
            before = s.stderr_text().count("\n")
            for _ in range(300):
                with socket.create_connection(("127.0.0.1", s.port), timeout=5) as c:
                    c.sendall(b"GET /metrics HTTP/2.0\r\n\r\n")
                    c.recv(64)
                with socket.create_connection(("127.0.0.1", s.port), timeout=5) as c:
                    c.sendall(b"GET /metrics\r\n\r\n")
                    c.recv(64)
            self.assertEqual(s.get("/api/health").status, 200)
            self.assertLessEqual(s.stderr_text().count("\n") - before, 2 * server.LOG_BURST)


class LogLimiterTest(unittest.TestCase):
    def setUp(self):
        self.log = tempfile.TemporaryFile(mode="w+", encoding="utf-8")
        self.addCleanup(self.log.close)
        self.now = 1000.0

    def text(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def test_a_repeated_line_is_held_back_and_counted(self):
        limiter = server.LogLimiter(self.log, burst=3, window=60.0, clock=lambda: self.now)
        for i in range(10):
            limiter.write("request from 127.0.0.%d failed: AttributeError('x')" % i)
        limiter.write("another kind of line")
        self.assertEqual(self.text().count("failed"), 3)
        self.assertIn("another kind of line", self.text())
        self.now += 61.0
        limiter.write("request from 127.0.0.1 failed: AttributeError('x')")
        self.assertIn("(7 more like this held back)", self.text().splitlines()[-1])

    def test_the_log_file_keeps_under_its_bound_with_the_newest_lines(self):
        limiter = server.LogLimiter(self.log, max_bytes=64 * 1024, burst=1, clock=lambda: self.now)
        for i in range(20000):
            # each line of a kind of its own, so none is held back
            limiter.write("line %s" % "".join(chr(ord("a") + int(d)) for d in str(i)))
            self.assertLessEqual(os.fstat(self.log.fileno()).st_size, 64 * 1024)
        lines = self.text().splitlines()
        self.assertEqual(lines[0], "zel-vora: log trimmed to its newer half")
        self.assertEqual(lines[-1], "zel-vora: line bjjjj")
        self.assertTrue(all(line.startswith("zel-vora: ") for line in lines))

    def test_a_log_that_is_no_file_is_written_as_it_is(self):
        read, write = os.pipe()
        with os.fdopen(write, "w") as pipe, os.fdopen(read) as out:
            limiter = server.LogLimiter(pipe, max_bytes=16, clock=lambda: self.now)
            limiter.write("longer than the bound, on a pipe")
            pipe.close()
            self.assertEqual(out.read(), "zel-vora: longer than the bound, on a pipe\n")


class ShutdownTest(unittest.TestCase):
    def test_each_stop_signal_ends_the_server_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                s = ServerProcess().start()
                self.assertEqual(s.get("/api/health").status, 200)
                self.assertEqual(s.stop(sig), 0)


if __name__ == "__main__":
    unittest.main()
