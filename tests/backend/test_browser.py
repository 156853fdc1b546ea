"""The page in a real browser: headless Chromium loads it from a running server, the live figures
appear as text, the history charts are drawn, and screenshots are kept for a person to look at."""

import html.parser
import math
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import zvtest
from zvtest import ServerProcess

server = zvtest.load_server_module()

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
WIDTH, HEIGHT = 1280, 840


def chromium(url, *mode, size=(WIDTH, HEIGHT)):
    profile = tempfile.mkdtemp(prefix="zv-chromium-")
    try:
        cmd = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + profile,
               "--window-size=%d,%d" % size, "--virtual-time-budget=6000"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")  # Chromium refuses to start as root with its sandbox
        r = subprocess.run(cmd + list(mode) + [url], capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS="disabled:"))
        if r.returncode != 0:
            raise AssertionError("chromium failed (%d): %s" % (r.returncode, r.stderr[-2000:]))
        return r.stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


class ElementText(html.parser.HTMLParser):
    """Text of every element with an id, and the tags found inside each of them."""

    VOID = {"meta", "link", "img", "br", "hr", "input", "source", "wbr"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.text = {}
        self.tags = {}

    def handle_starttag(self, tag, attrs):
        for _, ident in self.stack:
            if ident:
                self.tags.setdefault(ident, []).append(tag)
        if tag in self.VOID:
            return
        ident = dict(attrs).get("id")
        self.stack.append((tag, ident))
        if ident:
            self.text.setdefault(ident, "")

    def handle_endtag(self, tag):
        while self.stack:
            if self.stack.pop()[0] == tag:
                break

    def handle_data(self, data):
        for _, ident in self.stack:
            if ident:
                self.text[ident] += data


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    width, height, depth, color, _, _, interlace = ihdr
    assert depth == 8 and color in (2, 6) and interlace == 0, "unsupported PNG %r" % (ihdr,)
    bpp = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def count(rows, box, predicate):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if predicate(rows[y][x]))


def yellowish(p):  # #ffd60a, the processor's colour
    return p[0] > 170 and p[1] > 140 and p[2] < 90


def blueish(p):  # #0a84ff, the memory's colour
    return p[2] > 170 and p[0] < 90 and 80 < p[1] < 170


def seed_history(hours=24):
    """A day of believable history with a one-hour hole (the machine was off)."""
    store = server.HistoryStore(server.history_path())
    now = time.time()
    for i in range(0, hours * 3600, 15):
        if 10 * 3600 <= i < 11 * 3600:
            continue
        store.add({"cpu": 24 + 16 * math.sin(i / 3600 * 1.3) + 7 * math.sin(i / 97), "ram": 55 + 6 * math.sin(i / 7200),
                   "swap": 1.2, "disk": 82, "rx": 12000, "tx": 900, "battery": 80,
                   "temp": 55 + 8 * math.sin(i / 1800), "psi_mem": 6 + 5 * math.sin(i / 700), "psi_io": 2.0,
                   "psi_cpu": 1.0, "disk_read": 4e6, "disk_write": 1e6}, now - hours * 3600 + i)
    store.close()


def orangeish(p):  # #ff9f0a, the temperature's colour
    return p[0] > 200 and 120 < p[1] < 190 and p[2] < 70


