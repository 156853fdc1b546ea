"""~/.zel-vora.port: written atomically with the port really used, removed at exit only while it
still names this server."""

import os
import signal
import socket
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


if __name__ == "__main__":
    unittest.main()
