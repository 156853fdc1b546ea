"""What the server learns about the machine itself (a battery, the swap size) and what follows
from it, and how it hands its answers out: gzip for clients that take it."""

import gzip
import json
import os
import shutil
import tempfile
import time
import unittest

import zvtest
from zvtest import ServerProcess

server = zvtest.load_server_module()


class BatteryTest(unittest.TestCase):
    def supply(self, root, name, **attributes):
        folder = os.path.join(root, "class", "power_supply", name)
        os.makedirs(folder)
        for key, value in attributes.items():
            with open(os.path.join(folder, key), "w") as f:
                f.write(str(value) + "\n")

    def test_which_supplies_count_as_a_battery(self):
        table = [
            ("no power supplies at all", [], False),
            ("mains only", [("AC", {"type": "Mains", "online": 1})], False),
            ("a laptop battery", [("BAT0", {"type": "Battery", "present": 1, "capacity": 64})], True),
            ("a battery with energy counters only", [("BAT1", {"type": "Battery", "energy_now": 10, "energy_full": 40})], True),
            ("charge counters against the design size", [("BAT0", {"type": "Battery", "charge_now": 5, "charge_full_design": 50})], True),
            ("a mouse's battery", [("hidpp_battery_0", {"type": "Battery", "scope": "Device", "capacity": 90})], False),
            ("an empty battery bay", [("BAT0", {"type": "Battery", "present": 0, "capacity": 0})], False),
            ("a battery that tells no charge", [("BAT0", {"type": "Battery", "status": "Unknown"})], False),
            ("a counter with a zero full value", [("BAT0", {"type": "Battery", "energy_now": 1, "energy_full": 0})], False),
        ]
        for name, supplies, expected in table:
            with self.subTest(name):
                root = tempfile.mkdtemp(prefix="zv-sys-")
                self.addCleanup(shutil.rmtree, root, True)
                os.makedirs(os.path.join(root, "class", "power_supply"))
                for supply, attributes in supplies:
                    self.supply(root, supply, **attributes)
                self.assertIs(server.battery_present(root), expected)

    def test_swap_total(self):
        root = tempfile.mkdtemp(prefix="zv-proc-")
        self.addCleanup(shutil.rmtree, root, True)
        self.assertIsNone(server.swap_total_gb(root))
        for text, expected in (("SwapTotal:       2097152 kB\n", 2.0), ("SwapTotal:             0 kB\n", 0.0),
                               ("SwapTotal: lots\n", None), ("MemTotal: 100 kB\n", None)):
            with self.subTest(text=text):
                with open(os.path.join(root, "meminfo"), "w") as f:
                    f.write("MemTotal:       16384000 kB\n" + text)
                self.assertEqual(server.swap_total_gb(root), expected)

    def test_no_battery_no_battery_series(self):
        root = zvtest.machine(battery=False)
        self.addCleanup(shutil.rmtree, root, True)
        facts = server.MachineFacts(os.path.join(root, "sys"), os.path.join(root, "proc"))
        history = server.HistoryStore(":memory:")
        self.addCleanup(history.close)
        state = server.LiveState(history, server.NetSampler("/nonexistent"), facts)
        line = json.dumps({"cpuPercent": 10, "ramUsedGB": 4, "ramTotalGB": 8, "batteryPct": 100,
                           "batteryState": "AC / Completa"})
        now = time.time()
        self.assertTrue(state.accept_line(line))
        history.flush()
        points = history.series("1h")["points"]
        self.assertEqual(len(points), 1)
        self.assertEqual(points[0]["cpu"], 10.0)
        self.assertIsNone(points[0]["battery"])
        self.assertIsNone(state.view()["snapshot"]["batteryPct"])
        self.assertLessEqual(abs(points[0]["t"] - now), 30)


class AgentProgramTest(unittest.TestCase):
    def test_how_the_program_ended_in_the_pages_words(self):
        table = [
            (3, "", "terminó con el código 3"),
            (1, "first\nzelvora-snapshot: no /proc\n\n", "terminó con el código 1: zelvora-snapshot: no /proc"),
            (0, "  \n", "terminó con el código 0"),
            (-9, "", "terminó por la señal SIGKILL"),
            (-200, "", "terminó por la señal 200"),
            (None, "", "terminó"),
        ]
        for status, errors, expected in table:
            with self.subTest(status=status, errors=errors):
                self.assertEqual(server.describe_exit(status, errors), expected)
        self.assertEqual(len(server.describe_exit(1, "x" * 10000)), len("terminó con el código 1: ") + server.MAX_TEXT)

    def test_missing_program_is_reported(self):
        state = server.LiveState(None, server.NetSampler("/nonexistent"))
        reader = server.StreamReader(state, find_program=lambda: None)
        reader.start()
        self.addCleanup(reader.stop)
        self.assertTrue(zvtest.wait_for(lambda: state.view()["agent"]["state"] == "missing", 5))


class CompressionTest(unittest.TestCase):
    def test_gzip_where_the_client_takes_it(self):
        root = zvtest.machine()
        self.addCleanup(shutil.rmtree, root, True)
        with ServerProcess(args=zvtest.machine_args(root)) as s:
            s.stats_when(lambda st: st["live"])
            for path in ("/", "/app.js", "/style.css", "/api/stats"):
                plain = s.get(path)
                with self.subTest(path=path, accept="none"):
                    self.assertEqual(plain.status, 200)
                    self.assertIsNone(plain.header("Content-Encoding"))
                    self.assertEqual(plain.header("Vary"), "Accept-Encoding")
                for accept in ("gzip, deflate, br", "br;q=1.0, gzip;q=0.8", "*"):
                    with self.subTest(path=path, accept=accept):
                        packed = s.get(path, headers={"Accept-Encoding": accept})
                        self.assertEqual(packed.header("Content-Encoding"), "gzip")
                        self.assertEqual(int(packed.header("Content-Length")), len(packed.body))
                        body = gzip.decompress(packed.body)
                        if path != "/api/stats":  # the figures move between two requests
                            self.assertEqual(body, plain.body)
                            self.assertLess(len(packed.body), len(plain.body) * 0.6)
                        else:
                            self.assertIn("snapshot", json.loads(body))
                with self.subTest(path=path, accept="gzip;q=0"):
                    self.assertIsNone(s.get(path, headers={"Accept-Encoding": "gzip;q=0, br"}).header("Content-Encoding"))
            head = s.get("/app.js", method="HEAD", headers={"Accept-Encoding": "gzip"})
            self.assertEqual(head.body, b"")
            self.assertEqual(head.header("Content-Encoding"), "gzip")
            # the page names what the machine lacks before any script runs
            self.assertIn(b'<html lang="es">', s.get("/").body)

    def test_page_without_a_battery_says_so_from_the_start(self):
        root = zvtest.machine(battery=False)
        self.addCleanup(shutil.rmtree, root, True)
        with ServerProcess(args=zvtest.machine_args(root)) as s:
            self.assertIn(b'<html lang="es" class="no-battery">', s.get("/").body)


if __name__ == "__main__":
    unittest.main()
