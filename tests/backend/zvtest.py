"""Shared helpers of the backend tests: finding the server, running it with the fake snapshot
stream, and plain HTTP requests with full control over the Host header."""

import http.client
import importlib.util
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SNAPSHOT = os.path.join(HERE, "fake_snapshot.py")
DATA = os.path.join(HERE, "data")


def backend_dir():
    """The server as the build tree ships it; the source copy when run outside a build."""
    build = os.environ.get("ZV_BUILD_DIR")
    if build:
        built = os.path.join(build, "share", "zel-vora", "app", "backend")
        if os.path.isfile(os.path.join(built, "server.py")):
            return built
    source = os.environ.get("ZV_SOURCE_DIR", os.path.join(HERE, "..", ".."))
    return os.path.join(os.path.abspath(source), "backend")


SERVER = os.path.join(backend_dir(), "server.py")


def load_server_module():
    spec = importlib.util.spec_from_file_location("zv_server", SERVER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def artifacts_dir():
    path = os.environ.get("ZV_TEST_ARTIFACTS") or os.path.join(os.getcwd(), "test-artifacts")
    os.makedirs(path, exist_ok=True)
    return path


def home():
    return os.path.expanduser("~")


def port_file():
    return os.path.join(home(), ".zel-vora.port")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_text(path, default=""):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return default


def wait_for(predicate, timeout=10.0, interval=0.05):
    """Polls until predicate() is truthy; returns its last value (a bounded wait, not a timing check)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def header_names(self):
        return [k.lower() for k, _ in self.headers]

    def json(self):
        return json.loads(self.body.decode("utf-8"))


DEFAULT = object()


def request(port, path="/", method="GET", host=DEFAULT, headers=None, address="127.0.0.1", timeout=5.0):
    """One request on a fresh connection. host=None sends no Host header at all."""
    conn = http.client.HTTPConnection(address, port, timeout=timeout)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if host is DEFAULT:
            host = "127.0.0.1:%d" % port
        if isinstance(host, (list, tuple)):
            for h in host:
                conn.putheader("Host", h)
        elif host is not None:
            conn.putheader("Host", host)
        for key, value in (headers or {}).items():
            conn.putheader(key, value)
        conn.endheaders()
        r = conn.getresponse()
        body = r.read()
        return Response(r.status, r.getheaders(), body)
    finally:
        conn.close()


class ServerProcess:
    """The dashboard server as a child process, fed by the fake stream unless told otherwise."""

    def __init__(self, port=None, snapshot=FAKE_SNAPSHOT, args=(), env=None, script=SERVER):
        self.asked_port = free_port() if port is None else port
        self.cmd = [sys.executable, script, "--port", str(self.asked_port)]
        if snapshot:
            self.cmd += ["--snapshot", snapshot]
        self.cmd += list(args)
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.proc = None
        self.port = None
        self.banner = ""

    def start(self, timeout=15.0):
        # stderr goes to a file: a pipe nobody reads could fill and stall the server
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(self.cmd, stdout=subprocess.PIPE, stderr=self.errors, env=self.env)
        deadline = time.monotonic() + timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                self.kill()
                raise AssertionError("server did not announce its address: %r" % line)
            chunk = os.read(self.proc.stdout.fileno(), 1)
            if not chunk:
                raise AssertionError("server ended early (%s): %s" % (self.proc.wait(), self.stderr_text()))
            line += chunk
        self.banner = line.decode()
        # "... sirviendo en http://127.0.0.1:PORT[, ...]"
        first = self.banner.split("sirviendo en ", 1)[1].split(",")[0].strip()
        self.port = int(first.rsplit(":", 1)[1])
        return self

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        if self.proc is None or self.proc.poll() is not None:
            return self.proc.returncode if self.proc else None
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        finally:
            self.kill()

    def stderr_text(self):
        if self.errors.closed:
            return ""
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc is not None:
            if self.proc.stdout:
                self.proc.stdout.close()
            self.errors.close()

    def get(self, path="/", **kw):
        return request(self.port, path, **kw)

    def stats_when(self, predicate, timeout=10.0):
        """The first /api/stats answer that satisfies predicate, or the last one seen."""
        seen = [None]

        def probe():
            seen[0] = self.get("/api/stats").json()
            return predicate(seen[0])

        wait_for(probe, timeout, 0.1)
        return seen[0]

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def machine(battery=True, swap_gib=8):
    """A fixture of what the server reads about the machine (its power supplies and swap size),
    as a folder holding sys/ and proc/; hand it to the server with machine_args."""
    root = tempfile.mkdtemp(prefix="zv-machine-")
    supply = os.path.join(root, "sys", "class", "power_supply")
    os.makedirs(os.path.join(supply, "AC"))
    with open(os.path.join(supply, "AC", "type"), "w") as f:
        f.write("Mains\n")
    if battery:
        os.makedirs(os.path.join(supply, "BAT0"))
        for name, value in (("type", "Battery"), ("present", "1"), ("capacity", "80"), ("status", "Discharging")):
            with open(os.path.join(supply, "BAT0", name), "w") as f:
                f.write(value + "\n")
    os.makedirs(os.path.join(root, "proc"))
    with open(os.path.join(root, "proc", "meminfo"), "w") as f:
        f.write("MemTotal:       16384000 kB\nSwapTotal:      %d kB\nSwapFree:       1000 kB\n" % (swap_gib << 20))
    return root


def machine_args(root):
    return ["--sys-root", os.path.join(root, "sys"), "--proc-root", os.path.join(root, "proc")]
