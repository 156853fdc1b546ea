"""Scraping from the network, in a private network namespace with addresses of the test's own:
credentials, the allow-list, TLS, the network clients' own connection budget, and per-interface
counters of the real snapshot program while an interface is removed."""

import base64
import json
import os
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import netpeer
import zvtest
from test_metrics import labelled, parse_exposition
from zvtest import ServerProcess, request

server = zvtest.load_server_module()

REMOTE = "10.77.0.1"


def hashed(secret):
    r = subprocess.run([sys.executable, zvtest.SERVER, "--hash-secret"], input=secret.encode(), capture_output=True,
                       timeout=30, check=True)
    return r.stdout.decode().strip()


def make_certificate(folder, address):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=zel-vora-test",
                    "-addext", "subjectAltName=IP:%s" % address], check=True, capture_output=True, timeout=60)
    return cert, key


class RemoteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netpeer.add_address_interface("zvremote", REMOTE + "/24")
        cls.tmp = tempfile.mkdtemp()
        cls.auth = os.path.join(cls.tmp, "credentials")
        with open(cls.auth, "w") as f:
            f.write("# scrapers\nbearer %s\nbasic prometheus %s\n" % (hashed("s3cret-token"), hashed("pass word")))

    @classmethod
    def tearDownClass(cls):
        netpeer.ip("link", "del", "zvremote", check=False)

    def remote(self, s, path="/metrics", **kw):
        return request(s.port, path, address=REMOTE, host="%s:%d" % (REMOTE, s.port), **kw)

    def test_credentials(self):
        basic = lambda text: "Basic " + base64.b64encode(text.encode()).decode()
        table = [
            ("no credential", None, 401),
            ("right token", "Bearer s3cret-token", 200),
            ("token in another case of the scheme", "bearer s3cret-token", 200),
            ("wrong token", "Bearer s3cret-tokeN", 401),
            ("token prefix", "Bearer s3cret", 401),
            ("right password", basic("prometheus:pass word"), 200),
            ("wrong password", basic("prometheus:pass"), 401),
            ("unknown user", basic("nobody:pass word"), 401),
            ("password as token", "Bearer pass word", 401),
            ("garbage", "Basic %%%", 401),
        ]
        with ServerProcess(args=["--bind", "0.0.0.0", "--auth-file", self.auth]) as s:
            s.stats_when(lambda st: st["live"])
            for name, authorization, status in table:
                with self.subTest(name):
                    r = self.remote(s, headers={"Authorization": authorization} if authorization else None)
                    self.assertEqual(r.status, status)
                    if status == 401:
                        self.assertEqual(r.header("WWW-Authenticate"), 'Bearer realm="zel-vora"')
                        self.assertNotIn(b"zelvora_", r.body)
            # the page and a local Prometheus need none
            self.assertEqual(s.get("/metrics").status, 200)
            self.assertEqual(s.get("/").status, 200)
            # the page stays loopback-only, credential or not
            self.assertEqual(self.remote(s, "/api/stats", headers={"Authorization": "Bearer s3cret-token"}).status, 403)
        # the credentials file holds hashes only
        with open(self.auth) as f:
            self.assertNotIn("s3cret", f.read())

    def test_damaged_credentials_file_stops_the_start(self):
        table = [
            ("secret in the clear", "bearer s3cret-token\n"),
            ("unknown kind", "token %s\n" % hashed("x")),
            ("empty", "# nothing\n"),
        ]
        for name, text in table:
            with self.subTest(name):
                path = os.path.join(self.tmp, "bad")
                with open(path, "w") as f:
                    f.write(text)
                r = subprocess.run([sys.executable, zvtest.SERVER, "--port", "0", "--auth-file", path],
                                   capture_output=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertIn(path.encode(), r.stderr)
                self.assertNotIn(b"s3cret", r.stderr)

    def test_allow_list(self):
        with ServerProcess(args=["--bind", "0.0.0.0", "--allow", "10.99.0.0/16"]) as s:
            self.assertEqual(self.remote(s).status, 403)
            self.assertEqual(s.get("/metrics").status, 200)
        with ServerProcess(args=["--bind", "0.0.0.0", "--allow", "10.77.0.0/24"]) as s:
            self.assertEqual(self.remote(s).status, 200)
        # without --allow the private networks may scrape
        with ServerProcess(args=["--bind", REMOTE]) as s:
            self.assertEqual(self.remote(s).status, 200)

    def test_tls(self):
        cert, key = make_certificate(self.tmp, REMOTE)
        with ServerProcess(args=["--bind", REMOTE, "--auth-file", self.auth, "--tls-cert", cert,
                                 "--tls-key", key]) as s:
            s.stats_when(lambda st: st["live"])
            context = ssl.create_default_context(cafile=cert)
            import http.client
            for token, status in (("s3cret-token", 200), ("wrong", 401)):
                with self.subTest(token=token):
                    conn = http.client.HTTPSConnection(REMOTE, s.port, context=context, timeout=5)
                    try:
                        conn.request("GET", "/metrics", headers={"Authorization": "Bearer " + token})
                        r = conn.getresponse()
                        body = r.read()
                        self.assertEqual(r.status, status)
                        if status == 200:
                            parse_exposition(body.decode())
                    finally:
                        conn.close()
            # plain HTTP towards the TLS socket gets no answer, and harms nobody
            with socket.create_connection((REMOTE, s.port), timeout=5) as c:
                c.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertFalse(c.recv(4096).startswith(b"HTTP/"))
            self.assertEqual(s.get("/").status, 200)  # loopback stays plain HTTP

    def test_remote_flood_leaves_the_local_page_answering(self):
        """300 slow network connections, each in the middle of a request (a whole head announcing a
        body that comes a byte at a time), re-opened when the server drops them, while the local
        page is asked for twenty times."""
        with ServerProcess(args=["--bind", "0.0.0.0"]) as s:
            s.stats_when(lambda st: st["live"])
            stop = threading.Event()
            held = []

            def open_slow():
                try:
                    c = socket.create_connection((REMOTE, s.port), timeout=5)
                    c.setblocking(False)
                    c.send(b"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n")
                    return c
                except OSError:
                    return None

            def flood():
                conns = [open_slow() for _ in range(300)]
                held.append(sum(1 for c in conns if c))
                while not stop.is_set():
                    for i, c in enumerate(conns):
                        try:
                            if c is None:
                                raise OSError
                            c.send(b"x")
                        except OSError:
                            if c is not None:
                                c.close()
                            conns[i] = open_slow()
                    stop.wait(0.5)
                for c in conns:
                    if c is not None:
                        c.close()

            t = threading.Thread(target=flood)
            t.start()
            try:
                self.assertTrue(zvtest.wait_for(lambda: held, timeout=30))
                times, statuses = [], []
                for _ in range(20):
                    start = time.perf_counter()
                    r = s.get("/")
                    times.append(time.perf_counter() - start)
                    statuses.append(r.status)
                    time.sleep(0.05)
            finally:
                stop.set()
                t.join()
        self.assertEqual(statuses, [200] * 20)
        report = {"local_page_ms": {"median": round(statistics.median(times) * 1000, 2),
                                    "max": round(max(times) * 1000, 2)},
                  "flood_connections": 300}
        print("remote flood:", json.dumps(report), file=sys.stderr)
        with open(os.path.join(zvtest.artifacts_dir(), "remote-flood.json"), "w") as f:
            json.dump(report, f)


class InterfaceCountersTest(unittest.TestCase):
    """The real snapshot program: an interface removed takes nothing from any other counter."""

    def test_removing_an_interface_never_makes_a_counter_go_back(self):
        program = os.path.join(os.environ.get("ZV_BUILD_DIR", ""), "bin", "zelvora-snapshot")
        if not os.access(program, os.X_OK):
            self.skipTest("no built zelvora-snapshot")
        for name in ("zvcount0", "zvcount1"):
            netpeer.add_interface(name)
            self.addCleanup(netpeer.ip, "link", "del", name, check=False)
        netpeer.send_frames("zvcount0", 200)
        netpeer.send_frames("zvcount1", 50)

        def counters(s):
            fams = parse_exposition(s.get("/metrics").body.decode())
            if fams["zelvora_up"]["samples"][0][2] != 1:
                return None
            return {(name, key): value for name in fams if name.endswith("_total")
                    for key, value in labelled(fams, name).items()}

        tx = lambda c, device: c.get(("zelvora_network_transmit_bytes_total", (("device", device),)))
        with ServerProcess(snapshot=program) as s:
            before = zvtest.wait_for(lambda: (lambda c: c if c and (tx(c, "zvcount0") or 0) >= 200000 else None)(
                counters(s)), timeout=20)
            self.assertIsNotNone(before, "the interface's traffic never showed")
            netpeer.ip("link", "del", "zvcount0")
            netpeer.send_frames("zvcount1", 10)
            after = zvtest.wait_for(lambda: (lambda c: c if c and tx(c, "zvcount0") is None
                                             and tx(c, "zvcount1") >= 60000 else None)(counters(s)), timeout=20)
        self.assertIsNotNone(after, "the removed interface stayed, or the other's traffic never showed")
        for key, value in after.items():
            if key in before:
                with self.subTest(series=key):
                    self.assertGreaterEqual(value, before[key])
        self.assertGreaterEqual(tx(before, "zvcount0"), 200000)
        self.assertGreaterEqual(tx(after, "zvcount1"), 60000)


if __name__ == "__main__":
    netpeer.require_private_namespace()
    try:
        netpeer.add_interface("zvprobe")
        netpeer.ip("link", "del", "zvprobe")
    except subprocess.CalledProcessError:
        netpeer.require(False, "no veth interfaces can be made here")
    unittest.main()
