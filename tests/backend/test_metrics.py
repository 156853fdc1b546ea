"""/metrics read back by a strict checker of the Prometheus text exposition format 0.0.4, and the
network throughput the server measures itself."""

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
        single = lambda name: fams[name]["samples"][0][2]
        gib = 1 << 30
        table = [
            ("zelvora_up", 1),
            ("zelvora_cpu_percent", 12.34),
            ("zelvora_load1", 1.5), ("zelvora_load5", 2.25), ("zelvora_load15", 3.0),
            ("zelvora_memory_used_bytes", round(9.44 * gib)),
            ("zelvora_memory_total_bytes", 16 * gib),
            ("zelvora_swap_used_bytes", round(1.23 * gib)),
            ("zelvora_disk_free_bytes", round(85.64 * gib)),
            ("zelvora_disk_used_percent", 82.04),
            ("zelvora_battery_percent", 80),
        ]
        for name, expected in table:
            with self.subTest(metric=name):
                self.assertEqual(single(name), expected)
        self.assertGreaterEqual(single("zelvora_network_receive_bytes_per_second"), 0)
        self.assertEqual(fams["zelvora_network_receive_bytes_total"]["type"], "counter")

        cpu = fams["zelvora_top_process_cpu_percent"]["samples"]
        names = [labels["name"] for _, labels, _ in cpu if labels["list"] == "cpu"]
        # the awkward name comes back byte for byte once unescaped
        self.assertEqual(names, ["firefox-esr", "Xorg", "evil\"name\\with\nnewline <b>bold</b>"])
        mem = family_values(fams, "zelvora_top_process_memory_bytes")
        key = tuple(sorted({"list": "memory", "rank": "2", "pid": "2020", "name": "code"}.items()))
        self.assertEqual(mem[key], round(960.6 * (1 << 20)))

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
        self.assertEqual(fams["zelvora_up"]["samples"][0][2], 0)
        self.assertNotIn("zelvora_cpu_percent", fams)
        self.assertEqual(fams["zelvora_build_info"]["samples"][0][1]["version"], server.VERSION)

    def test_rendering_edge_values(self):
        snap = server.normalize_snapshot({
            "cpuPercent": 0, "loadAvg": "0.00", "batteryState": 'A "quoted"\\state\n',
            "topCPU": [{"id": 1, "name": "dup", "cpu": 1, "memMB": 1}, {"id": 1, "name": "dup", "cpu": 2, "memMB": 2}],
        })
        view = {"snapshot": snap, "rx": 0.0, "tx": 0.0, "rxTotal": 0, "txTotal": 0, "age": 100.0,
                "updated": 0.0, "program": None}
        fams = parse_exposition(server.render_metrics(view))
        self.assertEqual(fams["zelvora_up"]["samples"][0][2], 0)  # stale figures
        self.assertNotIn("zelvora_load1", fams)  # no load average text to read
        self.assertEqual(fams["zelvora_battery_info"]["samples"][0][1]["state"], 'A "quoted"\\state\n')
        self.assertEqual(len(fams["zelvora_top_process_cpu_percent"]["samples"]), 2)

    def test_value_formatting(self):
        for value, text in ((0, "0"), (12.34, "12.34"), (17179869184, "17179869184"), (float("nan"), "NaN"),
                            (float("inf"), "+Inf"), (-float("inf"), "-Inf"), (0.1 + 0.2, "0.30000000000000004")):
            with self.subTest(value=value):
                self.assertEqual(server.format_value(value), text)
                parsed = _parse_value(text, text)
                self.assertTrue(parsed == value or (math.isnan(parsed) and math.isnan(value)))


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
            ("counter reset counts nothing", [("eth0", 10**9, 10**9)], [("eth0", 100, 100)], (0.0, 0.0)),
            ("new interface waits for its second reading", [("eth0", 0, 0)], [("eth0", 0, 0), ("tun0", 10**6, 10**6)],
             (0.0, 0.0)),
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
