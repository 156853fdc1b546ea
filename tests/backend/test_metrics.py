"""/metrics read back by a strict checker of the Prometheus text exposition format 0.0.4, and the
network throughput the server measures itself."""

import json
import math
import os
import re
import shutil
import tempfile
import unittest

import zvtest
from zvtest import ServerProcess

server = zvtest.load_server_module()

METRIC_NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*\Z")
LABEL_NAME = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*\Z")
TYPES = {"counter", "gauge", "histogram", "summary", "untyped"}
SUFFIXES = ("_bucket", "_sum", "_count")


class ExpositionError(AssertionError):
    pass


def _unescape(text, allowed, where):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in allowed:
                raise ExpositionError("bad escape in %s: %r" % (where, text))
            out.append(allowed[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _parse_labels(text, line):
    """Parses 'a="x",b="y"' from the start of text; returns (labels, rest after '}')."""
    labels, i = {}, 0
    while True:
        if text[i:i + 1] == "}":
            return labels, text[i + 1:]
        m = re.match(r"[a-zA-Z_][a-zA-Z0-9_]*", text[i:])
        if not m:
            raise ExpositionError("bad label name: %r" % line)
        name = m.group(0)
        if name.startswith("__"):
            raise ExpositionError("reserved label name: %r" % line)
        if name in labels:
            raise ExpositionError("duplicate label %s: %r" % (name, line))
        i += len(name)
        if text[i:i + 2] != '="':
            raise ExpositionError("label without quoted value: %r" % line)
        i += 2
        j = i
        while j < len(text) and text[j] != '"':
            if text[j] == "\\":
                j += 1
            elif text[j] == "\n":
                raise ExpositionError("raw newline in label value")
            j += 1
        if j >= len(text):
            raise ExpositionError("unterminated label value: %r" % line)
        labels[name] = _unescape(text[i:j], {"\\": "\\", '"': '"', "n": "\n"}, "label value")
        i = j + 1
        if text[i:i + 1] == ",":
            i += 1
            if text[i:i + 1] == "}":  # a trailing comma is tolerated by the format
                continue
        elif text[i:i + 1] != "}":
            raise ExpositionError("expected , or } after label value: %r" % line)


def _parse_value(token, line):
    if token in ("NaN", "+Inf", "-Inf", "Inf"):
        return float(token.replace("Inf", "inf").replace("NaN", "nan"))
    if not re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", token):
        raise ExpositionError("bad sample value %r: %r" % (token, line))
    return float(token)


def parse_exposition(text):
    """Returns {family: {"type", "help", "samples": [(name, labels, value)]}}; raises on any flaw."""
    if not text.endswith("\n"):
        raise ExpositionError("the exposition must end with a line break")
    families, order, series = {}, [], set()
    current = None
    for line in text[:-1].split("\n"):
        if line == "":
            raise ExpositionError("empty line")
        if line.startswith("#"):
            parts = line.split(" ", 3)
            if len(parts) >= 3 and parts[1] in ("HELP", "TYPE"):
                kind, name = parts[1], parts[2]
                if not METRIC_NAME.match(name):
                    raise ExpositionError("bad metric name %r" % name)
                fam = families.setdefault(name, {"type": None, "help": None, "samples": []})
                if name not in order:
                    order.append(name)
                if fam["samples"]:
                    raise ExpositionError("%s for %s after its samples" % (kind, name))
                if kind == "TYPE":
                    if fam["type"] is not None:
                        raise ExpositionError("second TYPE for %s" % name)
                    if len(parts) != 4 or parts[3] not in TYPES:
                        raise ExpositionError("bad TYPE line %r" % line)
                    fam["type"] = parts[3]
                else:
                    if fam["help"] is not None:
                        raise ExpositionError("second HELP for %s" % name)
                    fam["help"] = _unescape(parts[3] if len(parts) == 4 else "", {"\\": "\\", "n": "\n"}, "HELP")
                current = name
            continue
        m = re.match(r"[a-zA-Z_:][a-zA-Z0-9_:]*", line)
        if not m:
            raise ExpositionError("bad sample line %r" % line)
        name, rest = m.group(0), line[m.end():]
        labels = {}
        if rest.startswith("{"):
            labels, rest = _parse_labels(rest[1:], line)
        if not rest.startswith(" "):
            raise ExpositionError("no space before the value: %r" % line)
        tokens = rest[1:].split(" ")
        if not 1 <= len(tokens) <= 2:
            raise ExpositionError("bad value/timestamp: %r" % line)
        value = _parse_value(tokens[0], line)
        if len(tokens) == 2 and not re.fullmatch(r"-?\d+", tokens[1]):
            raise ExpositionError("bad timestamp: %r" % line)
        family = name
        if name not in families:
            family = next((name[:-len(s)] for s in SUFFIXES if name.endswith(s) and name[:-len(s)] in families), name)
        if family not in families or families[family]["type"] is None:
            raise ExpositionError("sample of %s before its TYPE" % name)
        if family != current:
            raise ExpositionError("samples of %s are not together under its TYPE" % family)
        key = (name, tuple(sorted(labels.items())))
        if key in series:
            raise ExpositionError("duplicate series %r" % (key,))
        series.add(key)
        families[family]["samples"].append((name, labels, value))
    return families


class CheckerTest(unittest.TestCase):
    """The checker itself must refuse what Prometheus refuses, or the tests below prove nothing."""

    GOOD = '# HELP a_b Help.\n# TYPE a_b gauge\na_b{x="1"} 2\na_b{x="2"} 3.5\n'

    def test_accepts_good_text(self):
        fams = parse_exposition(self.GOOD + '# TYPE c counter\nc{n="q\\"uo\\\\te\\nnl"} 1e3\n')
        self.assertEqual(fams["c"]["samples"][0][1]["n"], 'q"uo\\te\nnl')

    def test_rejects_flawed_text(self):
        table = [
            ("unescaped quote in label", '# TYPE a gauge\na{n="x"y"} 1\n'),
            ("unknown escape", '# TYPE a gauge\na{n="x\\ty"} 1\n'),
            ("sample before TYPE", 'a 1\n# TYPE a gauge\n'),
            ("sample without TYPE", 'a 1\n'),
            ("duplicate series", '# TYPE a gauge\na{x="1"} 1\na{x="1"} 2\n'),
            ("duplicate TYPE", '# TYPE a gauge\n# TYPE a gauge\na 1\n'),
            ("bad metric name", '# TYPE 1a gauge\n1a 1\n'),
            ("bad label name", '# TYPE a gauge\na{1x="1"} 1\n'),
            ("duplicate label", '# TYPE a gauge\na{x="1",x="2"} 1\n'),
            ("bad value", '# TYPE a gauge\na 12,5\n'),
            ("missing final newline", '# TYPE a gauge\na 1'),
            ("interleaved families", '# TYPE a gauge\n# TYPE b gauge\na 1\nb 1\n'),
            ("bad type", '# TYPE a thing\na 1\n'),
        ]
        for name, text in table:
            with self.subTest(name):
                with self.assertRaises(ExpositionError):
                    parse_exposition(text)


def family_values(fams, name):
    return {tuple(sorted(labels.items())): value for _, labels, value in fams[name]["samples"]}


def fresh_view(data, age=1.0, export=None):
    """The view the server renders for one stream line (through a HostExport that may carry on)."""
    snap = server.normalize_snapshot(data)
    host = server.exporter.normalize_host(data.get("host"))
    export = export or server.exporter.HostExport()
    counters, _ = export.accept(host)
    return {"snapshot": snap, "host": host, "counters": counters, "rx": 0.0, "tx": 0.0, "age": age,
            "updated": 0.0, "program": None}


def labelled(fams, name):
    return {tuple(sorted(labels.items())): value for _, labels, value in fams[name]["samples"]}


class MetricsTest(unittest.TestCase):
    def test_metrics_parse_and_carry_the_snapshot(self):
        root = zvtest.machine(battery=True)
        self.addCleanup(shutil.rmtree, root, True)
        with ServerProcess(args=zvtest.machine_args(root)) as s:
            s.stats_when(lambda st: st["live"])
            r = s.get("/metrics")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8")
        fams = parse_exposition(r.body.decode("utf-8"))
        for name, fam in fams.items():
            with self.subTest(family=name):
                self.assertTrue(name.startswith("zelvora_"))
                self.assertIsNotNone(fam["help"])
                self.assertIn(fam["type"], ("gauge", "counter"))
                # counters end in _total, ratios and units are spelled out
                self.assertEqual(fam["type"] == "counter", name.endswith("_total"))
        single = lambda name: fams[name]["samples"][0][2]
        gib = 1 << 30
        table = [
            ("zelvora_up", 1),
            ("zelvora_load1", 1.5), ("zelvora_load5", 2.25), ("zelvora_load15", 3.0),
            ("zelvora_memory_used_bytes", round(9.44 * gib)),
            ("zelvora_memory_total_bytes", 16 * gib),
            ("zelvora_memory_available_bytes", 7516192768),
            ("zelvora_swap_used_bytes", round(1.23 * gib)),
            ("zelvora_swap_total_bytes", 2147479552),
            ("zelvora_disk_free_bytes", round(85.64 * gib)),
            ("zelvora_disk_used_ratio", 0.8204),
            ("zelvora_battery_charge_ratio", 0.8),
            # kept one release
            ("zelvora_cpu_percent", 12.34),
            ("zelvora_disk_used_percent", 82.04),
            ("zelvora_battery_percent", 80),
        ]
        for name, expected in table:
            with self.subTest(metric=name):
                self.assertEqual(single(name), expected)
        cpu = labelled(fams, "zelvora_cpu_seconds_total")
        self.assertEqual(len(cpu), 16)  # two processors, eight modes
        self.assertEqual(cpu[(("cpu", "0"), ("mode", "user"))], 500.5)
        self.assertEqual(cpu[(("cpu", "1"), ("mode", "steal"))], 0.1)
        rx = labelled(fams, "zelvora_network_receive_bytes_total")
        self.assertEqual(rx, {(("device", "enp3s0"),): 8234523412, (("device", "wlp2s0"),): 1200})
        self.assertEqual(labelled(fams, "zelvora_disk_read_bytes_total"), {(("device", "nvme0n1"),): 4096000000})
        temps = labelled(fams, "zelvora_hwmon_temperature_celsius")
        key = (("chip", "coretemp"), ("device", "coretemp.0"), ("label", "Package id 0"), ("sensor", "temp1"))
        self.assertEqual(temps[key], 52)
        self.assertEqual(len(fams["zelvora_hwmon_temperature_critical_celsius"]["samples"]), 1)
        self.assertEqual(labelled(fams, "zelvora_pressure_stalled_seconds_total"),
                         {(("resource", "memory"),): 0.75, (("resource", "io"),): 4.5})
        self.assertEqual(len(fams["zelvora_pressure_waiting_seconds_total"]["samples"]), 3)
        states = labelled(fams, "zelvora_battery_state")
        self.assertEqual(states[(("state", "discharging"),)], 1)
        self.assertEqual(sum(states.values()), 1)

        # one series per list and name: no pid, no rank; a program in both lists is in each once
        procs = labelled(fams, "zelvora_top_process_cpu_ratio")
        self.assertEqual(procs[(("list", "cpu"), ("name", "firefox-esr"))], 0.382)
        self.assertIn((("list", "memory"), ("name", "firefox-esr")), procs)
        names = [labels["name"] for _, labels, _ in fams["zelvora_top_process_cpu_ratio"]["samples"]
                 if labels["list"] == "cpu"]
        # the awkward name comes back byte for byte once unescaped
        self.assertEqual(names, ["firefox-esr", "Xorg", "evil\"name\\with\nnewline <b>bold</b>"])
        mem = labelled(fams, "zelvora_top_process_resident_memory_bytes")
        self.assertEqual(mem[(("list", "memory"), ("name", "code"))], round(960.6 * (1 << 20)))
        for _, labels, _ in fams["zelvora_top_process_cpu_ratio"]["samples"]:
            self.assertEqual(set(labels), {"list", "name"})
        # no display text of the agent in any label
        texts = {zvtest_snapshot()[k] for k in ("batteryState", "trashText", "uptime", "loadAvg", "localIP")}
        for fam in fams.values():
            for _, labels, _ in fam["samples"]:
                self.assertFalse(texts & set(labels.values()), labels)

    def test_no_battery_no_battery_metrics(self):
        # the agent reports its neutral 100 % "AC / Completa" where there is no battery: not a figure
        root = zvtest.machine(battery=False)
        self.addCleanup(shutil.rmtree, root, True)
        with ServerProcess(args=zvtest.machine_args(root)) as s:
            stats = s.stats_when(lambda st: st["live"])
            fams = parse_exposition(s.get("/metrics").body.decode("utf-8"))
        self.assertFalse(stats["machine"]["battery"])
        self.assertIsNone(stats["snapshot"]["batteryPct"])
        self.assertIsNone(stats["snapshot"]["batteryState"])
        self.assertNotIn("zelvora_battery_percent", fams)
        self.assertNotIn("zelvora_battery_info", fams)
        self.assertIn("zelvora_cpu_percent", fams)

    def test_without_figures_only_the_server_state_is_exposed(self):
        with ServerProcess(snapshot=None, env={"PATH": "/nonexistent"}) as s:
            fams = parse_exposition(s.get("/metrics").body.decode("utf-8"))
        self.assertEqual(set(fams), {"zelvora_build_info", "zelvora_up"})
        self.assertEqual(fams["zelvora_up"]["samples"][0][2], 0)
        self.assertEqual(fams["zelvora_build_info"]["samples"][0][1]["version"], server.VERSION)

    def test_stale_figures_leave_the_exposition(self):
        data = dict(zvtest_snapshot())
        fams = parse_exposition(server.render_metrics(fresh_view(data, age=server.STALE_AFTER + 0.001)))
        self.assertEqual(set(fams), {"zelvora_build_info", "zelvora_up", "zelvora_snapshot_age_seconds"})
        self.assertEqual(fams["zelvora_up"]["samples"][0][2], 0)
        fams = parse_exposition(server.render_metrics(fresh_view(data, age=server.STALE_AFTER)))
        self.assertEqual(fams["zelvora_up"]["samples"][0][2], 1)
        self.assertIn("zelvora_cpu_seconds_total", fams)

    def test_stale_figures_absent_in_the_first_scrape_that_says_so(self):
        # an agent stuck in a pass: two lines, then nothing, while it keeps running
        with ServerProcess(env={"FAKE_SNAPSHOT_HANG": "2"}) as s:
            s.stats_when(lambda st: st["live"])
            first = parse_exposition(s.get("/metrics").body.decode("utf-8"))
            self.assertEqual(first["zelvora_up"]["samples"][0][2], 1)

            def stale_scrape():
                fams = parse_exposition(s.get("/metrics").body.decode("utf-8"))
                return fams if fams["zelvora_up"]["samples"][0][2] == 0 else None

            fams = zvtest.wait_for(stale_scrape, timeout=server.STALE_AFTER + 10, interval=0.25)
        self.assertIsNotNone(fams, "the figures never went stale")
        self.assertEqual(set(fams), {"zelvora_build_info", "zelvora_up", "zelvora_snapshot_age_seconds"})
        self.assertGreater(fams["zelvora_snapshot_age_seconds"]["samples"][0][2], server.STALE_AFTER)

    def test_no_battery_series_without_a_battery(self):
        table = [
            ("battery null", {"battery": None}),
            ("older agent without host figures", None),
        ]
        for name, host in table:
            with self.subTest(name):
                data = dict(zvtest_snapshot())
                if host is None:
                    del data["host"]
                else:
                    data["host"] = dict(data["host"], **host)
                fams = parse_exposition(server.render_metrics(fresh_view(data)))
                for family in ("zelvora_battery_charge_ratio", "zelvora_battery_state", "zelvora_battery_percent"):
                    self.assertNotIn(family, fams)
                self.assertIn("zelvora_disk_free_bytes", fams)

    def test_process_series_are_bounded(self):
        rows = [{"id": pid, "name": name, "cpu": cpu, "memMB": 10} for pid, name, cpu in
                ((1, "bash", 10), (2, "bash", 5), (3, "make", 1))]
        data = dict(zvtest_snapshot(), topCPU=rows, topRAM=rows[:1])
        fams = parse_exposition(server.render_metrics(fresh_view(data)))
        procs = labelled(fams, "zelvora_top_process_cpu_ratio")
        # two processes of one name are one series holding their sum
        self.assertEqual(procs, {(("list", "cpu"), ("name", "bash")): 0.15, (("list", "cpu"), ("name", "make")): 0.01,
                                 (("list", "memory"), ("name", "bash")): 0.1})

    def test_odd_host_figures_never_break_the_exposition(self):
        host = {
            "cpuSeconds": [{"cpu": "0", "user": -5, "idle": "x", "system": 1e400}, {"cpu": "0", "user": 9},
                           {"cpu": None, "user": 1}, "junk"],
            "memoryAvailableBytes": True,
            "temperatures": [{"chip": "a\nb", "device": "d", "sensor": "temp1", "celsius": 1e9},
                             {"chip": "c", "device": "d", "sensor": "temp1", "label": "x\"y", "celsius": 40}],
            "network": [{"device": "eth0", "receiveBytes": 1}] * 3 + [{"device": "x" * 1000, "receiveBytes": 2}],
            "pressure": [{"resource": "gpu", "someSeconds": 1}],
            "battery": {"ratio": 7, "state": "Descargando"},
            "disks": {"not": "a list"},
        }
        data = dict(zvtest_snapshot(), host=host)
        fams = parse_exposition(server.render_metrics(fresh_view(data)))
        self.assertNotIn("zelvora_cpu_seconds_total", fams)  # nothing usable was sent
        self.assertNotIn("zelvora_memory_available_bytes", fams)
        self.assertEqual(len(fams["zelvora_hwmon_temperature_celsius"]["samples"]), 1)
        self.assertEqual(labelled(fams, "zelvora_hwmon_temperature_celsius")[
            (("chip", "c"), ("device", "d"), ("label", 'x"y'), ("sensor", "temp1"))], 40)
        devices = [labels["device"] for _, labels, _ in fams["zelvora_network_receive_bytes_total"]["samples"]]
        self.assertEqual(devices, ["eth0", "x" * server.exporter.MAX_LABEL])
        self.assertNotIn("zelvora_pressure_waiting_seconds_total", fams)
        self.assertEqual(fams["zelvora_battery_charge_ratio"]["samples"][0][2], 1.0)
        self.assertEqual(labelled(fams, "zelvora_battery_state")[(("state", "unknown"),)], 1)

    def test_value_formatting(self):
        for value, text in ((0, "0"), (12.34, "12.34"), (17179869184, "17179869184"), (float("nan"), "NaN"),
                            (float("inf"), "+Inf"), (-float("inf"), "-Inf"), (0.1 + 0.2, "0.30000000000000004")):
            with self.subTest(value=value):
                self.assertEqual(server.format_value(value), text)
                parsed = _parse_value(text, text)
                self.assertTrue(parsed == value or (math.isnan(parsed) and math.isnan(value)))


def zvtest_snapshot():
    import fake_snapshot
    return json.loads(json.dumps(fake_snapshot.SNAPSHOT))


def readme_table():
    """{name: (type, label names, meaning)} from the README's metrics table."""
    with open(os.path.join(os.environ.get("ZV_SOURCE_DIR", os.path.join(zvtest.HERE, "..", "..")), "README.md"),
              encoding="utf-8") as f:
        text = f.read()
    body = text.split("<!-- metrics-table -->", 1)[1].split("<!-- /metrics-table -->", 1)[0]
    rows = {}
    for line in body.strip().splitlines()[2:]:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        name = cells[0].strip("`")
        labels = {l.strip().strip("`") for l in cells[2].split(",") if l.strip()}
        rows[name] = (cells[1], labels, cells[3])
    return rows


class ReadmeTableTest(unittest.TestCase):
    def test_readme_table_matches_what_metrics_serves(self):
        table = readme_table()
        # a machine with a battery, as the full fake's figures say
        root = zvtest.machine(battery=True)
        self.addCleanup(shutil.rmtree, root, True)
        with ServerProcess(args=zvtest.machine_args(root)) as s:
            s.stats_when(lambda st: st["live"])
            fams = parse_exposition(s.get("/metrics").body.decode("utf-8"))
        # the full fake carries every kind of figure: every family of the table is served
        self.assertEqual(set(fams), set(table))
        self.assertEqual(list(server.exporter.FAMILIES), list(table))
        for name, (kind, labels, meaning) in table.items():
            with self.subTest(family=name):
                self.assertEqual(fams[name]["type"], kind)
                for _, sample_labels, _ in fams[name]["samples"]:
                    self.assertEqual(set(sample_labels), labels)
                deprecated = name in server.exporter.DEPRECATED
                self.assertEqual(meaning.startswith("deprecated"), deprecated)
                self.assertEqual(fams[name]["help"].startswith("Deprecated"), deprecated)


class CounterTest(unittest.TestCase):
    """Counters exported per device never go back, whatever the devices do between two lines."""

    def readings(self, steps):
        export = server.exporter.HostExport()
        out = []
        for network in steps:
            host = {"network": [{"device": d, "receiveBytes": rx, "transmitBytes": 0} for d, rx in network]}
            counters, summary = export.accept(server.exporter.normalize_host(host))
            values = {labels["device"]: v for labels, v in counters["zelvora_network_receive_bytes_total"]}
            moved = sum(v for k, v in export.increases.items() if k[2] == "receiveBytes")
            out.append((values, moved, summary))
        return out

    def test_interfaces_coming_and_going(self):
        table = [
            # name, readings of [(device, kernel counter)], exported values of the last reading, bytes of its pass
            ("growing", [[("eth0", 100)], [("eth0", 250)]], {"eth0": 250}, 150),
            ("removed interface leaves the others alone", [[("eth0", 100), ("usb0", 4 * 10**7)], [("eth0", 200)]],
             {"eth0": 200}, 100),
            ("new interface counted in its first pass", [[("eth0", 100)], [("eth0", 100), ("tun0", 4 * 10**7)]],
             {"eth0": 100, "tun0": 4 * 10**7}, 4 * 10**7),
            ("re-created interface goes on from where it was", [[("usb0", 5000)], [], [("usb0", 300)]],
             {"usb0": 5300}, 300),
            ("counter reset of a driver", [[("eth0", 10**9)], [("eth0", 100)]], {"eth0": 10**9 + 100}, 100),
            ("interface back with its old counter", [[("wg0", 700)], [], [("wg0", 900)]], {"wg0": 900}, 200),
        ]
        for name, steps, last, moved in table:
            with self.subTest(name):
                readings = self.readings(steps)
                # the server's first line gives no rate
                self.assertTrue(all(n["rxBytesPerSec"] is None for n in readings[0][2]["network"]))
                self.assertEqual(readings[-1][0], last)
                self.assertEqual(readings[-1][1], moved)
                seen = {}
                for values, _, _ in readings:
                    for device, value in values.items():
                        self.assertGreaterEqual(value, seen.get(device, 0))
                        seen[device] = value

    def test_processor_time_that_steps_back_holds(self):
        export = server.exporter.HostExport()
        values = []
        for iowait in (50.0, 49.99, 50.5):
            host = {"cpuSeconds": [{"cpu": "0", "iowait": iowait}]}
            counters, _ = export.accept(server.exporter.normalize_host(host))
            values.append(counters["zelvora_cpu_seconds_total"][0][1])
        self.assertEqual(values[:2], [50.0, 50.0])
        self.assertAlmostEqual(values[2], 50.51)

    def test_page_summary_of_a_pass(self):
        clock = [100.0]
        export = server.exporter.HostExport(clock=lambda: clock[0])
        line = lambda idle, user, rx, psi: server.exporter.normalize_host({
            "cpuSeconds": [{"cpu": "0", "user": user, "idle": idle, "iowait": 0}],
            "network": [{"device": "eth0", "receiveBytes": rx, "transmitBytes": 0}],
            "disks": [{"device": "sda", "readBytes": rx, "writtenBytes": 0, "ioSeconds": psi}],
            "pressure": [{"resource": "memory", "someSeconds": psi, "fullSeconds": None}],
            "temperatures": [{"chip": "k10temp", "device": "0000:00:18.3", "sensor": "temp1", "celsius": 61.5}],
        })
        _, first = export.accept(line(100, 100, 1000, 1))
        self.assertEqual(first["cores"], [{"cpu": "0", "busy": None}])
        clock[0] += 2.0
        _, summary = export.accept(line(101, 103, 5000, 1.5))
        self.assertEqual(summary["cores"], [{"cpu": "0", "busy": 0.75}])
        self.assertEqual(summary["network"], [{"device": "eth0", "rxBytesPerSec": 2000.0, "txBytesPerSec": 0.0}])
        self.assertEqual(summary["disks"][0]["busy"], 0.25)
        self.assertEqual(summary["pressure"], {"memory": {"some": 0.25, "full": None}})
        history = server.exporter.history_figures(summary)
        self.assertEqual(history["temp"], 61.5)
        self.assertEqual(history["psi_mem"], 25.0)
        self.assertIsNone(history["psi_io"])
        self.assertEqual(history["disk_read"], 2000.0)

    def test_remembered_series_are_bounded(self):
        counters = server.exporter.MonotonicCounters(limit=3)
        for i in range(10):
            counters.update(("net", str(i)), i, restarts=True)
        self.assertEqual(len(counters.series), 3)


def net_dev(rows):
    head = ("Inter-|   Receive                                                |  Transmit\n"
            " face |bytes    packets errs drop fifo frame compressed multicast|"
            "bytes    packets errs drop fifo colls carrier compressed\n")
    body = "".join("%6s: %d 10 0 0 0 0 0 0 %d 10 0 0 0 0 0 0\n" % (name, rx, tx) for name, rx, tx in rows)
    return head + body


class NetSamplerTest(unittest.TestCase):
    def test_throughput_from_counter_deltas(self):
        table = [
            ("loopback left out", [("lo", 0, 0), ("eth0", 1000, 500)], [("lo", 10**9, 10**9), ("eth0", 3000, 1500)],
             (1000.0, 500.0)),
            ("interfaces summed", [("eth0", 0, 0), ("wlan0", 0, 0)], [("eth0", 2000, 0), ("wlan0", 2000, 4000)],
             (2000.0, 2000.0)),
            ("re-created interface counts its new count", [("eth0", 10**9, 10**9)], [("eth0", 100, 100)],
             (50.0, 50.0)),
            ("new interface counted from its first reading", [("eth0", 0, 0)],
             [("eth0", 0, 0), ("tun0", 10**6, 10**6)], (500000.0, 500000.0)),
            ("vanished interface", [("eth0", 0, 0), ("usb0", 5, 5)], [("eth0", 200, 400)], (100.0, 200.0)),
        ]
        for name, first, second, expected in table:
            with self.subTest(name):
                with tempfile.NamedTemporaryFile("w", suffix=".dev", delete=False) as f:
                    path = f.name
                self.addCleanup(os.unlink, path)
                clock = [100.0]
                sampler = server.NetSampler(path, clock=lambda: clock[0])
                with open(path, "w") as f:
                    f.write(net_dev(first))
                self.assertEqual(sampler.sample(), (0.0, 0.0))
                with open(path, "w") as f:
                    f.write(net_dev(second))
                clock[0] += 2.0
                self.assertEqual(sampler.sample(), expected)

    def test_missing_or_odd_file_gives_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            odd = os.path.join(tmp, "odd")
            with open(odd, "w") as f:
                f.write("header\nheader\neth0: a b c\nnocolon 1 2 3\n  wlan0: 1 2\n")
            for path in (os.path.join(tmp, "missing"), odd):
                with self.subTest(path=os.path.basename(path)):
                    sampler = server.NetSampler(path)
                    self.assertEqual(sampler.sample(), (0.0, 0.0))
                    self.assertEqual(sampler.sample(), (0.0, 0.0))
                    self.assertEqual(server.read_net_dev(path), {})

    def test_recorded_file_of_this_kernel_format(self):
        counters = server.read_net_dev(os.path.join(zvtest.DATA, "net_dev.txt"))
        self.assertEqual(counters, {"enp3s0": (8234523412, 412345678), "wlp2s0": (1200, 3400),
                                    "docker0": (0, 0)})


if __name__ == "__main__":
    unittest.main()
