"""History in SQLite: 15 s buckets, 7-day retention, downsampling, restarts, a damaged file."""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

import zvtest
from zvtest import ServerProcess

server = zvtest.load_server_module()

DAY = 24 * 3600


class Clock:
    def __init__(self, now):
        self.now = float(now)

    def __call__(self):
        return self.now


def values(cpu, ram=50.0):
    return {"cpu": cpu, "ram": ram, "swap": 1.0, "disk": 40.0, "rx": 100.0, "tx": 10.0, "battery": 90.0}


class HistoryStoreTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "state", "zel-vora", "history.sqlite3")
        # a bucket boundary, so the arithmetic below is easy to follow
        self.clock = Clock(1_800_000_000 - 1_800_000_000 % 3600)

    def store(self):
        s = server.HistoryStore(self.path, clock=self.clock)
        self.addCleanup(s.close)
        return s

    def rows(self):
        with sqlite3.connect(self.path) as db:
            return db.execute("SELECT bucket, cpu FROM samples ORDER BY bucket").fetchall()

    def test_one_averaged_row_per_bucket(self):
        s = self.store()
        t0 = self.clock.now
        for offset, cpu in ((0, 10), (3, 20), (6, 30), (15, 80), (18, 100), (31, 5)):
            self.clock.now = t0 + offset
            s.add(values(cpu), t0 + offset)
        s.flush()
        b0 = int(t0 // 15)
        self.assertEqual(self.rows(), [(b0, 20.0), (b0 + 1, 90.0), (b0 + 2, 5.0)])

    def test_rows_older_than_seven_days_are_pruned(self):
        s = self.store()
        now = self.clock.now
        for age in (8 * DAY, 7 * DAY + 60, 7 * DAY - 3600, DAY, 60):
            s.add(values(age / DAY), now - age)
        s.flush()
        self.assertEqual(len(self.rows()), 5)
        # pruning runs when the store opens and then every few minutes while samples arrive
        self.clock.now = now + server.PRUNE_EVERY
        s.add(values(1), self.clock.now)
        s.flush()
        kept = [b for b, _ in self.rows()]
        self.assertTrue(all(b * 15 >= self.clock.now - 7 * DAY - 15 for b in kept), kept)
        self.assertEqual(len(kept), 4)  # 7 d - 1 h, 1 d, 60 s and the new one

    def test_history_survives_reopening(self):
        s = self.store()
        s.add(values(42), self.clock.now - 30)
        s.add(values(43), self.clock.now)  # still pending in memory
        s.close()
        again = self.store()
        points = again.series("1h")["points"]
        self.assertEqual([p["cpu"] for p in points], [42.0, 43.0])

    def test_reopened_bucket_is_updated_not_duplicated(self):
        s = self.store()
        s.add(values(10), self.clock.now)
        s.close()
        again = self.store()
        again.add(values(30), self.clock.now + 1)
        again.flush()
        self.assertEqual(self.rows(), [(int(self.clock.now // 15), 30.0)])

    def test_ranges_downsample_to_their_step(self):
        s = self.store()
        start = self.clock.now - 2 * 3600
        for i in range(2 * 3600 // 15):
            s.add(values(i % 100, ram=25.0), start + i * 15)
        s.flush()
        table = [("1h", 15, 240), ("24h", 240, 30), ("7d", 1800, 4)]
        for name, step, count in table:
            with self.subTest(range=name):
                series = s.series(name)
                self.assertEqual(series["step"], step)
                pts = series["points"]
                self.assertAlmostEqual(len(pts), count, delta=1)
                self.assertTrue(all(p["t"] % step == 0 for p in pts))
                self.assertTrue(all(b["t"] - a["t"] == step for a, b in zip(pts, pts[1:])))
                self.assertTrue(all(p["ram"] == 25.0 for p in pts))
                self.assertTrue(all(p["t"] >= series["from"] - step for p in pts))

    def test_database_uses_write_ahead_logging(self):
        self.store().flush()
        with sqlite3.connect(self.path) as db:
            self.assertEqual(db.execute("PRAGMA journal_mode").fetchone()[0], "wal")

    def test_damaged_file_is_set_aside_and_a_new_history_starts(self):
        os.makedirs(os.path.dirname(self.path))
        with open(self.path, "wb") as f:
            f.write(b"this is not a database file" * 100)
        s = self.store()
        s.add(values(7), self.clock.now)
        s.flush()
        self.assertEqual(len(self.rows()), 1)
        aside = [n for n in os.listdir(os.path.dirname(self.path)) if ".damaged-" in n]
        self.assertEqual(len(aside), 1)

    def fill(self, buckets):
        """A history of this many buckets, written and closed as the server leaves it."""
        s = server.HistoryStore(self.path, clock=self.clock)
        for i in range(buckets):
            s.add(values(i % 100), self.clock.now - (buckets - i) * server.BUCKET_SECONDS)
        s.close()

    def test_partly_damaged_file_is_found_at_open_and_set_aside(self):
        self.fill(20000)
        # garbage over a few pages in the middle: the header and a row count may still read fine
        size = os.path.getsize(self.path)
        with open(self.path, "r+b") as f:
            f.seek(size // 2 - (size // 2) % 4096)
            f.write(os.urandom(3 * 4096))
        s = self.store()
        self.assertEqual(s.state, "ok")
        aside = [n for n in os.listdir(os.path.dirname(self.path)) if ".damaged-" in n and n[-1].isdigit()]
        self.assertEqual(len(aside), 1)
        s.add(values(7), self.clock.now)
        s.flush()
        for range_name in server.HISTORY_RANGES:
            self.assertEqual([p["cpu"] for p in s.series(range_name)["points"]], [7.0])

    def test_missing_figures_are_kept_as_missing(self):
        s = self.store()
        s.add({"cpu": 10.0, "ram": None, "battery": None}, self.clock.now)
        s.add({"cpu": 20.0, "ram": 40.0, "battery": None}, self.clock.now + 1)
        s.flush()
        point = s.series("1h")["points"][0]
        self.assertEqual((point["cpu"], point["ram"], point["battery"]), (15.0, 40.0, None))

    def test_history_written_with_required_columns_takes_missing_figures(self):
        os.makedirs(os.path.dirname(self.path))
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE samples (bucket INTEGER PRIMARY KEY, cpu REAL NOT NULL, ram REAL NOT NULL,"
                       " swap REAL NOT NULL, disk REAL NOT NULL, rx REAL NOT NULL, tx REAL NOT NULL,"
                       " battery REAL NOT NULL)")
            db.execute("INSERT INTO samples VALUES (?, 1, 2, 3, 4, 5, 6, 7)",
                       (int(self.clock.now // server.BUCKET_SECONDS) - 1,))
        db.close()
        s = self.store()
        s.add({"cpu": 9.0, "battery": None}, self.clock.now)
        s.flush()
        self.assertEqual([(p["cpu"], p["battery"]) for p in s.series("1h")["points"]], [(1.0, 7.0), (9.0, None)])

    def test_unwritable_folder_keeps_history_in_memory(self):
        blocker = os.path.join(self.tmp.name, "file")
        with open(blocker, "w") as f:
            f.write("x")
        s = server.HistoryStore(os.path.join(blocker, "zel-vora", "history.sqlite3"), clock=self.clock)
        self.addCleanup(s.close)
        s.add(values(5), self.clock.now)
        s.flush()
        self.assertEqual([p["cpu"] for p in s.series("1h")["points"]], [5.0])

    def test_location_follows_xdg_state_home(self):
        saved = os.environ.get("XDG_STATE_HOME")
        self.addCleanup(lambda: os.environ.__setitem__("XDG_STATE_HOME", saved) if saved is not None
                        else os.environ.pop("XDG_STATE_HOME", None))
        home = os.path.expanduser("~")
        for value, expected in (("/srv/state", "/srv/state/zel-vora/history.sqlite3"),
                                ("", home + "/.local/state/zel-vora/history.sqlite3"),
                                ("relative/dir", home + "/.local/state/zel-vora/history.sqlite3")):
            with self.subTest(XDG_STATE_HOME=value):
                os.environ["XDG_STATE_HOME"] = value
                self.assertEqual(server.history_path(), expected)


# Steps of a HistoryStore run in a child process (as another user, or in a namespace of its own):
# argv[1] is the server script, argv[2] the folder; prints the store's state after each step.
HISTORY_STEPS = r"""
import importlib.util, json, os, sys
spec = importlib.util.spec_from_file_location("zv_server", sys.argv[1])
server = importlib.util.module_from_spec(spec)
spec.loader.exec_module(server)
folder = sys.argv[2]
path = os.path.join(folder, "zel-vora", "history.sqlite3")
now = [1_800_000_000.0]
store = server.HistoryStore(path, clock=lambda: now[0])
states = []

def bucket(cpu):
    store.add({"cpu": cpu}, now[0])
    now[0] += server.BUCKET_SECONDS
    store.add({"cpu": cpu}, now[0])  # the next bucket begins: the last one is written
    states.append(store.state)

def fill():
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
    for size in (65536, 4096, 512, 1):
        try:
            while True:
                os.write(fd, b"x" * size)
        except OSError:
            pass
    os.close(fd)

def rows():
    import sqlite3
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        return db.execute("SELECT count(*) FROM samples").fetchone()[0]

exec(sys.argv[3])
store.close()
print(json.dumps({"states": states, "rows": rows()}))
"""


def run_steps(prefix, folder, steps):
    """Runs HISTORY_STEPS with steps under prefix (a command that wraps the interpreter)."""
    script = os.path.join(folder, "server.py")
    shutil.copy(zvtest.SERVER, script)
    done = subprocess.run(prefix + [sys.executable, "-c", HISTORY_STEPS, script, folder, steps],
                          capture_output=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("steps failed: %s" % done.stderr.decode(errors="replace"))
    return json.loads(done.stdout.decode().strip().splitlines()[-1]), done.stderr.decode(errors="replace")


class HistoryFollowsItsFileTest(unittest.TestCase):
    """The file deleted, made read-only or its disk full while the server runs."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "zel-vora", "history.sqlite3")
        self.clock = Clock(1_800_000_000)

    def test_deleted_file_is_started_again_and_takes_the_next_rows(self):
        s = server.HistoryStore(self.path, clock=self.clock)
        self.addCleanup(s.close)
        for i in range(3):
            s.add(values(10 + i), self.clock.now)
            self.clock.now += server.BUCKET_SECONDS
        s.flush()
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(self.path + suffix):
                os.unlink(self.path + suffix)
        for i in range(2):
            s.add(values(50 + i), self.clock.now)
            self.clock.now += server.BUCKET_SECONDS
        s.flush()
        self.assertTrue(os.path.exists(self.path))
        self.assertEqual(s.state, "ok")
        with sqlite3.connect(self.path) as db:
            self.assertEqual([r[0] for r in db.execute("SELECT cpu FROM samples ORDER BY bucket")], [50.0, 51.0])
        self.assertEqual([p["cpu"] for p in s.series("1h")["points"]], [50.0, 51.0])

    def test_a_file_that_cannot_be_written_is_reported_read_only(self):
        folder = self.tmp.name
        prefix = []
        if os.geteuid() == 0:
            # root writes a 0444 file all the same: the store runs as nobody, as a user would
            if not shutil.which("setpriv"):
                self.skipTest("setpriv is missing")
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            os.chmod(folder, 0o755)
            os.makedirs(os.path.join(folder, "zel-vora"))
            for d in (folder, os.path.join(folder, "zel-vora")):
                os.chown(d, 65534, 65534)
        steps = """
bucket(10)
store.close()
os.chmod(path, 0o444)
store = server.HistoryStore(path, clock=lambda: now[0])
states.append(store.state)
bucket(20)
# the user makes it writable again, with the companions SQLite made in its likeness
for name in os.listdir(os.path.dirname(path)):
    os.chmod(os.path.join(os.path.dirname(path), name), 0o644)
bucket(30)
"""
        result, errors = run_steps(prefix, folder, steps)
        # written; reopened read-only; a bucket waits; writable again: the waiting one goes in too
        self.assertEqual(result["states"], ["ok", "read-only", "read-only", "ok"], errors)
        # four buckets in all (each step ends one and begins the next, written at close)
        self.assertEqual(result["rows"], 4, errors)

    def test_a_full_disk_makes_it_read_only_until_space_returns(self):
        if not shutil.which("unshare"):
            self.skipTest("unshare is missing")
        folder = self.tmp.name
        # a small file system of the store's own: a tmpfs in a private mount namespace
        prefix = ["unshare", "-rm", "sh", "-c", 'mount -t tmpfs -o size=512k tmpfs "$0" && exec "$@"', folder]
        probe = subprocess.run(prefix + ["true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private tmpfs here: %s" % probe.stderr.decode(errors="replace").strip())
        steps = """
shutil = __import__("shutil")
shutil.copy(sys.argv[1], os.path.join(folder, "server-copy.py"))
bucket(10)
bucket(11)
fill()
bucket(20)
bucket(21)
os.unlink(os.path.join(folder, "filler"))
bucket(30)
bucket(31)
"""
        # the copy of the script lives outside the tmpfs, which hides the folder's own files
        script_dir = tempfile.TemporaryDirectory()
        self.addCleanup(script_dir.cleanup)
        script = os.path.join(script_dir.name, "server.py")
        shutil.copy(zvtest.SERVER, script)
        done = subprocess.run(prefix + [sys.executable, "-c", HISTORY_STEPS, script, folder, steps],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        result = json.loads(done.stdout.decode().strip().splitlines()[-1])
        errors = done.stderr.decode(errors="replace")
        self.assertEqual(result["states"][:2], ["ok", "ok"], errors)
        self.assertEqual(result["states"][2:4], ["read-only", "read-only"], errors)
        self.assertEqual(result["states"][4:], ["ok", "ok"], errors)
        # nothing lost: the rows of the full disk went in once space returned (the seventh is the
        # bucket under way, written at close)
        self.assertEqual(result["rows"], 7, errors)
        self.assertIn("disk is full", errors)


class ServerHistoryTest(unittest.TestCase):
    def test_old_rows_are_pruned_at_start_and_history_survives_a_restart(self):
        path = server.history_path()
        now = time.time()
        seed = server.HistoryStore(path)
        seed.add(values(11), now - 8 * DAY)
        seed.add(values(22), now - 2 * DAY)
        seed.close()

        with ServerProcess() as s:
            s.stats_when(lambda st: st["live"])
            week = s.get("/api/history?range=7d").json()["points"]
            older = [p["cpu"] for p in week if p["t"] < now - 3600]
            self.assertEqual(older, [22.0])
        # the samples of the running bucket were written at exit and are there after a restart
        with ServerProcess() as s:
            hour = s.get("/api/history?range=1h").json()["points"]
            self.assertGreaterEqual(len(hour), 1)
            self.assertAlmostEqual(hour[-1]["cpu"], 12.34, places=2)
            self.assertAlmostEqual(hour[-1]["ram"], 9.44 / 16 * 100, places=2)
        with sqlite3.connect(path) as db:
            oldest = db.execute("SELECT min(bucket) FROM samples").fetchone()[0]
        self.assertGreater(oldest * 15, now - 7 * DAY)


class ReadOnlyHistoryTest(unittest.TestCase):
    """A healthy history on a read-only file system is shown as it is, never set aside."""

    def test_read_only_history_is_served_and_reported(self):
        if not shutil.which("unshare"):
            self.skipTest("unshare is missing")
        state = os.environ.get("XDG_STATE_HOME") or os.path.join(zvtest.home(), ".local", "state")
        folder = os.path.join(state, "zel-vora")
        path = os.path.join(folder, "history.sqlite3")
        os.makedirs(folder, exist_ok=True)
        now = time.time()
        store = server.HistoryStore(path)
        for i in range(40):
            store.add(values(30.0), now - 600 + i * server.BUCKET_SECONDS)
        store.close()
        before = sorted(os.listdir(folder))
        with open(path, "rb") as f:
            contents = f.read()

        # the folder read-only for the server alone: a private mount namespace with a read-only bind
        wrapper = ["unshare", "-rm", "sh", "-c",
                   'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$@"', folder]
        probe = subprocess.run(wrapper + ["true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here: %s" % probe.stderr.decode(errors="replace").strip())
        s = ServerProcess()
        s.cmd = wrapper + s.cmd
        with s:
            stats = s.stats_when(lambda st: st["live"])
            self.assertTrue(stats["live"])
            self.assertEqual(stats["history"], "read-only")
            points = s.get("/api/history?range=1h").json()["points"]
            self.assertGreater(len(points), 0)
            self.assertEqual({p["cpu"] for p in points}, {30.0})
            self.assertIn("read-only", s.stderr_text())
        self.assertEqual(sorted(os.listdir(folder)), before)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), contents)


if __name__ == "__main__":
    unittest.main()
