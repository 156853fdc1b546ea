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
import glob
import gzip
import http.server
import io
import ipaddress
import json
import math
import os
import re
import resource
import select
import shutil
import signal
import socket
import socketserver
import sqlite3
import stat
import subprocess
import sys
import threading
import time
import http.client
import urllib.parse

# the server's own modules sit beside it, wherever it is installed or loaded from
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import access  # noqa: E402
import exporter  # noqa: E402

VERSION = "0.1.0"
SERVICE = "zel-vora"
DEFAULT_PORT = 8765
PORT_FILE_NAME = ".zel-vora.port"

GIB = 1 << 30
MIB = 1 << 20

# A client has this long for each whole request head (and body), and a kept-alive connection may
# sit idle this long between requests: a client trickling bytes cannot hold a thread forever.
CLIENT_TIMEOUT = 10.0
# Connections served at once. Beyond it the connection that has waited longest without sending a
# complete request is dropped to make room; when every one is mid-request the newcomer is refused.
MAX_CONNECTIONS = 256
# Of those, the most that clients from the network may hold; they are judged only among themselves,
# so however many of them come, the loopback page keeps the rest.
MAX_REMOTE_CONNECTIONS = 64
# A network connection that has waited this long without a complete request may be dropped for a
# newcomer; younger ones are not, so a flood of connects is refused instead of churning threads.
REMOTE_DROP_AFTER = 1.0
# Descriptors kept free for the history, the stream, the port file and the interpreter.
RESERVED_DESCRIPTORS = 64
# A GET may carry a body (nobody needs one); a small one is read and dropped, a larger one refused.
MAX_GET_BODY = 64 * 1024
# Pending connects the kernel queues for us; 64 makes a burst of clients wait seconds for a retry.
LISTEN_BACKLOG = 1024
# Longest pause after accept() fails for want of descriptors or memory.
ACCEPT_BACKOFF_MAX = 1.0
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

# How long a stream asked to stop may take before it is killed: the server's own exit waits for it.
STREAM_STOP_WAIT = 0.2
# The environment variable naming a lifeline descriptor: the reading end of a pipe whose writing end
# only the parent holds. Its end (the parent quit, crashed or was killed) is the request to stop.
LIFELINE_VARIABLE = "ZELVORA_LIFELINE_FD"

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
    "/figures.js": ("figures.js", "text/javascript; charset=utf-8"),
    "/figures.css": ("figures.css", "text/css; charset=utf-8"),
}

CONTENT_SECURITY_POLICY = (
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
)

ALLOWED_METHODS = ("GET", "HEAD")

# JSON answers this long or longer go out gzip-compressed to clients that take it.
GZIP_MIN_BYTES = 1024


# The log (the server's standard error, a file when the app starts it) never grows past this: once
# it would, its older half goes. A line that keeps coming back is written LOG_BURST times per
# LOG_WINDOW seconds; what was held back is counted in the next line of its kind.
LOG_MAX_BYTES = 1 << 20
LOG_BURST = 5
LOG_WINDOW = 60.0


class LogLimiter:
    """Rate limit per kind of line (the line with its numbers masked) and a size bound for a log
    that is a regular file. Thread-safe; never raises."""

    def __init__(self, stream=None, max_bytes=LOG_MAX_BYTES, burst=LOG_BURST, window=LOG_WINDOW,
                 clock=time.monotonic):
        self.stream = stream
        self.max_bytes = max_bytes
        self.burst = burst
        self.window = window
        self.clock = clock
        self.lock = threading.Lock()
        # kind -> [start of its window, lines written in it, lines held back]
        self.kinds = {}

    @staticmethod
    def kind(message):
        return re.sub(r"[0-9]+", "#", message)[:200]

    def write(self, message):
        stream = self.stream or sys.stderr
        now = self.clock()
        with self.lock:
            key = self.kind(message)
            entry = self.kinds.get(key)
            if entry is None or now - entry[0] >= self.window:
                held = entry[2] if entry else 0
                entry = self.kinds[key] = [now, 0, 0]
                if held:
                    message += " (%d more like this held back)" % held
            if entry[1] >= self.burst:
                entry[2] += 1
                return
            entry[1] += 1
            if len(self.kinds) > 1024:
                # an unbounded variety of lines must not grow the table either
                self.kinds = {k: v for k, v in self.kinds.items() if now - v[0] < self.window}
            line = "zel-vora: " + message + "\n"
            try:
                self._bound(stream, len(line.encode("utf-8", "replace")))
                stream.write(line)
                stream.flush()
            except (OSError, ValueError):
                pass

    def _bound(self, stream, adding):
        try:
            fd = stream.fileno()
        except (OSError, ValueError, AttributeError):
            return
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_size + adding <= self.max_bytes:
            return
        stream.flush()
        # the newer half stays, from the start of a line
        keep = b""
        try:
            reader = os.open("/proc/self/fd/%d" % fd, os.O_RDONLY | os.O_CLOEXEC)
            try:
                half = self.max_bytes // 2
                keep = os.pread(reader, half, max(0, info.st_size - half))
                keep = keep[keep.find(b"\n") + 1:] if b"\n" in keep else b""
            finally:
                os.close(reader)
        except OSError:
            keep = b""
        os.ftruncate(fd, 0)
        os.lseek(fd, 0, os.SEEK_SET)
        os.write(fd, b"zel-vora: log trimmed to its newer half\n" + keep)


LOGGER = LogLimiter()


def log(message):
    LOGGER.write(message)


# ---------------------------------------------------------------------------------------------
# snapshot records

# Every field of a snapshot. A figure the stream did not carry (or carried in a form that is no
# figure) is None: it is published as null, never replaced by an invented value.
SNAPSHOT_FIELDS = (
    "cpuPercent", "loadAvg", "ramUsedGB", "ramTotalGB", "swapUsedGB", "diskFreeGB", "diskTotalGB",
    "diskUsedPct", "batteryPct", "batteryState", "trashText", "localIP", "uptime", "topCPU", "topRAM",
)

PERCENT_FIELDS = ("cpuPercent", "diskUsedPct")
SIZE_FIELDS = ("ramUsedGB", "ramTotalGB", "swapUsedGB", "diskFreeGB", "diskTotalGB")
NUMBER_FIELDS = PERCENT_FIELDS + SIZE_FIELDS
TEXT_FIELDS = ("loadAvg", "batteryState", "trashText", "localIP", "uptime")
# No machine has more than this many GiB of anything the snapshot measures (1 EiB).
MAX_SIZE_GB = float(1 << 30)


