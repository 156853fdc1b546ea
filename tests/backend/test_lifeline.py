"""The server ends with whoever started it: it stops when the lifeline its parent handed over
(ZELVORA_LIFELINE_FD, a pipe whose writing end only the parent holds) closes, and it hands its
snapshot stream a lifeline of its own, which closes however the server ends (SIGKILL included)."""

import json
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import zvtest
from zvtest import SERVER, port_file, read_text, wait_for

# A stream that notes what it was handed and waits on the lifeline, then notes its end.
RECORDING_STREAM = r"""#!/usr/bin/python3
import json, os, stat, sys
record = os.environ["RECORD"]
value = os.environ.get("ZELVORA_LIFELINE_FD")
seen = {"variable": value, "pid": os.getpid()}
if value is not None:
    seen["fifo"] = stat.S_ISFIFO(os.fstat(int(value)).st_mode)
with open(record + ".tmp", "w") as f:
    json.dump(seen, f)
os.replace(record + ".tmp", record)
sys.stdout.write('{"cpuPercent": 1}\n')
sys.stdout.flush()
if value is not None:
    while os.read(int(value), 64):
        pass
    with open(record + ".end", "w") as f:
        f.write("lifeline closed\n")
"""


def real_snapshot():
    build = os.environ.get("ZV_BUILD_DIR", "")
    path = os.path.join(build, "bin", "zelvora-snapshot")
    return path if build and os.access(path, os.X_OK) else None


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


class Server:
    """server.py started with a lifeline whose writing end the test holds."""

    def __init__(self, snapshot):
        self.life_r, self.life_w = os.pipe()
        env = dict(os.environ)
        env["ZELVORA_LIFELINE_FD"] = str(self.life_r)
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--port", str(zvtest.free_port()), "--snapshot", snapshot],
            stdout=subprocess.DEVNULL, stderr=self.errors, env=env, pass_fds=(self.life_r,))
        os.close(self.life_r)

    def cut(self):
        if self.life_w is not None:
            os.close(self.life_w)
            self.life_w = None

    def close(self):
        self.cut()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.errors.close()


class LifelineTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.record = os.path.join(self.dir.name, "stream.json")
        self.stream = os.path.join(self.dir.name, "stream.py")
        with open(self.stream, "w") as f:
            f.write(RECORDING_STREAM)
        os.chmod(self.stream, 0o755)
        os.environ["RECORD"] = self.record

    def tearDown(self):
        os.environ.pop("RECORD", None)
        self.dir.cleanup()

    def stream_record(self):
        text = read_text(self.record)
        return json.loads(text) if text else None

    def test_server_stops_when_its_lifeline_closes(self):
        server = Server(self.stream)
        try:
            self.assertTrue(wait_for(lambda: self.stream_record() is not None))
            self.assertTrue(wait_for(lambda: os.path.exists(port_file())))
            server.cut()
            # an orderly stop: exit status 0, its port file and its stream gone
            self.assertEqual(server.proc.wait(10), 0)
            self.assertFalse(os.path.exists(port_file()))
            self.assertTrue(wait_for(lambda: gone(self.stream_record()["pid"])))
        finally:
            server.close()

    def test_stream_gets_a_lifeline_that_ends_with_a_killed_server(self):
        server = Server(self.stream)
        try:
            self.assertTrue(wait_for(lambda: self.stream_record() is not None))
            seen = self.stream_record()
            self.assertTrue(seen["fifo"], seen)
            server.proc.kill()
            server.proc.wait()
            # nothing told the stream; only its lifeline closed
            self.assertTrue(wait_for(lambda: read_text(self.record + ".end") == "lifeline closed\n"), seen)
        finally:
            server.close()

    @unittest.skipUnless(real_snapshot(), "zelvora-snapshot is not built")
    def test_real_stream_ends_with_a_killed_server(self):
        server = Server(real_snapshot())
        try:
            streams = []
            self.assertTrue(wait_for(lambda: streams.extend(children(server.proc.pid)) or streams, 20.0))
            stream = streams[0]
            server.proc.kill()
            server.proc.wait()
            started = time.monotonic()
            self.assertTrue(wait_for(lambda: gone(stream), 10.0), "zelvora-snapshot outlived its server")
            print("stream gone %.0f ms after the server was killed" % ((time.monotonic() - started) * 1000))
        finally:
            server.close()

    def test_sigterm_stops_the_server_and_its_stream(self):
        server = Server(self.stream)
        try:
            self.assertTrue(wait_for(lambda: self.stream_record() is not None))
            pid = self.stream_record()["pid"]
            started = time.monotonic()
            server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(server.proc.wait(10), 0)
            print("server ended %.0f ms after SIGTERM" % ((time.monotonic() - started) * 1000))
            # it waited for its stream (which ends on SIGTERM) before it ended
            self.assertTrue(gone(pid))
        finally:
            server.close()

    def test_lifeline_variable_naming_no_pipe_is_ignored(self):
        module = zvtest.load_server_module()
        with open(os.devnull) as null:
            for value in ("", "x", "-1", "99999", str(null.fileno())):
                with self.subTest(value=value):
                    env = {"ZELVORA_LIFELINE_FD": value}
                    self.assertIsNone(module.take_lifeline(env))
                    self.assertNotIn("ZELVORA_LIFELINE_FD", env)
        r, w = os.pipe()
        try:
            env = {"ZELVORA_LIFELINE_FD": str(r)}
            self.assertEqual(module.take_lifeline(env), r)
            self.assertFalse(os.get_inheritable(r))
        finally:
            os.close(r)
            os.close(w)


if __name__ == "__main__":
    unittest.main()
