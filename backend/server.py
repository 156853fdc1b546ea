#!/usr/bin/python3
"""Zel Vora dashboard server.

Serves the dashboard page and a small read-only JSON API on the loopback interface, keeps a
history of the agent's figures in SQLite and exposes them to Prometheus on /metrics. The figures
come from the agent's own snapshot program (`zelvora-snapshot --stream`, one JSON object per
line), so the dashboard and the agent's panel always show the same numbers.

Python 3 standard library only.
"""

import argparse
import errno
import http.server
import ipaddress
import json
import math
import os
import select
import shutil
import signal
import socket
import socketserver
import sqlite3
import subprocess
import sys
import threading
import time
import http.client

VERSION = "0.1.0"
SERVICE = "zel-vora"
DEFAULT_PORT = 8765
PORT_FILE_NAME = ".zel-vora.port"

GIB = 1 << 30
MIB = 1 << 20

# A hung or slow client holds only its own thread, and only this long.
CLIENT_TIMEOUT = 10.0
# A snapshot older than this counts as stale (the agent's stream writes one every 3 s).
STALE_AFTER = 15.0

BUCKET_SECONDS = 15
RETENTION_SECONDS = 7 * 24 * 3600
PRUNE_EVERY = 600.0

# range name -> (span in seconds, step of the downsampled series in seconds)
HISTORY_RANGES = {
    "1h": (3600, 15),
    "24h": (24 * 3600, 240),
    "7d": (7 * 24 * 3600, 1800),
}

# Longest line accepted from the stream; anything longer is dropped, not buffered without bound.
MAX_STREAM_LINE = 1 << 20
MAX_TEXT = 256
MAX_ROWS = 10

RESTART_BACKOFF_FIRST = 1.0
RESTART_BACKOFF_MAX = 30.0
# A stream that ran at least this long before dying starts again from the shortest delay.
RESTART_HEALTHY_RUN = 30.0

HERE = os.path.dirname(os.path.abspath(__file__))
STATIC_DIR = os.path.join(HERE, "static")

# The only files the server hands out: request path -> (file under static/, content type).
STATIC_ROUTES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/app.js": ("app.js", "text/javascript; charset=utf-8"),
    "/style.css": ("style.css", "text/css; charset=utf-8"),
    "/favicon.svg": ("favicon.svg", "image/svg+xml"),
}

CONTENT_SECURITY_POLICY = (
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
)

ALLOWED_METHODS = ("GET", "HEAD")