def _number(value, default, low=None, high=None):
    """A finite JSON number clamped to [low, high], else the default (booleans are not numbers)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return default
    try:
        value = float(value)
    except OverflowError:  # an integer beyond any float
        value = math.inf if value > 0 else -math.inf
    if math.isnan(value) or (math.isinf(value) and (low is None or high is None)):
        return default
    if low is not None:
        value = max(low, value)
    if high is not None:
        value = min(high, value)
    return value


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
        "cpu": _number(value.get("cpu"), 0.0, 0.0, 100000.0),
        "memMB": _number(value.get("memMB"), 0.0, 0.0, MAX_SIZE_GB * 1024),
        "canClose": value.get("canClose") is True,
        "bundlePath": bundle[:4096] if isinstance(bundle, str) else None,
    }


def normalize_snapshot(data):
    """One stream line's object turned into a complete snapshot: every field present, of its type.

    A field that is missing or of the wrong kind is None (nobody measured it); numbers are clamped
    to what the figure can be. The stream is another program's output and is never trusted to be
    well-formed."""
    snap = {}
    for key in PERCENT_FIELDS:
        snap[key] = _number(data.get(key), None, 0.0, 100.0)
    for key in SIZE_FIELDS:
        snap[key] = _number(data.get(key), None, 0.0, MAX_SIZE_GB)
    for key in TEXT_FIELDS:
        snap[key] = _text(data.get(key), None)
    battery = _number(data.get("batteryPct"), None, 0.0, 100.0)
    snap["batteryPct"] = None if battery is None else int(round(battery))
    for key in ("topCPU", "topRAM"):
        rows = data.get(key)
        rows = rows if isinstance(rows, list) else []
        snap[key] = [r for r in (_row(v) for v in rows[:MAX_ROWS]) if r is not None]
    return snap


# the three load averages from the agent's display text ("1.50 · 2.25 · 3.00"); [] if unreadable
parse_load_avg = exporter.parse_load_avg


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
    """Throughput from the deltas of two readings of the interfaces' counters (the agent's, else
    /proc/net/dev). Each interface is taken on its own: one that disappears takes nothing away,
    one that appears counts its whole traffic (it all happened since the previous reading), and
    one that was re-created (its counter fell) counts its new count."""

    def __init__(self, path="/proc/net/dev", clock=time.monotonic):
        self.path = path
        self.clock = clock
        self.counters = exporter.MonotonicCounters()
        self.prev_time = None

    def sample(self, counters=None):
        """Returns (rx bytes/s, tx bytes/s) since the previous call; (0, 0) on the first call.
        counters: {interface: (rx bytes, tx bytes)}; read from the file when not given."""
        now = self.clock()
        cur = read_net_dev(self.path) if counters is None else counters
        rx = tx = 0.0
        for name, (r, t) in cur.items():
            rx += self.counters.update((name, "rx"), r, restarts=True)[1]
            tx += self.counters.update((name, "tx"), t, restarts=True)[1]
        rx_rate = tx_rate = 0.0
        if self.prev_time is not None and now > self.prev_time:
            dt = now - self.prev_time
            rx_rate, tx_rate = rx / dt, tx / dt
        self.prev_time = now
        return rx_rate, tx_rate


# ---------------------------------------------------------------------------------------------
# what the machine has

# How long a reading of the machine's batteries and swap size is reused.
MACHINE_REFRESH = 30.0


def _sys_attribute(folder, name):
    try:
        with open(os.path.join(folder, name), "r", encoding="ascii", errors="replace") as f:
            return f.read(4096).strip()
    except OSError:
        return None


def _sys_number(folder, name):
    text = _sys_attribute(folder, name)
    try:
        return int(text) if text is not None else None
    except ValueError:
        return None


def battery_present(sys_root="/sys"):
    """Whether the machine has a system battery that reports its charge, by the agent's own rule:
    a power supply of type Battery that is not a device's (mice, keyboards: scope Device), is
    present, and gives a capacity or an energy or charge counter with its full value."""
    base = os.path.join(sys_root, "class", "power_supply")
    try:
        names = sorted(os.listdir(base))
    except OSError:
        return False
    for name in names:
        folder = os.path.join(base, name)
        if _sys_attribute(folder, "type") != "Battery" or _sys_attribute(folder, "scope") == "Device":
            continue
        if _sys_number(folder, "present") == 0:
            continue
        if _sys_number(folder, "capacity") is not None:
            return True
        for counter in ("energy", "charge"):
            if _sys_number(folder, counter + "_now") is None:
                continue
            if any((_sys_number(folder, counter + full) or 0) > 0 for full in ("_full", "_full_design")):
                return True
    return False


def swap_total_gb(proc_root="/proc"):
    """The size of all swap areas in GiB from meminfo; None when it cannot be read."""
    try:
        with open(os.path.join(proc_root, "meminfo"), "r", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("SwapTotal:"):
                    fields = line.split()
                    return int(fields[1]) * 1024 / GIB if len(fields) >= 2 and fields[1].isdigit() else None
    except OSError:
        pass
    return None


class MachineFacts:
    """What this machine has, read now and then: a battery, the swap size, the processor count."""

    def __init__(self, sys_root="/sys", proc_root="/proc", clock=time.monotonic):
        self.sys_root = sys_root
        self.proc_root = proc_root
        self.clock = clock
        self.lock = threading.Lock()
        self.read_at = None
        self.facts = None

    def get(self):
        with self.lock:
            now = self.clock()
            if self.facts is None or now - self.read_at >= MACHINE_REFRESH:
                self.facts = {
                    "battery": battery_present(self.sys_root),
                    "swapTotalGB": swap_total_gb(self.proc_root),
                    "cores": os.cpu_count() or 1,
                }
                self.read_at = now
            return dict(self.facts)


# ---------------------------------------------------------------------------------------------
# history

HISTORY_COLUMNS = ("cpu", "ram", "swap", "disk", "rx", "tx", "battery")
# the machine's figures beside them (exporter.history_figures), columns added to older files
HOST_HISTORY_COLUMNS = ("temp", "psi_cpu", "psi_mem", "psi_io", "disk_read", "disk_write")
ALL_HISTORY_COLUMNS = HISTORY_COLUMNS + HOST_HISTORY_COLUMNS


def history_path():
    state = os.environ.get("XDG_STATE_HOME", "")
    if not os.path.isabs(state):
        state = os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(state, "zel-vora", "history.sqlite3")


def history_values(snap, rx, tx):
    """The figures kept in the history for one snapshot: percentages and byte rates. A figure the
    snapshot lacks is None and does not enter the bucket's average."""
    used, total = snap["ramUsedGB"], snap["ramTotalGB"]
    battery = snap["batteryPct"]
    return {
        "cpu": snap["cpuPercent"],
        "ram": used / total * 100.0 if used is not None and total else None,
        "swap": snap["swapUsedGB"],
        "disk": snap["diskUsedPct"],
        "rx": rx,
        "tx": tx,
        "battery": None if battery is None else float(battery),
    }


