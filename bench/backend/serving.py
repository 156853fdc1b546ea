#!/usr/bin/python3
"""Side by side for one or more copies of the dashboard server (e.g. this tree's and an older one):

- keep-alive: one client sending GET /api/health over one kept-alive connection, as scripts and
  scrapers do: requests per second and latency percentiles;
- burst: many clients connecting at once: the latency percentiles of their first answer;
- cold start: from starting the server to a real browser (headless Chromium) showing "En vivo",
  the moment the page's first /api/stats answer with live figures arrives (seen through a small
  logging proxy in front of the server).

Usage: serving.py --build-dir BUILD [--server NAME=PATH/server.py ...] [--rounds N]
Without --server, the build tree's server is measured alone.
"""

import argparse
import http.client
import http.server
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_healthy(port, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=0.5)
            c.request("GET", "/api/health")
            if c.getresponse().status == 200:
                c.close()
                return True
        except OSError:
            pass
        time.sleep(0.01)
    return False


class Server:
    def __init__(self, script, snapshot, home, port=None):
        self.port = port or free_port()
        env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"))
        cmd = [sys.executable, script, "--port", str(self.port)]
        if snapshot:
            cmd += ["--snapshot", snapshot]
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def keep_alive(port, requests):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    times = []
    start = time.perf_counter()
    for _ in range(requests):
        t = time.perf_counter()
        c.request("GET", "/api/health")
        r = c.getresponse()
        r.read()
        times.append(time.perf_counter() - t)
    total = time.perf_counter() - start
    c.close()
    return {"req_per_s": round(requests / total, 1), "p50_ms": round(percentile(times, 0.5) * 1000, 2),
            "p99_ms": round(percentile(times, 0.99) * 1000, 2)}


def burst(port, clients):
    results = [None] * clients
    gate = threading.Event()

    def one(i):
        gate.wait()
        t = time.perf_counter()
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            c.request("GET", "/api/health")
            c.getresponse().read()
            c.close()
            results[i] = time.perf_counter() - t
        except OSError:
            results[i] = None

    threads = [threading.Thread(target=one, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    gate.set()
    for t in threads:
        t.join()
    answered = [r for r in results if r is not None]
    return {"clients": clients, "answered": len(answered),
            "p50_ms": round(percentile(answered, 0.5) * 1000, 1) if answered else None,
            "p99_ms": round(percentile(answered, 0.99) * 1000, 1) if answered else None}


class LoggingProxy(http.server.ThreadingHTTPServer):
    """Forwards GETs to the server and notes when the first live /api/stats answer passes."""

    daemon_threads = True

    def __init__(self, upstream):
        self.upstream = upstream
        self.first_live = None
        self.first_page = None
        self.page_asked = threading.Event()
        super().__init__(("127.0.0.1", 0), ProxyHandler)


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.page_asked.set()
        # the browser is up before the server: its first request waits until the server answers,
        # as the app loads the page as soon as the server is healthy
        deadline = time.monotonic() + 20
        while True:
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.server.upstream, timeout=10)
                c.request("GET", self.path, headers={"Host": "127.0.0.1:%d" % self.server.upstream})
                r = c.getresponse()
                body = r.read()
                status, headers = r.status, r.getheaders()
                c.close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    self.send_error(502)
                    return
                time.sleep(0.005)
        now = time.monotonic()
        if self.path == "/" and self.server.first_page is None:
            self.server.first_page = now
        if self.path.startswith("/api/stats") and self.server.first_live is None:
            try:
                if json.loads(body).get("live"):
                    self.server.first_live = now
            except ValueError:
                pass
        self.send_response(status)
        for key, value in headers:
            if key.lower() in ("content-type", "cache-control"):
                self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def cold_start(script, snapshot, chromium, home):
    """Seconds from starting the server to the page's first live figures, and the parts of it."""
    upstream = free_port()
    proxy = LoggingProxy(upstream)
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="zv-bench-chromium-")
    browser = server = None
    try:
        cmd = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
               "--window-size=1280,840", "http://127.0.0.1:%d/" % proxy.server_address[1]]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        browser = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS="disabled:"))
        if not proxy.page_asked.wait(30):
            return None
        server = Server(script, snapshot, home, upstream)
        if not wait_healthy(server.port):
            return None
        healthy = time.monotonic()
        deadline = time.monotonic() + 30
        while proxy.first_live is None and time.monotonic() < deadline:
            time.sleep(0.01)
        if proxy.first_live is None:
            return None
        return {"to_en_vivo_s": round(proxy.first_live - server.started, 2),
                "server_healthy_s": round(healthy - server.started, 2),
                "page_requested_s": round(proxy.first_page - server.started, 2),
                "page_to_en_vivo_s": round(proxy.first_live - proxy.first_page, 2)}
    finally:
        if browser is not None:
            browser.kill()
            browser.wait()
        proxy.shutdown()
        proxy.server_close()
        if server is not None:
            server.stop()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--server", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--requests", type=int, default=300)
    parser.add_argument("--burst", type=int, default=500)
    args = parser.parse_args()

    servers = [s.split("=", 1) for s in args.server] or [
        ("this tree", os.path.join(args.build_dir, "share", "zel-vora", "app", "backend", "server.py"))]
    snapshot = os.path.join(args.build_dir, "bin", "zelvora-snapshot")
    if not os.access(snapshot, os.X_OK):
        sys.exit("no %s: build the tree first" % snapshot)
    chromium = shutil.which("chromium")
    results = {}
    with tempfile.TemporaryDirectory() as home:
        for rnd in range(args.rounds):
            # the copies take turns within each round, so that the machine's load meets them alike
            for name, script in servers:
                r = results.setdefault(name, {"keep_alive": [], "burst": [], "cold_start": []})
                s = Server(script, None, home)
                try:
                    if not wait_healthy(s.port):
                        sys.exit("%s did not start" % name)
                    r["keep_alive"].append(keep_alive(s.port, args.requests))
                    r["burst"].append(burst(s.port, args.burst))
                finally:
                    s.stop()
                if chromium:
                    r["cold_start"].append(cold_start(script, snapshot, chromium, home))

    def median(rows, key):
        values = [row[key] for row in rows if row and row.get(key) is not None]
        return round(statistics.median(values), 2) if values else None

    print("%-12s %10s %8s %8s | %6s %9s %9s | %8s %8s" % (
        "server", "req/s", "p50 ms", "p99 ms", "burst", "p50 ms", "p99 ms", "En vivo", "page→live"))
    for name, r in results.items():
        ka, b, cs = r["keep_alive"], r["burst"], r["cold_start"]
        print("%-12s %10s %8s %8s | %6s %9s %9s | %7ss %8ss" % (
            name, median(ka, "req_per_s"), median(ka, "p50_ms"), median(ka, "p99_ms"),
            b[0]["clients"], median(b, "p50_ms"), median(b, "p99_ms"),
            median(cs, "to_en_vivo_s"), median(cs, "page_to_en_vivo_s")))
    print(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
