"""~/.zel-vora.port: written atomically with the port really used, removed at exit only while it
still names this server."""

import json
import os
import signal
import socket
import threading
import unittest

import zvtest
from zvtest import ServerProcess, port_file, read_text


def occupied_port():
    """A listening socket on a loopback port, as another program would hold it."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s, s.getsockname()[1]


class PortFileTest(unittest.TestCase):
    def setUp(self):
        for leftover in (port_file(), os.path.join(zvtest.home(), "witness")):
            if os.path.lexists(leftover):
                os.unlink(leftover)

    def leftovers(self):
        return [n for n in os.listdir(zvtest.home()) if n.startswith(".zel-vora.port") and n != ".zel-vora.port"]

    def test_taken_port_moves_to_a_free_one_and_announces_it(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.setUp()
                holder, taken = occupied_port()
                # a hard link shows whether the file was rewritten in place or replaced by a rename
                with open(port_file(), "w") as f:
                    f.write("1111\n")
                witness = os.path.join(zvtest.home(), "witness")
                os.link(port_file(), witness)
                try:
                    s = ServerProcess(port=taken).start()
                    try:
                        self.assertNotEqual(s.port, taken)
                        self.assertEqual(s.get("/api/health").json()["port"], s.port)
                        self.assertEqual(read_text(port_file()), "%d\n" % s.port)
                        self.assertEqual(read_text(witness), "1111\n")
                        self.assertEqual(self.leftovers(), [])
                    finally:
                        self.assertEqual(s.stop(sig), 0)
                    self.assertFalse(os.path.exists(port_file()))
                finally:
                    holder.close()

    def test_file_naming_another_port_at_exit_is_kept(self):
        holder, taken = occupied_port()
        try:
            s = ServerProcess(port=taken).start()
            try:
                # meanwhile another server announced itself
                with open(port_file(), "w") as f:
                    f.write("4321\n")
            finally:
                s.stop()
            self.assertEqual(read_text(port_file()), "4321\n")
        finally:
            holder.close()

    def test_free_port_replaces_a_stale_announcement(self):
        stale = zvtest.free_port()  # nobody listens there
        for content in ("%d\n" % stale, "garbage", "", "  99999 "):
            with self.subTest(content=content):
                with open(port_file(), "w") as f:
                    f.write(content)
                with ServerProcess() as s:
                    self.assertEqual(s.port, s.asked_port)
                    self.assertEqual(read_text(port_file()), "%d\n" % s.port)
                self.assertFalse(os.path.exists(port_file()))

    def test_a_running_server_keeps_its_announcement(self):
        holder, taken = occupied_port()
        try:
            with ServerProcess(port=taken) as first:
                with ServerProcess() as second:
                    self.assertEqual(second.port, second.asked_port)
                    self.assertEqual(read_text(port_file()), "%d\n" % first.port)
                self.assertEqual(read_text(port_file()), "%d\n" % first.port)
            self.assertFalse(os.path.exists(port_file()))
        finally:
            holder.close()

    def test_any_port_finds_the_running_server_instead_of_hiding_beside_it(self):
        # --port 0 asks for any port: a server already announced (or on the default port, where
        # the launcher looks next) is the one to use, not a second one nobody can find
        holder, taken = occupied_port()
        try:
            with ServerProcess(port=taken) as first:
                second = zvtest.subprocess.run(
                    [zvtest.sys.executable, zvtest.SERVER, "--port", "0", "--snapshot", zvtest.FAKE_SNAPSHOT],
                    capture_output=True, timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertIn(b"ya est\xc3\xa1 en marcha en http://127.0.0.1:%d" % first.port, second.stdout)
                self.assertNotIn(b"sirviendo", second.stdout)
                self.assertEqual(read_text(port_file()), "%d\n" % first.port)
                self.assertEqual(first.get("/api/health").status, 200)
        finally:
            holder.close()
        # with nobody running, --port 0 serves on a free port and announces it
        with ServerProcess(port=0) as alone:
            self.assertNotEqual(alone.port, 0)
            self.assertEqual(read_text(port_file()), "%d\n" % alone.port)

    def test_unwritable_home_does_not_stop_the_server(self):
        os.makedirs(port_file())  # a folder where the file should be: the rename fails
        try:
            holder, taken = occupied_port()
            try:
                with ServerProcess(port=taken) as s:
                    self.assertEqual(s.get("/api/health").status, 200)
                self.assertTrue(os.path.isdir(port_file()))
                self.assertEqual(self.leftovers(), [])
            finally:
                holder.close()
        finally:
            os.rmdir(port_file())


def port_file_cases():
    """The table every reader of the port file is tested against (the agent's and the app's too)."""
    source = os.environ.get("ZV_SOURCE_DIR", os.path.join(zvtest.HERE, "..", ".."))
    with open(os.path.join(source, "tests", "data", "port-file-cases.json"), encoding="utf-8") as f:
        for case in json.load(f)["cases"]:
            contents = bytes.fromhex(case["hex"]) if "hex" in case else case["text"].encode("utf-8")
            yield case["name"], contents + b" " * case.get("padBlanks", 0), case["port"]


class PortFileReaderTest(unittest.TestCase):
    server = zvtest.load_server_module()

    def test_contents_table(self):
        path = os.path.join(zvtest.home(), "table.port")
        for name, contents, port in port_file_cases():
            with self.subTest(name):
                self.assertEqual(self.server.parse_port_file(contents), port)
                with open(path, "wb") as f:
                    f.write(contents)
                self.assertEqual(self.server.read_port_file(path), port)
        os.unlink(path)

    def test_fifo_folder_and_device_name_no_port_without_blocking(self):
        fifo = os.path.join(zvtest.home(), "fifo.port")
        os.mkfifo(fifo)
        try:
            result = []
            reader = threading.Thread(target=lambda: result.append(self.server.read_port_file(fifo)), daemon=True)
            reader.start()
            reader.join(5.0)
            if reader.is_alive():
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))  # let it go
                self.fail("reading a FIFO port file blocked")
            self.assertEqual(result, [None])
        finally:
            os.unlink(fifo)
        self.assertIsNone(self.server.read_port_file(zvtest.home()))
        self.assertIsNone(self.server.read_port_file("/dev/zero"))

    def test_the_server_starts_whatever_the_file_holds(self):
        # a FIFO once hung start-up, "²" made every start fail
        for kind in ("fifo", "superscript", "arabic"):
            with self.subTest(kind):
                PortFileTest.setUp(self)
                if kind == "fifo":
                    os.mkfifo(port_file())
                else:
                    with open(port_file(), "w", encoding="utf-8") as f:
                        f.write("\u00b2" if kind == "superscript" else "\u0661\u0662\u0663")
                with ServerProcess() as s:
                    self.assertEqual(s.get("/api/health").status, 200)
                if os.path.lexists(port_file()) and not os.path.isfile(port_file()):
                    os.unlink(port_file())


if __name__ == "__main__":
    unittest.main()