class HistoryStore:
    """Averages of the figures per 15 s bucket in SQLite, kept for 7 days.

    Samples of the current bucket are averaged in memory and written once the bucket is over (or
    on flush), so the disk sees one small write every 15 s.

    At open the file's integrity is checked: a damaged file is set aside (never deleted) and a fresh
    history starts; a healthy file that cannot be written is served as it stands, read-only.

    While the server runs the history follows its file: one deleted or replaced is opened afresh
    at the next write, and rows that could not be written (a read-only file, a full disk) wait in
    memory, at most UNSAVED_MAX of them, and go in once the file takes writes again."""

    # a day of buckets
    UNSAVED_MAX = 24 * 3600 // BUCKET_SECONDS

    def __init__(self, path, clock=time.time):
        self.path = path
        self.clock = clock
        self.lock = threading.Lock()
        self.pending_bucket = None
        self.pending_sums = None
        self.pending_counts = None
        self.last_prune = 0.0
        # "ok", "read-only" or "memory" (no file could be used)
        self.state = "ok"
        # rows of finished buckets not yet in the file, oldest first
        self.unsaved = []
        self.write_failed = False
        self.identity = None
        self.db = self._open()
        self.identity = self._file_identity()
        self.prune()

    @property
    def read_only(self):
        return self.state == "read-only"

    def _open(self):
        if self.path == ":memory:":
            self.state = "memory"
            return self._connect()
        try:
            os.makedirs(os.path.dirname(self.path), mode=0o700, exist_ok=True)
        except OSError as e:
            log("history folder unavailable (%s); history is kept in memory only" % e)
            return self._in_memory()
        if os.path.exists(self.path):
            problem = self._check(self.path)
            if problem is not None:
                return self._set_aside(problem)
        try:
            return self._connect()
        except sqlite3.DatabaseError as e:
            if os.path.exists(self.path) and self._check(self.path) is None:
                # healthy, but we may not write it (a read-only file, folder or file system)
                return self._read_only(e)
            return self._set_aside(e)

    def _file_identity(self):
        if self.state == "memory":
            return None
        try:
            info = os.stat(self.path)
        except OSError:
            return None
        return (info.st_dev, info.st_ino)

    def _follow_file(self):
        """Before a write: a file that went away (or was replaced) is opened afresh, and a history
        that could not be written is tried again. Called with the lock held."""
        if self.state == "memory":
            return
        identity = self._file_identity()
        gone = identity is None or identity != self.identity
        if not gone and self.state == "ok":
            return
        if not gone:
            # the same file, which took no writes last time, tried again as it stands; the reading
            # connection goes first, since a second one in this process would share its read-only
            # view of the write-ahead log's index
            self._close_quietly()
            try:
                self.db, self.state = self._connect(), "ok"
            except sqlite3.DatabaseError as e:
                self.db = self._read_only(e, quiet=True)
            return
        log("history file %s went away; starting it again" % self.path)
        # closed first: the old connection's write-ahead log is folded into the old file and
        # removed, so the new file never meets it
        self._close_quietly()
        self.state = "ok"
        self.db = self._open()
        self.identity = self._file_identity()

    def _close_quietly(self):
        try:
            self.db.close()
        except sqlite3.Error:
            pass

    def _in_memory(self):
        self.path = ":memory:"
        self.state = "memory"
        return self._connect()

    @staticmethod
    def _open_read_only(path, immutable=False):
        uri = "file:%s?mode=ro%s" % (urllib.parse.quote(os.path.abspath(path)), "&immutable=1" if immutable else "")
        return sqlite3.connect(uri, uri=True, check_same_thread=False, isolation_level=None, timeout=5.0)

    @classmethod
    def _check(cls, path):
        """None when the file is a sound database, else what is wrong with it."""
        for immutable in (False, True):
            try:
                db = cls._open_read_only(path, immutable)
            except sqlite3.Error as e:
                problem = e
                continue
            try:
                rows = db.execute("PRAGMA integrity_check(1)").fetchall()
                if rows != [("ok",)]:
                    return "integrity check failed: %s" % "; ".join(str(r[0]) for r in rows)
                return None
            except sqlite3.OperationalError as e:
                # a WAL file in a folder we cannot write may need the immutable form to be read
                problem = e
                continue
            except sqlite3.DatabaseError as e:
                return e
            finally:
                db.close()
        return problem

    def _set_aside(self, problem):
        # a damaged file is set aside, not deleted, and a fresh history starts
        aside = "%s.damaged-%d" % (self.path, int(time.time()))
        log("history database damaged (%s); moved to %s" % (problem, aside))
        try:
            os.replace(self.path, aside)
            for suffix in ("-wal", "-shm"):
                if os.path.exists(self.path + suffix):
                    os.replace(self.path + suffix, aside + suffix)
            return self._connect()
        except (OSError, sqlite3.DatabaseError) as e2:
            log("history database unavailable (%s); history is kept in memory only" % e2)
            return self._in_memory()

    def _read_only(self, problem, quiet=False):
        for immutable in (False, True):
            try:
                db = self._open_read_only(self.path, immutable)
                db.execute("SELECT count(*) FROM samples").fetchone()
            except sqlite3.Error:
                continue
            self.state = "read-only"
            if not quiet:
                log("history database is read-only (%s); it is shown but nothing new is recorded" % problem)
            return db
        log("history database cannot be opened (%s); history is kept in memory only" % problem)
        return self._in_memory()

    def _connect(self):
        db = sqlite3.connect(self.path, check_same_thread=False, isolation_level=None, timeout=5.0)
        try:
            db.execute("PRAGMA journal_mode=WAL")
            db.execute("PRAGMA synchronous=NORMAL")
            db.execute(
                "CREATE TABLE IF NOT EXISTS samples ("
                " bucket INTEGER PRIMARY KEY,"
                " cpu REAL, ram REAL, swap REAL, disk REAL, rx REAL, tx REAL, battery REAL)"
            )
            self._allow_missing_figures(db)
            self._add_host_columns(db)
            db.execute("SELECT count(*) FROM samples").fetchone()
            # a file SQLite could only open for reading (mode 0444, say) says so here, not at the
            # first write
            db.execute("BEGIN IMMEDIATE")
            try:
                version = db.execute("PRAGMA user_version").fetchone()[0]
                db.execute("PRAGMA user_version = %d" % int(version))
            finally:
                db.execute("ROLLBACK")
        except sqlite3.DatabaseError:
            db.close()
            raise
        return db

    @staticmethod
    def _allow_missing_figures(db):
        """Histories written before figures could be missing declare every column NOT NULL."""
        columns = db.execute("PRAGMA table_info(samples)").fetchall()
        if not any(c[3] and c[1] in HISTORY_COLUMNS for c in columns):
            return
        names = ", ".join(("bucket",) + HISTORY_COLUMNS)
        db.execute("BEGIN IMMEDIATE")
        try:
            db.execute(
                "CREATE TABLE samples_new ("
                " bucket INTEGER PRIMARY KEY,"
                " cpu REAL, ram REAL, swap REAL, disk REAL, rx REAL, tx REAL, battery REAL)"
            )
            db.execute("INSERT INTO samples_new (%s) SELECT %s FROM samples" % (names, names))
            db.execute("DROP TABLE samples")
            db.execute("ALTER TABLE samples_new RENAME TO samples")
            db.execute("COMMIT")
        except sqlite3.Error:
            db.execute("ROLLBACK")
            raise

    @staticmethod
    def _add_host_columns(db):
        present = {c[1] for c in db.execute("PRAGMA table_info(samples)").fetchall()}
        for column in HOST_HISTORY_COLUMNS:
            if column not in present:
                db.execute("ALTER TABLE samples ADD COLUMN %s REAL" % column)

    def _columns(self):
        """The figure columns this file has (a read-only file of an older version lacks some)."""
        try:
            present = {c[1] for c in self.db.execute("PRAGMA table_info(samples)").fetchall()}
        except sqlite3.Error:
            return HISTORY_COLUMNS
        return tuple(c for c in ALL_HISTORY_COLUMNS if c in present)

    def add(self, values, ts=None):
        """Adds one sample taken at ts (seconds since the epoch)."""
        ts = self.clock() if ts is None else ts
        bucket = int(ts // BUCKET_SECONDS)
        with self.lock:
            if self.pending_bucket is not None and bucket != self.pending_bucket:
                self._write_pending()
            if self.pending_bucket != bucket:
                self.pending_bucket = bucket
                self.pending_sums = dict.fromkeys(ALL_HISTORY_COLUMNS, 0.0)
                self.pending_counts = dict.fromkeys(ALL_HISTORY_COLUMNS, 0)
            for key in ALL_HISTORY_COLUMNS:
                value = values.get(key)
                if value is not None:
                    self.pending_sums[key] += float(value)
                    self.pending_counts[key] += 1
        if self.clock() - self.last_prune >= PRUNE_EVERY:
            self.prune()

    def flush(self):
        with self.lock:
            self._write_pending()

    def _write_pending(self):
        if self.pending_bucket is None:
            return
        avg = [self.pending_sums[k] / self.pending_counts[k] if self.pending_counts[k] else None
               for k in ALL_HISTORY_COLUMNS]
        bucket = self.pending_bucket
        self.pending_bucket, self.pending_sums, self.pending_counts = None, None, None
        if all(v is None for v in avg):
            return
        self.unsaved.append([bucket] + avg)
        del self.unsaved[:-self.UNSAVED_MAX]
        self._follow_file()
        if self.state == "read-only":
            return
        try:
            # a bucket written before a restart gets the newer average, never a second row
            self.db.execute("BEGIN IMMEDIATE")
            try:
                self.db.executemany(
                    "INSERT INTO samples (bucket, %s) VALUES (?%s)"
                    " ON CONFLICT(bucket) DO UPDATE SET %s"
                    % (", ".join(ALL_HISTORY_COLUMNS), ", ?" * len(ALL_HISTORY_COLUMNS),
                       ", ".join("%s=excluded.%s" % (c, c) for c in ALL_HISTORY_COLUMNS)),
                    self.unsaved,
                )
                self.db.execute("COMMIT")
            except sqlite3.Error:
                if self.db.in_transaction:
                    self.db.execute("ROLLBACK")
                raise
            self.unsaved = []
            if self.write_failed:
                self.write_failed = False
                log("history database takes writes again")
        except sqlite3.Error as e:
            if not self.write_failed:
                self.write_failed = True
                log("history write failed (%s); rows wait in memory until it takes writes again" % e)
            if self.state == "ok":
                # reported as read-only until a write goes through again (tried at every bucket)
                self.state = "read-only"

    def prune(self):
        now = self.clock()
        oldest = int((now - RETENTION_SECONDS) // BUCKET_SECONDS)
        with self.lock:
            self.last_prune = now
            if self.read_only:
                return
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
        with self.lock:
            columns = self._columns()
            cols = ", ".join("avg(%s)" % c for c in columns)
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
            point.update(dict.fromkeys(ALL_HISTORY_COLUMNS))
            for key, value in zip(columns, row[1:]):
                point[key] = None if value is None else round(value, 3)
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

    def __init__(self, history, net, machine=None):
        self.history = history
        self.net = net
        self.machine = machine if machine is not None else MachineFacts()
        self.lock = threading.Lock()
        self.snapshot = None
        self.rx = 0.0
        self.tx = 0.0
        self.received_at = None  # monotonic
        self.received_wall = None
        self.program = None
        self.host = None
        self.counters = {}
        self.summary = None
        self.host_export = exporter.HostExport()
        # how the agent's program fares: "starting", "running", "missing" or "failed", with the
        # reason of the last failure for the page
        self.agent = {"state": "starting", "program": None, "detail": None, "since": time.time()}

    def set_agent(self, state, program=None, detail=None):
        with self.lock:
            if self.agent["state"] != state or self.agent["detail"] != detail:
                self.agent = {"state": state, "program": program, "detail": detail, "since": time.time()}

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
        if not self.machine.get()["battery"]:
            # without a battery the agent reports its neutral "100 % AC / Completa": not a figure
            snap["batteryPct"] = snap["batteryState"] = None
        host = exporter.normalize_host(data.get("host"))
        with self.lock:
            counters, summary = self.host_export.accept(host)
        # the agent's own interface counters where it sends them
        interfaces = None
        if host is not None:
            interfaces = {device: (values["receiveBytes"] or 0, values["transmitBytes"] or 0)
                          for device, values in host["network"]}
        rx, tx = self.net.sample(interfaces)
        now_wall = time.time()
        with self.lock:
            self.snapshot, self.rx, self.tx = snap, rx, tx
            self.host, self.counters, self.summary = host, counters, summary
            self.received_at, self.received_wall = time.monotonic(), now_wall
        if self.history is not None:
            values = history_values(snap, rx, tx)
            values.update(exporter.history_figures(summary))
            self.history.add(values, now_wall)
        return True

    def view(self):
        """A consistent copy of the live figures for one request."""
        with self.lock:
            age = None if self.received_at is None else time.monotonic() - self.received_at
            return {
                "snapshot": self.snapshot,
                "rx": self.rx,
                "tx": self.tx,
                "host": self.host,
                "counters": self.counters,
                "summary": self.summary,
                "age": age,
                "updated": self.received_wall,
                "program": self.program,
                "agent": dict(self.agent),
            }


def _executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def default_snapshot_program(here=HERE):
    """The agent's snapshot program: next to the installed or built programs; from a checkout, in
    its build trees (the most recently built first); else on PATH."""
    beside = os.path.normpath(os.path.join(here, "..", "..", "..", "..", "bin", "zelvora-snapshot"))
    if _executable(beside):
        return beside
    # <checkout>/backend/server.py: build trees are the checkout's folders holding a CMakeCache.txt
    checkout = os.path.dirname(os.path.abspath(here))
    built = [p for p in glob.glob(os.path.join(glob.escape(checkout), "*", "bin", "zelvora-snapshot"))
             if _executable(p) and os.path.isfile(os.path.join(os.path.dirname(os.path.dirname(p)), "CMakeCache.txt"))]
    if built:
        return max(built, key=os.path.getmtime)
    return shutil.which("zelvora-snapshot")


def describe_exit(status, errors):
    """How the agent's program ended, in the page's words, with the last line it wrote on stderr."""
    if status is None:
        text = "terminó"
    elif status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = "%d" % -status
        text = "terminó por la señal %s" % name
    else:
        text = "terminó con el código %d" % status
    last = [line.strip() for line in errors.splitlines() if line.strip()]
    return text + (": " + last[-1][:MAX_TEXT] if last else "")


class StderrTail(threading.Thread):
    """Drains a child's standard error, keeping only its last few kilobytes."""

    KEEP = 4096

    def __init__(self, pipe):
        super().__init__(name="stream-stderr", daemon=True)
        self.pipe = pipe
        self.tail = b""

    def run(self):
        try:
            while True:
                chunk = self.pipe.read1(65536) if hasattr(self.pipe, "read1") else self.pipe.read(65536)
                if not chunk:
                    break
                self.tail = (self.tail + chunk)[-self.KEEP:]
        except (OSError, ValueError):
            pass
        finally:
            try:
                self.pipe.close()
            except OSError:
                pass

    def text(self):
        return self.tail.decode("utf-8", errors="replace")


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
            else:
                self.state.set_agent("missing")
                if not warned:
                    warned = True
                    log("zelvora-snapshot not found; live figures stay empty until it appears")
            if self.stopping.is_set():
                break
            if time.monotonic() - started >= RESTART_HEALTHY_RUN:
                backoff = RESTART_BACKOFF_FIRST
            self.stopping.wait(backoff)
            backoff = min(backoff * 2, RESTART_BACKOFF_MAX)

    def _run_once(self, program):
        # The stream's lifeline: it gets the reading end and ends when the writing end, which only
        # this process holds, closes, whether we stop it or end in any other way (even SIGKILL).
        life_r, life_w = os.pipe()
        env = dict(os.environ)
        env[LIFELINE_VARIABLE] = str(life_r)
        try:
            proc = subprocess.Popen(
                [program, "--stream"],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                close_fds=True,
                pass_fds=(life_r,),
                env=env,
            )
        except OSError as e:
            log("cannot start %s: %s" % (program, e))
            self.state.set_agent("failed", program, "no se pudo iniciar: %s" % (e.strerror or e))
            os.close(life_w)
            return
        finally:
            os.close(life_r)
        proc.lifeline = life_w
        errors = StderrTail(proc.stderr)
        errors.start()
        with self.proc_lock:
            if self.stopping.is_set():
                proc.kill()
                proc.wait()
                self._cut_lifeline(proc)
                proc.stdout.close()
                errors.join(1.0)
                return
            self.proc = proc
            self.starts += 1
        running = False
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
                if self.state.accept_line(line) and not running:
                    running = True
                    self.state.set_agent("running", program)
        except (OSError, ValueError):
            pass
        finally:
            self._end(proc)
            errors.join(1.0)
            with self.proc_lock:
                self.proc = None
        if not self.stopping.is_set():
            log("%s --stream ended (status %s); restarting" % (program, proc.returncode))
            self.state.set_agent("failed", program, describe_exit(proc.returncode, errors.text()))

    @staticmethod
    def _end(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(STREAM_STOP_WAIT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        StreamReader._cut_lifeline(proc)
        proc.stdout.close()

    _lifeline_lock = threading.Lock()

    @staticmethod
    def _cut_lifeline(proc):
        # both the reader thread and stop() may get here first
        with StreamReader._lifeline_lock:
            fd = getattr(proc, "lifeline", None)
            proc.lifeline = None
        if fd is not None:
            try:
                os.close(fd)
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        with self.proc_lock:
            proc = self.proc
        if proc is not None and proc.poll() is None:
            # the end of its lifeline ends the stream at once, even in the middle of a pass; the
            # signal is for a stream that does not watch one
            self._cut_lifeline(proc)
            proc.terminate()
            try:
                proc.wait(STREAM_STOP_WAIT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.join(STREAM_STOP_WAIT)


# ---------------------------------------------------------------------------------------------
# Prometheus exposition (the families and their rules: exporter.py)

format_value = exporter.format_value


def render_metrics(view):
    return exporter.render(dict(view, stale_after=STALE_AFTER), VERSION)


# ---------------------------------------------------------------------------------------------
# HTTP

def is_loopback(address):
    ip = access.client_ip(address)
    return ip is not None and ip.is_loopback


class DeadlineReader(io.RawIOBase):
    """The connection's input with one deadline over many reads: each recv waits only for what is
    left of it, so a client sending a byte now and then still runs out of time."""

    def __init__(self, sock):
        super().__init__()
        self.sock = sock
        self.deadline = None

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.deadline is not None:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout("request deadline passed")
            self.sock.settimeout(left)
        return self.sock.recv_into(buffer)


class DashboardHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = CLIENT_TIMEOUT
    # a response goes out in one write with Nagle off: no delayed-ACK stall for kept-alive clients
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self.tls = None
        self.unusable = False
        tls = self.server.app.remote.tls
        if tls is not None and connection_is_remote(self.request):
            self.tls = self._handshake(tls)
            if self.tls is None:
                self.unusable = True
                self.close_connection = True
            else:
                self.connection = self.tls
                self.wfile = socketserver._SocketWriter(self.tls)
        self.rfile.close()  # replaced by one that keeps the deadline
        self.reader = DeadlineReader(self.connection)
        self.rfile = io.BufferedReader(self.reader, self.rbufsize if self.rbufsize > 0 else io.DEFAULT_BUFFER_SIZE)

    def _handshake(self, context):
        """TLS over a second descriptor of the connection, so the server's own bookkeeping (and its
        dropping of idle connections) goes on with the plain one; None when the handshake fails."""
        try:
            plain = socket.socket(fileno=os.dup(self.request.fileno()))
        except OSError:
            return None
        try:
            tls = context.wrap_socket(plain, server_side=True, do_handshake_on_connect=False)
        except (OSError, ValueError):
            plain.close()
            return None
        try:
            tls.settimeout(CLIENT_TIMEOUT)
            tls.do_handshake()
            return tls
        except (OSError, ValueError):
            tls.close()
            return None

    def handle(self):
        if not self.unusable:
            super().handle()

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
        # the wait for the next request and the whole head (and body) share one deadline
        self.reader.deadline = time.monotonic() + CLIENT_TIMEOUT
        if not self.server.connection_waiting(self.request):
            self.close_connection = True  # dropped to make room for another client
            return
        try:
            super().handle_one_request()
        except (ConnectionError, socket.timeout, ValueError):
            self.close_connection = True

    def parse_request(self):
        # a request line of two words is HTTP/0.9, which this server does not speak; it is
        # answered at once, without waiting for headers such a client never sends
        words = self.raw_requestline.split()
        if len(words) == 2 or (len(words) == 3 and words[2].startswith(b"HTTP/0.")):
            self.command, self.path, self.requestline = None, "", ""
            self.send_error(400, "Bad Request")
            return False
        if not super().parse_request():
            return False
        # a complete head: the connection is busy, no longer a candidate to be dropped
        if not self.server.connection_busy(self.request):
            self.close_connection = True
            return False
        return True

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass
        if self.tls is not None:
            self.tls.close()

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
        # head and body in one write
        self._headers_buffer.append(b"\r\n")
        if self.command != "HEAD":
            self._headers_buffer.append(body)
        self.connection.settimeout(CLIENT_TIMEOUT)
        self.flush_headers()

    def _accepts_gzip(self):
        """Whether the client's Accept-Encoding takes gzip (a q of 0 refuses it)."""
        for item in ",".join(self.headers.get_all("Accept-Encoding", [])).split(","):
            coding, _, params = item.partition(";")
            coding = coding.strip().lower()
            if coding not in ("gzip", "x-gzip", "*"):
                continue
            q = 1.0
            for param in params.split(";"):
                key, _, value = param.partition("=")
                if key.strip().lower() == "q":
                    try:
                        q = float(value)
                    except ValueError:
                        q = 0.0
            return q > 0
        return False

    def _json(self, status, data, extra=None):
        body = json.dumps(data, ensure_ascii=False, allow_nan=False, separators=(",", ":")).encode("utf-8")
        extra = dict(extra or {}, Vary="Accept-Encoding")
        if len(body) >= GZIP_MIN_BYTES and self._accepts_gzip():
            body = gzip.compress(body, 6, mtime=0)
            extra["Content-Encoding"] = "gzip"
        self._send(status, body, "application/json; charset=utf-8", extra)

    def _error(self, status, message, extra=None):
        self._send(status, message + "\n", "text/plain; charset=utf-8", extra)

    def send_error(self, code, message=None, explain=None):
        # the base class's HTML error page carries none of our headers; malformed requests end here
        self.close_connection = True
        # a request line that failed to parse leaves the version at HTTP/0.9, for which the base
        # class writes no status line; the answer is always an HTTP/1.1 response
        self.request_version = self.protocol_version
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

    def _skip_body(self):
        """Reads and drops a body sent with a GET or HEAD, so it is not taken for the next request.
        Returns False when a response (400 or 413) has been sent and the connection must close."""
        if self.headers.get("Transfer-Encoding") is not None:
            # a chunked body is not worth decoding for a method that takes none
            self.close_connection = True
            self._error(400, "Bad Request")
            return False
        lengths = self.headers.get_all("Content-Length", [])
        if not lengths:
            return True
        if len(set(v.strip() for v in lengths)) != 1 or not re.fullmatch(r"[0-9]{1,18}", lengths[0].strip()):
            self.close_connection = True
            self._error(400, "Bad Request")
            return False
        length = int(lengths[0])
        if length > MAX_GET_BODY:
            self.close_connection = True
            self._error(413, "Content Too Large")
            return False
        if length and len(self.rfile.read(length)) != length:
            self.close_connection = True
            return False
        return True

    def do_GET(self):
        if not self._skip_body():
            return
        target = self.path
        if not target.startswith("/") or target.startswith("//"):
            self.close_connection = True
            self._error(400, "Bad Request")
            return
        path, _, query = target.partition("?")
        if not self._local_is_loopback():
            # opted-in network socket: the metrics and nothing else, to those who hold a credential
            if path != "/metrics":
                self._error(403, "Forbidden")
            elif not self.server.app.remote.authorized(self.headers.get("Authorization")):
                self._error(401, "Unauthorized", {"WWW-Authenticate": self.server.app.remote.credentials.challenge()})
            else:
                self._metrics()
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
            gzipped = content_type.startswith(("text/", "image/svg")) and self._accepts_gzip()
            body = app.static_file(name, gzipped)
            if body is None:
                self._error(404, "Not Found")
            else:
                extra = {"Vary": "Accept-Encoding"}
                if gzipped:
                    extra["Content-Encoding"] = "gzip"
                self._send(200, body, content_type, extra, cache="no-cache")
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


def connection_cap():
    """MAX_CONNECTIONS, lowered so that they all fit in our descriptor limit with room to spare."""
    try:
        soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    except (OSError, ValueError):
        return MAX_CONNECTIONS
    if soft == resource.RLIM_INFINITY:
        return MAX_CONNECTIONS
    return max(8, min(MAX_CONNECTIONS, soft - RESERVED_DESCRIPTORS))


FORBIDDEN = (b"HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
             b"Content-Length: 10\r\nConnection: close\r\n\r\nForbidden\n")


def connection_is_remote(sock):
    """Whether a connection arrived on an address other than loopback (the network socket)."""
    try:
        return not is_loopback(sock.getsockname()[0])
    except OSError:
        return True


def remote_connection_cap(local_cap):
    """MAX_REMOTE_CONNECTIONS, lowered so that they fit in our descriptor limit beside the loopback
    connections."""
    try:
        soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    except (OSError, ValueError):
        return MAX_REMOTE_CONNECTIONS
    if soft == resource.RLIM_INFINITY:
        return MAX_REMOTE_CONNECTIONS
    return max(1, min(MAX_REMOTE_CONNECTIONS, soft - RESERVED_DESCRIPTORS - local_cap))


REFUSAL = (b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
           b"Content-Length: 20\r\nRetry-After: 1\r\nConnection: close\r\n\r\nService Unavailable\n")


class DashboardHTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # SO_REUSEADDR only skips TIME_WAIT after a restart; on Linux a port with a listener still fails
    allow_reuse_address = True
    request_queue_size = LISTEN_BACKLOG

    def __init__(self, address, app, family=socket.AF_INET, max_connections=None, max_remote_connections=None):
        self.address_family = family
        self.app = app
        self.max_connections = connection_cap() if max_connections is None else max_connections
        # clients from the network have a budget of their own beside it
        self.max_remote = (remote_connection_cap(self.max_connections) if max_remote_connections is None
                           else max_remote_connections)
        self.remote_connections = set()
        # open connection -> [waiting for a request head, since (monotonic)]
        self.connections = {}
        self.connections_lock = threading.Lock()
        self.accept_backoff = 0.0
        self.dropped = 0
        self.refused = 0
        super().__init__(address, DashboardHandler)

    def get_request(self):
        try:
            request = self.socket.accept()
        except OSError as e:
            if e.errno in (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM):
                # the pending connect stays queued and keeps the socket readable: without a pause
                # the accept loop would spin at full speed until a descriptor frees up
                if self.accept_backoff == 0.0:
                    log("cannot accept connections (%s); pausing" % os.strerror(e.errno))
                self.accept_backoff = min(max(self.accept_backoff * 2, 0.01), ACCEPT_BACKOFF_MAX)
                time.sleep(self.accept_backoff)
            raise
        self.accept_backoff = 0.0
        return request

    def verify_request(self, request, client_address):
        """Admits a connection within its class's cap (loopback or network): when full, the
        connection of that class that has waited longest without a complete request makes room;
        when none is waiting, the newcomer is refused. A network client from outside the allowed
        networks is turned away at once."""
        remote = connection_is_remote(request)
        if remote and not self.app.remote.allows(client_address[0]):
            try:
                request.send(FORBIDDEN, socket.MSG_DONTWAIT | socket.MSG_NOSIGNAL)
            except OSError:
                pass
            return False
        now = time.monotonic()
        victim = None
        with self.connections_lock:
            held = len(self.remote_connections)
            if remote and held >= self.max_remote or not remote and len(self.connections) - held >= self.max_connections:
                waiting = [(entry[1], conn) for conn, entry in self.connections.items()
                           if entry[0] and (conn in self.remote_connections) == remote
                           and (not remote or now - entry[1] >= REMOTE_DROP_AFTER)]
                if not waiting:
                    self.refused += 1
                    refuse = True
                else:
                    victim = min(waiting, key=lambda item: item[0])[1]
                    del self.connections[victim]
                    self.remote_connections.discard(victim)
                    self.dropped += 1
                    refuse = False
            else:
                refuse = False
            if not refuse:
                self.connections[request] = [True, now]
                if remote:
                    self.remote_connections.add(request)
        if victim is not None:
            try:
                victim.shutdown(socket.SHUT_RDWR)  # its thread sees the end and finishes
            except OSError:
                pass
        if refuse:
            try:
                request.send(REFUSAL, socket.MSG_DONTWAIT | socket.MSG_NOSIGNAL)
            except OSError:
                pass
            return False
        return True

    def connection_waiting(self, request):
        """Marks a connection as waiting for its next request; False when it was dropped."""
        with self.connections_lock:
            entry = self.connections.get(request)
            if entry is None:
                return False
            entry[0], entry[1] = True, time.monotonic()
            return True

    def connection_busy(self, request):
        with self.connections_lock:
            entry = self.connections.get(request)
            if entry is None:
                return False
            entry[0] = False
            return True

    def shutdown_request(self, request):
        with self.connections_lock:
            self.connections.pop(request, None)
            self.remote_connections.discard(request)
        super().shutdown_request(request)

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
        self.remote = access.RemoteAccess()

    def set_port(self, port, ipv6_loopback, bind=None):
        self.port = port
        hosts = {"127.0.0.1:%d" % port, "localhost:%d" % port}
        if ipv6_loopback:
            hosts.add("[::1]:%d" % port)
        # a loopback bind address (127.0.0.2) serves the page too: its own name is a right Host
        if bind and is_loopback(bind):
            hosts.add(("[%s]:%d" if ":" in bind else "%s:%d") % (bind.lower(), port))
        self.allowed_hosts = frozenset(hosts)

    def static_file(self, name, gzipped=False):
        """A static file's bytes (its gzip form when asked), read again only when it changed.
        The page names what the machine lacks on its root element, so that cards for things it
        does not have are never drawn and then removed."""
        path = os.path.join(STATIC_DIR, name)
        machine = ()
        if name == "index.html" and self.state is not None:
            machine = ("no-battery",) if not self.state.machine.get()["battery"] else ()
        key = (name, machine, gzipped)
        try:
            mtime = os.stat(path).st_mtime_ns
            cached = self.static_cache.get(key)
            if cached and cached[0] == mtime:
                return cached[1]
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            return None
        if machine:
            body = body.replace(b'<html lang="es">', b'<html lang="es" class="%s">' % " ".join(machine).encode(), 1)
        if gzipped:
            body = gzip.compress(body, 9, mtime=0)
        self.static_cache[key] = (mtime, body)
        return body

    def stats(self):
        view = self.state.view()
        snap = view["snapshot"]
        age = view["age"]
        history = self.history
        return {
            "live": snap is not None and age is not None and age <= STALE_AFTER,
            # before the first snapshot nothing has been measured: every figure is null
            "snapshot": snap if snap is not None else dict.fromkeys(SNAPSHOT_FIELDS),
            "received": snap is not None,
            "history": history.state if history is not None else "none",
            "historyFile": history_path(),
            "ageSeconds": None if age is None else round(age, 3),
            "updated": view["updated"],
            "network": {"rxBytesPerSec": round(view["rx"], 1), "txBytesPerSec": round(view["tx"], 1)},
            "loadAvg": parse_load_avg(snap["loadAvg"]) if snap else [],
            # the machine's counters and sensors over the agent's last pass (null from an agent
            # that sends none)
            "host": view["summary"] if snap is not None else None,
            "time": time.time(),
            "agent": view["agent"],
            "machine": self.state.machine.get(),
        }


# ---------------------------------------------------------------------------------------------
# port file

def port_file_path():
    return os.path.join(os.path.expanduser("~"), PORT_FILE_NAME)


# The rule the agent and the dashboard app read the port file by, too: the contents with ASCII
# blanks and line breaks removed from both ends are ASCII digits with an optional leading sign
# naming a port from 1 to 65535; anything else, or more than PORT_FILE_MAX bytes, or no regular
# file, names no port.
PORT_FILE_MAX = 64 * 1024
PORT_FILE_BLANKS = b" \t\n\r\v\f"


def parse_port_file(contents):
    if len(contents) > PORT_FILE_MAX:
        return None
    text = contents.strip(PORT_FILE_BLANKS)
    if not re.fullmatch(rb"[+-]?[0-9]+", text):
        return None
    negative, digits = text.startswith(b"-"), text.lstrip(b"+-")
    if negative or len(digits.lstrip(b"0")) > 5:
        return None
    port = int(digits)
    return port if 0 < port < 65536 else None


def read_port_file(path):
    try:
        # O_NONBLOCK: a FIFO in its place must not stall start-up waiting for a writer
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError:
        return None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_size > PORT_FILE_MAX:
            return None
        chunks, size = [], 0
        while size <= PORT_FILE_MAX:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        return parse_port_file(b"".join(chunks))
    except OSError:
        return None
    finally:
        os.close(fd)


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

class _SpanishHelp(argparse.HelpFormatter):
    def add_usage(self, usage, actions, groups, prefix=None):
        super().add_usage(usage, actions, groups, "uso: " if prefix is None else prefix)


class _SpanishParser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(2, "%s: error: %s\n" % (self.prog, message))


def parse_args(argv):
    parser = _SpanishParser(
        prog="server.py", add_help=False, formatter_class=_SpanishHelp,
        description="Servidor del panel de Zel Vora: la página, sus datos y /metrics en 127.0.0.1.")
    parser._optionals.title = "opciones"
    parser.add_argument("-h", "--help", action="help", help="muestra esta ayuda y termina")
    parser.add_argument("--version", action="version", version="server.py (Zel Vora) %s" % VERSION,
                        help="muestra la versión y termina")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, metavar="PUERTO",
                        help="puerto en el que escucha (%d; si está ocupado, otro libre)" % DEFAULT_PORT)
    parser.add_argument("--bind", metavar="DIRECCIÓN",
                        help="sirve también /metrics en esta dirección (la página y la API siguen en 127.0.0.1)")
    parser.add_argument("--snapshot", metavar="RUTA", help="el programa de instantáneas del agente")
    # where the machine's batteries and swap size are read (tests point them at fixtures)
    parser.add_argument("--sys-root", default="/sys", help=argparse.SUPPRESS)
    parser.add_argument("--proc-root", default="/proc", help=argparse.SUPPRESS)
    remote = parser.add_argument_group("desde la red (con --bind)")
    remote.add_argument("--allow", metavar="RED", action="append",
                        help="una red cuyos clientes pueden leer /metrics, p. ej. 192.168.1.0/24 (repetible; por "
                             "omisión: loopback, redes privadas y de enlace local)")
    remote.add_argument("--auth-file", metavar="RUTA",
                        help="credenciales que un cliente de la red debe enviar: líneas 'bearer HASH' o "
                             "'basic NOMBRE HASH'")
    remote.add_argument("--hash-secret", action="store_true",
                        help="lee un token o contraseña de la entrada estándar, escribe su HASH y termina")
    remote.add_argument("--tls-cert", metavar="RUTA", help="certificado (PEM) para TLS con los clientes de la red")
    remote.add_argument("--tls-key", metavar="RUTA", help="su clave privada (PEM)")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port debe estar entre 0 y 65535")
    if args.bind is not None:
        try:
            ipaddress.ip_address(args.bind)
        except ValueError:
            parser.error("--bind necesita una dirección IP, por ejemplo 0.0.0.0 o 192.168.1.10")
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
    app.set_port(actual, ipv6_loopback=bind in ("::", "::1"), bind=bind)
    return servers, actual


def running_server(port, announced):
    """The port of a Zel Vora server already serving this user: on the asked port, else on the one
    the port file announces; None when there is none."""
    if port and zel_vora_answers(port):
        return port
    if announced is not None and announced != port and zel_vora_answers(announced):
        return announced
    return None


def take_lifeline(environ=os.environ):
    """The lifeline the parent handed over (see LIFELINE_VARIABLE), or None. The variable is taken
    out of the environment and the descriptor kept from our own children: they get lifelines of
    their own."""
    value = environ.pop(LIFELINE_VARIABLE, None)
    if value is None or not re.fullmatch(r"[0-9]{1,9}", value):
        return None
    fd = int(value)
    try:
        if not stat.S_ISFIFO(os.fstat(fd).st_mode):
            return None
        os.set_inheritable(fd, False)
    except OSError:
        return None
    return fd


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if args.hash_secret:
        secret = sys.stdin.buffer.read().rstrip(b"\r\n")
        if not secret:
            log("--hash-secret: nothing on standard input")
            return 2
        print("%s" % access.hash_secret(secret), flush=True)
        return 0
    lifeline = take_lifeline()

    # the sockets first: a second server must not open the history the first one writes
    app = DashboardApp(None, None)
    try:
        app.remote = access.RemoteAccess.from_args(args.allow, args.auth_file, args.tls_cert, args.tls_key)
    except access.AccessError as e:
        log(str(e))
        return 2
    if args.bind and not is_loopback(args.bind):
        if app.remote.credentials is None:
            log("/metrics is served on %s to %s without credentials (see --auth-file)"
                % (args.bind, ", ".join(str(n) for n in app.remote.networks)))
    pf = port_file_path()
    try:
        servers, port = make_servers(app, args.port, args.bind)
    except OSError as e:
        log("cannot listen on port %d: %s" % (args.port, e))
        return 1
    announced = read_port_file(pf)
    # a server that did not get the port it was asked for (or asked for any port) would run beside
    # one that already serves: the launcher finds the first through the port file or on the
    # default port, so that one is looked for there
    if port != args.port or args.port == 0:
        other = running_server(args.port or DEFAULT_PORT, announced)
        if other is not None:
            for s in servers:
                s.server_close()
            print("Zel Vora ya está en marcha en http://127.0.0.1:%d" % other, flush=True)
            return 0

    history = HistoryStore(history_path())
    state = LiveState(history, NetSampler(), MachineFacts(args.sys_root, args.proc_root))
    app.state, app.history = state, history

    # announce the port unless the file names another Zel Vora server that is still running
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

    # a signal, or the end of the lifeline (the parent that started us is gone)
    watched = [wake_r] + ([lifeline] if lifeline is not None else [])
    while True:
        readable, _, _ = select.select(watched, [], [])
        if wake_r in readable and os.read(wake_r, 64):
            break
        if lifeline is not None and lifeline in readable:
            try:
                if not os.read(lifeline, 64):
                    break
            except OSError:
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