class BrowserTest(unittest.TestCase):
    def test_live_figures_and_charts(self):
        seed_history()
        with ServerProcess() as s:
            s.stats_when(lambda st: st["live"])
            url = "http://127.0.0.1:%d" % s.port
            dom = chromium(url, "--dump-dom")
            shot = os.path.join(zvtest.artifacts_dir(), "backend-dashboard.png")
            if os.path.exists(shot):
                os.unlink(shot)
            chromium(url, "--screenshot=" + shot)

        page = ElementText()
        page.feed(dom)
        table = [
            ("status-text", "En vivo"),
            ("cpu-value", "12.3%"),
            ("load-avg", "1.50 \u00b7 2.25 \u00b7 3.00"),
            ("ram-value", "9.4/16G"),
            ("ram-pct", "59%"),
            ("swap-value", "1.2 GB"),
            ("disk-value", "85.6G"),
            ("trash", "1.2G"),
            ("battery-value", "80%"),
            ("battery-state", "Descargando"),
            ("uptime", "3d 4h"),
            ("local-ip", "192.168.1.20"),
        ]
        for ident, text in table:
            with self.subTest(element=ident):
                self.assertEqual(page.text.get(ident, "").strip(), text)
        self.assertTrue(page.text["net-rx"].endswith("/s"))
        top_cpu = page.text["top-cpu"]
        for name in ("firefox-esr", "Xorg", "38.2%", "1.8G", "212M"):
            self.assertIn(name, top_cpu)
        # a process name is text, never markup
        self.assertIn("<b>bold</b>", top_cpu)
        self.assertNotIn("b", page.tags.get("top-cpu", []))
        self.assertIn("code", page.text["top-ram"])
        self.assertIn("961M", page.text["top-ram"])

        width, height, rows = read_png(shot)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        bottom = rows[height - 3][3]
        self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(bottom, (8, 10, 18))), bottom)
        # both history charts carry a processor and a memory line
        for name, box in (("last hour", (60, 240, 630, 500)), ("last day", (680, 240, 1250, 500))):
            with self.subTest(chart=name):
                self.assertGreater(count(rows, box, yellowish), 300)
                self.assertGreater(count(rows, box, blueish), 300)

    def test_more_figures_section(self):
        seed_history(hours=2)
        size = (1280, 1500)
        with ServerProcess(env={"FAKE_SNAPSHOT_ADVANCE": "1"}) as s:
            s.stats_when(lambda st: st["live"] and st["host"]["cores"][0]["busy"] is not None)
            url = "http://127.0.0.1:%d" % s.port
            dom = chromium(url, "--dump-dom", size=size)
            shot = os.path.join(zvtest.artifacts_dir(), "backend-dashboard-figures.png")
            if os.path.exists(shot):
                os.unlink(shot)
            chromium(url, "--screenshot=" + shot, size=size)
        page = ElementText()
        page.feed(dom)
        cores = page.text["fig-cores"]
        self.assertIn("CPU 0", cores)
        self.assertIn("75%", cores)
        self.assertIn("25%", cores)
        temps = page.text["fig-temps"]
        # hottest first, the critical limit beside it
        self.assertLess(temps.index("x86_pkg_temp"), temps.index("coretemp · Package id 0"))
        self.assertIn("52.0 °C", temps)
        self.assertIn("/ 100 °C", temps)
        self.assertIn("nvme · Composite", temps)
        self.assertEqual(page.text["fig-temp-max"].strip(), "55 °C")
        self.assertIn("nvme0n1", page.text["fig-disks"])
        self.assertIn("MB/s", page.text["fig-disks"])
        self.assertIn("enp3s0", page.text["fig-net"])
        self.assertIn("wlp2s0", page.text["fig-net"])
        psi = page.text["fig-psi"]
        self.assertIn("Memoria", psi)
        self.assertIn("12%", psi)
        self.assertEqual(page.text["fig-mem-avail"].strip(), "7.0 GB")
        self.assertEqual(page.text["fig-swap-total"].strip(), "2.0 GB")
        width, height, rows = read_png(shot)
        self.assertEqual((width, height), size)
        # the hour of temperature is drawn in the section's chart, below the other cards
        self.assertGreater(count(rows, (0, 900, width, height), orangeish), 300)

    def test_page_without_the_agent_says_so(self):
        state = tempfile.mkdtemp(prefix="zv-state-")
        self.addCleanup(shutil.rmtree, state, True)
        # a copy of the server with no snapshot program beside it, as the built one has
        lonely = os.path.join(state, "share", "app", "backend")
        shutil.copytree(zvtest.backend_dir(), lonely)
        with ServerProcess(snapshot=None, env={"PATH": "/nonexistent", "XDG_STATE_HOME": state},
                           script=os.path.join(lonely, "server.py")) as s:
            url = "http://127.0.0.1:%d" % s.port
            dom = chromium(url, "--dump-dom")
            shot = os.path.join(zvtest.artifacts_dir(), "backend-dashboard-waiting.png")
            chromium(url, "--screenshot=" + shot)
        page = ElementText()
        page.feed(dom)
        self.assertEqual(page.text["status-text"].strip(), "Esperando datos del agente\u2026")
        self.assertEqual(page.text["cpu-value"].strip(), "\u2014")
        width, height, rows = read_png(shot)
        self.assertEqual(count(rows, (60, 240, 1250, 500), yellowish), 0)


if __name__ == "__main__":
    unittest.main()