def log(message):
    print("zel-vora: " + message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# snapshot records

SNAPSHOT_DEFAULTS = {
    "cpuPercent": 0.0,
    "loadAvg": "0.00",
    "ramUsedGB": 0.0,
    "ramTotalGB": 18.0,
    "swapUsedGB": 0.0,
    "diskFreeGB": 0.0,
    "diskTotalGB": 500.0,
    "diskUsedPct": 0.0,
    "batteryPct": 100,
    "batteryState": "AC",
    "trashText": "0 B",
    "localIP": "\u2014",
    "uptime": "\u2014",
    "topCPU": [],
    "topRAM": [],
}

NUMBER_FIELDS = ("cpuPercent", "ramUsedGB", "ramTotalGB", "swapUsedGB", "diskFreeGB", "diskTotalGB", "diskUsedPct")
TEXT_FIELDS = ("loadAvg", "batteryState", "trashText", "localIP", "uptime")


def _number(value, default):
    """A finite JSON number, else the default (booleans are not numbers here)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return default
    value = float(value)
    return value if math.isfinite(value) else default


def _text(value, default):
    if not isinstance(value, str):
        return default
    return value[:MAX_TEXT]


def _row(value):
    if not isinstance(value, dict):
        return None
    pid = value.get("id")
    if isinstance(pid, bool) or not isinstance(pid, int):
        return None
    bundle = value.get("bundlePath")
    return {
        "id": pid,
        "name": _text(value.get("name"), "?"),
        "cpu": _number(value.get("cpu"), 0.0),
        "memMB": _number(value.get("memMB"), 0.0),
        "canClose": value.get("canClose") is True,
        "bundlePath": bundle[:4096] if isinstance(bundle, str) else None,
    }


def normalize_snapshot(data):
    """One stream line's object turned into a complete snapshot: every field present, of its type.

    A field that is missing or of the wrong kind takes the record's default; the stream is another
    program's output and is never trusted to be well-formed."""
    snap = {}
    for key in NUMBER_FIELDS:
        snap[key] = _number(data.get(key), SNAPSHOT_DEFAULTS[key])
    for key in TEXT_FIELDS:
        snap[key] = _text(data.get(key), SNAPSHOT_DEFAULTS[key])
    battery = data.get("batteryPct")
    if isinstance(battery, bool) or not isinstance(battery, (int, float)) or not math.isfinite(battery):
        snap["batteryPct"] = SNAPSHOT_DEFAULTS["batteryPct"]
    else:
        snap["batteryPct"] = int(battery)
    for key in ("topCPU", "topRAM"):
        rows = data.get(key)
        rows = rows if isinstance(rows, list) else []
        snap[key] = [r for r in (_row(v) for v in rows[:MAX_ROWS]) if r is not None]
    return snap


def parse_load_avg(text):
    """The three load averages from the agent's display text ("1.50 · 2.25 · 3.00"); [] if unreadable."""
    parts = [p.strip() for p in text.split("\u00b7")]
    if len(parts) != 3:
        return []
    try:
        values = [float(p) for p in parts]
    except ValueError:
        return []
    return values if all(math.isfinite(v) for v in values) else []


# ---------------------------------------------------------------------------------------------
# network throughput

def read_net_dev(path):
    """Received and sent byte counters per interface from a /proc/net/dev file, loopback left out."""
    counters = {}
    try:
        with open(path, "r", encoding="ascii", errors="replace") as f:
            lines = f.readlines()
    except OSError:
        return counters
    for line in lines[2:]:
        name, sep, rest = line.partition(":")
        if not sep:
            continue
        name = name.strip()
        fields = rest.split()
        if name == "lo" or len(fields) < 9:
            continue
        try:
            counters[name] = (int(fields[0]), int(fields[8]))
        except ValueError:
            continue
    return counters


class NetSampler:
    """Throughput from the deltas of two readings of /proc/net/dev."""

    def __init__(self, path="/proc/net/dev", clock=time.monotonic):
        self.path = path
        self.clock = clock
        self.prev = None
        self.prev_time = None
        self.rx_total = 0
        self.tx_total = 0

    def sample(self):
        """Returns (rx bytes/s, tx bytes/s) since the previous call; (0, 0) on the first call."""
        now = self.clock()
        cur = read_net_dev(self.path)
        self.rx_total = sum(v[0] for v in cur.values())
        self.tx_total = sum(v[1] for v in cur.values())
        rx_rate = tx_rate = 0.0
        if self.prev is not None and now > self.prev_time:
            dt = now - self.prev_time
            rx = tx = 0
            # only interfaces seen both times count; a counter that went backwards (driver reset,
            # interface re-created) contributes nothing instead of a huge bogus rate
            for name, (r, t) in cur.items():
                old = self.prev.get(name)
                if old is None:
                    continue
                rx += max(0, r - old[0])
                tx += max(0, t - old[1])
            rx_rate, tx_rate = rx / dt, tx / dt
        self.prev, self.prev_time = cur, now
        return rx_rate, tx_rate


# ---------------------------------------------------------------------------------------------
# history

HISTORY_COLUMNS = ("cpu", "ram", "swap", "disk", "rx", "tx", "battery")


def history_path():
    state = os.environ.get("XDG_STATE_HOME", "")
    if not os.path.isabs(state):
        state = os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(state, "zel-vora", "history.sqlite3")


def history_values(snap, rx, tx):
    """The figures kept in the history for one snapshot: percentages and byte rates."""
    total = snap["ramTotalGB"]
    return {
        "cpu": snap["cpuPercent"],
        "ram": snap["ramUsedGB"] / total * 100.0 if total > 0 else 0.0,
        "swap": snap["swapUsedGB"],
        "disk": snap["diskUsedPct"],
        "rx": rx,
        "tx": tx,
        "battery": float(snap["batteryPct"]),
    }


class HistoryStore:
    """Averages of the figures per 15 s bucket in SQLite, kept for 7 days.

    Samples of the current bucket are averaged in memory and written once the bucket is over (or
    on flush), so the disk sees one small write every 15 s."""

    def __init__(self, path, clock=time.time):
        self.path = path
        self.clock = clock
        self.lock = threading.Lock()
        self.pending_bucket = None
        self.pending_sums = None
        self.pending_count = 0
        self.last_prune = 0.0
        self.db = self._open()
        self.prune()

    def _open(self):
        if self.path != ":memory:":
            try:
                os.makedirs(os.path.dirname(self.path), mode=0o700, exist_ok=True)
            except OSError as e:
                log("history folder unavailable (%s); history is kept in memory only" % e)
                self.path = ":memory:"
        try:
            return self._connect()
        except sqlite3.DatabaseError as e:
            if self.path == ":memory:":
                raise
            # a damaged file is set aside, not deleted, and a fresh history starts
            aside = "%s.damaged-%d" % (self.path, int(time.time()))
            log("history database unreadable (%s); moved to %s" % (e, aside))
            try:
                os.replace(self.path, aside)
                for suffix in ("-wal", "-shm"):
                    if os.path.exists(self.path + suffix):
                        os.replace(self.path + suffix, aside + suffix)
                return self._connect()
            except (OSError, sqlite3.DatabaseError) as e2:
                log("history database unavailable (%s); history is kept in memory only" % e2)
                self.path = ":memory:"
                return self._connect()

    def _connect(self):
        db = sqlite3.connect(self.path, check_same_thread=False, isolation_level=None, timeout=5.0)
        try:
            db.execute("PRAGMA journal_mode=WAL")
            db.execute("PRAGMA synchronous=NORMAL")
            db.execute(
                "CREATE TABLE IF NOT EXISTS samples ("
                " bucket INTEGER PRIMARY KEY,"
                " cpu REAL NOT NULL, ram REAL NOT NULL, swap REAL NOT NULL, disk REAL NOT NULL,"
                " rx REAL NOT NULL, tx REAL NOT NULL, battery REAL NOT NULL)"
            )
            db.execute("SELECT count(*) FROM samples").fetchone()
        except sqlite3.DatabaseError:
            db.close()
            raise
        return db

    def add(self, values, ts=None):
        """Adds one sample taken at ts (seconds since the epoch)."""
        ts = self.clock() if ts is None else ts
        bucket = int(ts // BUCKET_SECONDS)
        with self.lock:
            if self.pending_bucket is not None and bucket != self.pending_bucket:
                self._write_pending()
            if self.pending_bucket != bucket:
                self.pending_bucket = bucket
                self.pending_sums = dict.fromkeys(HISTORY_COLUMNS, 0.0)
                self.pending_count = 0
            for key in HISTORY_COLUMNS:
                self.pending_sums[key] += float(values.get(key, 0.0))
            self.pending_count += 1
        if self.clock() - self.last_prune >= PRUNE_EVERY:
            self.prune()

    def flush(self):
        with self.lock:
            self._write_pending()

    def _write_pending(self):
        if self.pending_bucket is None or not self.pending_count:
            return
        avg = [self.pending_sums[k] / self.pending_count for k in HISTORY_COLUMNS]
        bucket = self.pending_bucket
        self.pending_bucket, self.pending_sums, self.pending_count = None, None, 0
        try:
            # a bucket written before a restart gets the newer average, never a second row
            self.db.execute(
                "INSERT INTO samples (bucket, cpu, ram, swap, disk, rx, tx, battery)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                " ON CONFLICT(bucket) DO UPDATE SET cpu=excluded.cpu, ram=excluded.ram,"
                " swap=excluded.swap, disk=excluded.disk, rx=excluded.rx, tx=excluded.tx,"
                " battery=excluded.battery",
                [bucket] + avg,
            )
        except sqlite3.Error as e:
            log("history write failed: %s" % e)

    def prune(self):
        now = self.clock()
        oldest = int((now - RETENTION_SECONDS) // BUCKET_SECONDS)
        with self.lock:
            self.last_prune = now
            try:
                self.db.execute("DELETE FROM samples WHERE bucket < ?", (oldest,))
            except sqlite3.Error as e:
                log("history pruning failed: %s" % e)

    def series(self, range_name):
        """The downsampled series of a range: one averaged point per step, oldest first."""
        span, step = HISTORY_RANGES[range_name]
        now = self.clock()
        first = int((now - span) // BUCKET_SECONDS)
        per_step = step // BUCKET_SECONDS
        cols = ", ".join("avg(%s)" % c for c in HISTORY_COLUMNS)
        with self.lock:
            try:
                rows = self.db.execute(
                    "SELECT (bucket / ?) * ? AS b, %s FROM samples WHERE bucket >= ?"
                    " GROUP BY b ORDER BY b" % cols,
                    (per_step, per_step, first),
                ).fetchall()
            except sqlite3.Error as e:
                log("history read failed: %s" % e)
                rows = []
        points = []
        for row in rows:
            point = {"t": row[0] * BUCKET_SECONDS}
            for key, value in zip(HISTORY_COLUMNS, row[1:]):
                point[key] = round(value, 3)
            points.append(point)
        return {"range": range_name, "step": step, "from": int(now - span), "to": int(now), "points": points}

    def close(self):
        self.flush()
        with self.lock:
            try:
                self.db.close()
            except sqlite3.Error:
                pass


# ---------------------------------------------------------------------------------------------
# live state fed by the stream

class LiveState:
    """The latest snapshot with its network throughput, shared by the stream thread and requests."""

    def __init__(self, history, net):
        self.history = history
        self.net = net
        self.lock = threading.Lock()
        self.snapshot = None
        self.rx = 0.0
        self.tx = 0.0
        self.received_at = None  # monotonic
        self.received_wall = None
        self.program = None

    def accept_line(self, line):
        """Takes one line of the stream; returns whether it held a snapshot."""
        try:
            data = json.loads(line)
        except (ValueError, RecursionError):
            return False
        # an object without the processor figure is not a pass of the agent; it must not put a
        # row of neutral values into the live figures or the history
        if not isinstance(data, dict) or _number(data.get("cpuPercent"), None) is None:
            return False
        snap = normalize_snapshot(data)
        rx, tx = self.net.sample()
        now_wall = time.time()
        with self.lock:
            self.snapshot, self.rx, self.tx = snap, rx, tx
            self.received_at, self.received_wall = time.monotonic(), now_wall
        if self.history is not None:
            self.history.add(history_values(snap, rx, tx), now_wall)
        return True

    def view(self):
        """A consistent copy of the live figures for one request."""
        with self.lock:
            age = None if self.received_at is None else time.monotonic() - self.received_at
            return {
                "snapshot": self.snapshot,
                "rx": self.rx,
                "tx": self.tx,
                "rxTotal": self.net.rx_total,
                "txTotal": self.net.tx_total,
                "age": age,
                "updated": self.received_wall,
                "program": self.program,
            }


def default_snapshot_program():
    """The agent's snapshot program: next to the installed or built programs, else on PATH."""
    beside = os.path.normpath(os.path.join(HERE, "..", "..", "..", "..", "bin", "zelvora-snapshot"))
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    return shutil.which("zelvora-snapshot")


class StreamReader(threading.Thread):
    """Runs `<program> --stream`, feeds its lines to the live state and restarts it when it ends."""

    def __init__(self, state, program=None, find_program=default_snapshot_program):
        super().__init__(name="stream-reader", daemon=True)
        self.state = state
        self.fixed_program = program
        self.find_program = find_program
        self.stopping = threading.Event()
        self.proc_lock = threading.Lock()
        self.proc = None
        self.starts = 0

    def run(self):
        backoff = RESTART_BACKOFF_FIRST
        warned = False
        while not self.stopping.is_set():
            program = self.fixed_program or self.find_program()
            started = time.monotonic()
            if program:
                self.state.program = program
                self._run_once(program)
            elif not warned:
                warned = True
                log("zelvora-snapshot not found; live figures stay empty until it appears")
            if self.stopping.is_set():
                break
            if time.monotonic() - started >= RESTART_HEALTHY_RUN:
                backoff = RESTART_BACKOFF_FIRST
            self.stopping.wait(backoff)
            backoff = min(backoff * 2, RESTART_BACKOFF_MAX)

    def _run_once(self, program):
        try:
            proc = subprocess.Popen(
                [program, "--stream"],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL,
                close_fds=True,
            )
        except OSError as e:
            log("cannot start %s: %s" % (program, e))
            return
        with self.proc_lock:
            if self.stopping.is_set():
                proc.kill()
                proc.wait()
                proc.stdout.close()
                return
            self.proc = proc
            self.starts += 1
        try:
            while True:
                line = proc.stdout.readline(MAX_STREAM_LINE)
                if not line:
                    break
                if not line.endswith(b"\n"):
                    # overlong line: drop it and the rest of it
                    while line and not line.endswith(b"\n"):
                        line = proc.stdout.readline(MAX_STREAM_LINE)
                    continue
                self.state.accept_line(line)
        except (OSError, ValueError):
            pass
        finally:
            self._end(proc)
            with self.proc_lock:
                self.proc = None
        if not self.stopping.is_set():
            log("%s --stream ended (status %s); restarting" % (program, proc.returncode))

    @staticmethod
    def _end(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(2.0)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        proc.stdout.close()

    def stop(self):
        self.stopping.set()
        with self.proc_lock:
            proc = self.proc
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(2.0)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.join(3.0)


# ---------------------------------------------------------------------------------------------
# Prometheus exposition

def escape_label(value):
    return value.replace("\\", "\\\\").replace("\n", "\\n").replace('"', '\\"')


def escape_help(value):
    return value.replace("\\", "\\\\").replace("\n", "\\n")


def format_value(value):
    value = float(value)
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "+Inf" if value > 0 else "-Inf"
    return repr(value) if value != int(value) or abs(value) >= 1e15 else str(int(value))


class MetricsWriter:
    def __init__(self):
        self.lines = []

    def family(self, name, kind, help_text, samples):
        """samples: list of (labels dict or None, value)."""
        self.lines.append("# HELP %s %s" % (name, escape_help(help_text)))
        self.lines.append("# TYPE %s %s" % (name, kind))
        for labels, value in samples:
            if labels:
                body = ",".join('%s="%s"' % (k, escape_label(str(v))) for k, v in labels.items())
                self.lines.append("%s{%s} %s" % (name, body, format_value(value)))
            else:
                self.lines.append("%s %s" % (name, format_value(value)))

    def text(self):
        return "\n".join(self.lines) + "\n"


def render_metrics(view):
    w = MetricsWriter()
    w.family("zelvora_build_info", "gauge", "Zel Vora dashboard server version.", [({"version": VERSION}, 1)])
    snap = view["snapshot"]
    fresh = snap is not None and view["age"] is not None and view["age"] <= STALE_AFTER
    w.family("zelvora_up", "gauge", "1 when the agent's figures are current, else 0.", [(None, 1 if fresh else 0)])
    if snap is None:
        return w.text()
    w.family("zelvora_snapshot_age_seconds", "gauge", "Seconds since the last snapshot arrived.",
             [(None, round(view["age"], 3))])
    w.family("zelvora_cpu_percent", "gauge", "Processor load of all processors together, percent.",
             [(None, snap["cpuPercent"])])
    loads = parse_load_avg(snap["loadAvg"])
    for minutes, value in zip((1, 5, 15), loads):
        w.family("zelvora_load%d" % minutes, "gauge", "%d-minute load average." % minutes, [(None, value)])
    w.family("zelvora_memory_used_bytes", "gauge", "Memory in use, bytes.", [(None, round(snap["ramUsedGB"] * GIB))])
    w.family("zelvora_memory_total_bytes", "gauge", "Installed memory, bytes.",
             [(None, round(snap["ramTotalGB"] * GIB))])
    w.family("zelvora_swap_used_bytes", "gauge", "Swap in use, bytes.", [(None, round(snap["swapUsedGB"] * GIB))])
    w.family("zelvora_disk_free_bytes", "gauge", "Free space of the home file system, bytes.",
             [(None, round(snap["diskFreeGB"] * GIB))])
    w.family("zelvora_disk_total_bytes", "gauge", "Size of the home file system, bytes.",
             [(None, round(snap["diskTotalGB"] * GIB))])
    w.family("zelvora_disk_used_percent", "gauge", "Used share of the home file system, percent.",
             [(None, snap["diskUsedPct"])])
    w.family("zelvora_battery_percent", "gauge", "Battery charge, percent.", [(None, snap["batteryPct"])])
    w.family("zelvora_battery_info", "gauge", "Power source and charging state as shown by the agent.",
             [({"state": snap["batteryState"]}, 1)])
    w.family("zelvora_network_receive_bytes_per_second", "gauge", "Received bytes per second, all interfaces but lo.",
             [(None, round(view["rx"], 3))])
    w.family("zelvora_network_transmit_bytes_per_second", "gauge", "Sent bytes per second, all interfaces but lo.",
             [(None, round(view["tx"], 3))])
    w.family("zelvora_network_receive_bytes_total", "counter", "Received bytes, all interfaces but lo.",
             [(None, view["rxTotal"])])
    w.family("zelvora_network_transmit_bytes_total", "counter", "Sent bytes, all interfaces but lo.",
             [(None, view["txTotal"])])
    cpu_samples, mem_samples = [], []
    for list_name, key in (("cpu", "topCPU"), ("memory", "topRAM")):
        for rank, row in enumerate(snap[key], 1):
            labels = {"list": list_name, "rank": str(rank), "pid": str(row["id"]), "name": row["name"]}
            cpu_samples.append((labels, row["cpu"]))
            mem_samples.append((labels, round(row["memMB"] * MIB)))
    w.family("zelvora_top_process_cpu_percent", "gauge",
             "Processor use of the busiest processes, percent of one processor.", cpu_samples)
    w.family("zelvora_top_process_memory_bytes", "gauge", "Resident memory of the busiest processes, bytes.",
             mem_samples)
    return w.text()


# ---------------------------------------------------------------------------------------------
# HTTP

def is_loopback(address):
    try:
        ip = ipaddress.ip_address(address.split("%", 1)[0])
    except ValueError:
        return False
    if ip.version == 6 and ip.ipv4_mapped is not None:
        ip = ip.ipv4_mapped
    return ip.is_loopback


class DashboardHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = CLIENT_TIMEOUT

    def version_string(self):
        return SERVICE

    # every method other than GET and HEAD, also ones the base class does not know, answers 405
    def __getattr__(self, name):
        if name.startswith("do_"):
            return self._method_not_allowed
        raise AttributeError(name)

    def log_message(self, format, *args):
        pass  # the page polls every few seconds; a line per request would only fill the log

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, socket.timeout):
            self.close_connection = True

    # -- checks

    def _local_is_loopback(self):
        try:
            return is_loopback(self.connection.getsockname()[0])
        except OSError:
            return False

    def _host_allowed(self):
        host = self.headers.get("Host")
        if host is None or len(self.headers.get_all("Host", [])) != 1:
            return False
        return host.strip().lower() in self.server.app.allowed_hosts

    # -- responses

    def _send(self, status, body, content_type, extra=None, cache="no-store"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Content-Security-Policy", CONTENT_SECURITY_POLICY)
        self.send_header("X-Frame-Options", "DENY")
        self.send_header("Referrer-Policy", "no-referrer")
        self.send_header("Cache-Control", cache)
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status, data, extra=None):
        body = json.dumps(data, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
        self._send(status, body, "application/json; charset=utf-8", extra)

    def _error(self, status, message, extra=None):
        self._send(status, message + "\n", "text/plain; charset=utf-8", extra)

    def send_error(self, code, message=None, explain=None):
        # the base class's HTML error page carries none of our headers; malformed requests end here
        self.close_connection = True
        try:
            self._error(code, message or http.HTTPStatus(code).phrase)
        except (ValueError, OSError):
            pass

    def _method_not_allowed(self):
        # the body (if any) is never read, so the connection cannot be reused
        self.close_connection = True
        if not self._local_is_loopback() or self._host_allowed():
            self._error(405, "Method Not Allowed", {"Allow": ", ".join(ALLOWED_METHODS)})
        else:
            self._error(403, "Forbidden")

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        target = self.path
        if not target.startswith("/") or target.startswith("//"):
            self.close_connection = True
            self._error(400, "Bad Request")
            return
        path, _, query = target.partition("?")
        if not self._local_is_loopback():
            # opted-in network socket: the metrics and nothing else
            if path == "/metrics":
                self._metrics()
            else:
                self._error(403, "Forbidden")
            return
        if not self._host_allowed():
            self._error(403, "Forbidden")
            return
        try:
            self._route(path, query)
        except (ConnectionError, socket.timeout):
            raise
        except Exception as e:  # a fault in one request never takes the server down
            log("internal error on %s: %r" % (path, e))
            self.close_connection = True
            self._error(500, "Internal Server Error")

    def _route(self, path, query):
        app = self.server.app
        if path in STATIC_ROUTES:
            name, content_type = STATIC_ROUTES[path]
            body = app.static_file(name)
            if body is None:
                self._error(404, "Not Found")
            else:
                self._send(200, body, content_type, cache="no-cache")
        elif path == "/api/health":
            self._json(200, {"status": "ok", "service": SERVICE, "version": VERSION, "port": app.port})
        elif path == "/api/stats":
            self._json(200, app.stats())
        elif path == "/api/history":
            range_name = None
            for part in query.split("&"):
                key, _, value = part.partition("=")
                if key == "range":
                    range_name = value
            if range_name is None:
                range_name = "1h"
            if range_name not in HISTORY_RANGES or app.history is None:
                self._json(400, {"error": "range must be one of " + ", ".join(HISTORY_RANGES)})
            else:
                self._json(200, app.history.series(range_name))
        elif path == "/metrics":
            self._metrics()
        else:
            self._error(404, "Not Found")

    def _metrics(self):
        self._send(200, render_metrics(self.server.app.state.view()), "text/plain; version=0.0.4; charset=utf-8")


class DashboardHTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # SO_REUSEADDR only skips TIME_WAIT after a restart; on Linux a port with a listener still fails
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, app, family=socket.AF_INET):
        self.address_family = family
        self.app = app
        super().__init__(address, DashboardHandler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            # "::" opts into both stacks; a specific v6 address is v6 only anyway
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        # the TCP bind without HTTPServer's getfqdn(), a DNS lookup that can stall start-up
        socketserver.TCPServer.server_bind(self)
        self.server_name = "zel-vora"
        self.server_port = self.server_address[1]

    def handle_error(self, request, client_address):
        log("request from %s failed: %r" % (client_address[0], sys.exc_info()[1]))


class DashboardApp:
    def __init__(self, state, history):
        self.state = state
        self.history = history
        self.port = None
        self.allowed_hosts = frozenset()
        self.static_cache = {}

    def set_port(self, port, ipv6_loopback):
        self.port = port
        hosts = {"127.0.0.1:%d" % port, "localhost:%d" % port}
        if ipv6_loopback:
            hosts.add("[::1]:%d" % port)
        self.allowed_hosts = frozenset(hosts)

    def static_file(self, name):
        path = os.path.join(STATIC_DIR, name)
        try:
            mtime = os.stat(path).st_mtime_ns
            cached = self.static_cache.get(name)
            if cached and cached[0] == mtime:
                return cached[1]
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            return None
        self.static_cache[name] = (mtime, body)
        return body

    def stats(self):
        view = self.state.view()
        snap = view["snapshot"]
        age = view["age"]
        return {
            "live": snap is not None and age is not None and age <= STALE_AFTER,
            "snapshot": snap if snap is not None else normalize_snapshot({}),
            "received": snap is not None,
            "ageSeconds": None if age is None else round(age, 3),
            "updated": view["updated"],
            "network": {"rxBytesPerSec": round(view["rx"], 1), "txBytesPerSec": round(view["tx"], 1)},
            "loadAvg": parse_load_avg(snap["loadAvg"]) if snap else [],
            "time": time.time(),
        }


# ---------------------------------------------------------------------------------------------
# port file

def port_file_path():
    return os.path.join(os.path.expanduser("~"), PORT_FILE_NAME)


def read_port_file(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read(64).strip()
    except (OSError, UnicodeDecodeError):
        return None
    if not text.isdigit():
        return None
    port = int(text)
    return port if 0 < port < 65536 else None


def write_port_file(path, port):
    """Writes the port through a temporary file and a rename, so a reader never sees half a file."""
    tmp = "%s.%d.tmp" % (path, os.getpid())
    try:
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o644)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("%d\n" % port)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
        return True
    except OSError as e:
        log("cannot write %s: %s" % (path, e))
        try:
            os.unlink(tmp)
        except OSError:
            pass
        return False


def remove_port_file_if_ours(path, port):
    if read_port_file(path) == port:
        try:
            os.unlink(path)
        except OSError:
            pass


def zel_vora_answers(port, timeout=0.5):
    """Whether a Zel Vora server answers the health path on a loopback port."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", "/api/health")
        response = conn.getresponse()
        if response.status != 200:
            return False
        body = json.loads(response.read(4096))
        return isinstance(body, dict) and body.get("service") == SERVICE
    except (OSError, ValueError, http.client.HTTPException):
        return False
    finally:
        conn.close()


# ---------------------------------------------------------------------------------------------
# start-up

def parse_args(argv):
    parser = argparse.ArgumentParser(description="Zel Vora dashboard server")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help="port to listen on (another free one is used when it is taken)")
    parser.add_argument("--bind", metavar="ADDRESS",
                        help="also serve /metrics on this address (the page and the APIs stay on loopback)")
    parser.add_argument("--snapshot", metavar="PATH", help="the agent's snapshot program")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port must be between 0 and 65535")
    if args.bind is not None:
        try:
            ipaddress.ip_address(args.bind)
        except ValueError:
            parser.error("--bind takes an IP address, e.g. 0.0.0.0 or 192.168.1.10")
    return args


def make_servers(app, port, bind):
    """Binds the loopback socket (on a free port when the asked one is taken) and the opt-in one.

    Returns (servers, port). A wildcard --bind makes one socket serve both roles: each request is
    judged by the local address it arrived on."""
    if bind in ("0.0.0.0", "::"):
        family, host = (socket.AF_INET6 if bind == "::" else socket.AF_INET), bind
    else:
        family, host = socket.AF_INET, "127.0.0.1"
    try:
        main = DashboardHTTPServer((host, port), app, family)
    except OSError as e:
        if e.errno != errno.EADDRINUSE:
            raise
        log("port %d is taken; using a free one" % port)
        main = DashboardHTTPServer((host, 0), app, family)
    servers = [main]
    actual = main.server_port
    if bind and bind not in ("0.0.0.0", "::", "127.0.0.1"):
        try:
            servers.append(DashboardHTTPServer((bind, actual), app,
                                               socket.AF_INET6 if ":" in bind else socket.AF_INET))
        except OSError:
            main.server_close()
            raise
    app.set_port(actual, ipv6_loopback=bind in ("::", "::1"))
    return servers, actual


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)

    history = HistoryStore(history_path())
    state = LiveState(history, NetSampler())
    app = DashboardApp(state, history)
    try:
        servers, port = make_servers(app, args.port, args.bind)
    except OSError as e:
        log("cannot listen on port %d: %s" % (args.port, e))
        history.close()
        return 1

    # announce the port unless the file names another Zel Vora server that is still running
    pf = port_file_path()
    announced = read_port_file(pf)
    wrote_port_file = False
    if announced == port or announced is None or not zel_vora_answers(announced):
        wrote_port_file = write_port_file(pf, port)

    # signals arrive on a pipe the main thread sleeps on; nothing else wakes it
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: None)

    reader = StreamReader(state, args.snapshot)
    reader.start()
    for s in servers:
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 3600}, daemon=True,
                         name="http-%s" % s.server_address[0]).start()

    where = ", ".join("http://%s:%d" % (("[%s]" % s.server_address[0]) if ":" in s.server_address[0]
                                         else s.server_address[0], port) for s in servers)
    print("Zel Vora %s sirviendo en %s" % (VERSION, where), flush=True)

    while True:
        readable, _, _ = select.select([wake_r], [], [])
        if readable and os.read(wake_r, 64):
            break

    reader.stop()
    for s in servers:
        s.socket.close()
    history.close()
    if wrote_port_file:
        remove_port_file_if_ours(pf, port)
    return 0


if __name__ == "__main__":
    sys.exit(main())
