"""The page in a real browser: headless Chromium (driven over the DevTools protocol) loads it
from a running server; the live figures appear as text, every stored series is charted in every
range, nothing is cut at any width from a phone to a wide screen, cards exist only for what the
machine has, each failure says its cause and the way out, and screenshots are kept for a person
to look at."""

import json
import math
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import cdp
import zvtest
from zvtest import ServerProcess

server = zvtest.load_server_module()

WIDTHS = (360, 390, 1001, 1100, 1280, 1920, 2560)
machine, machine_args = zvtest.machine, zvtest.machine_args


def seed_history(hours=24, battery=True):
    """Believable history with a one-hour hole (the machine was off) ten hours after its start."""
    store = server.HistoryStore(server.history_path())
    now = time.time()
    for i in range(0, hours * 3600, 15):
        if 10 * 3600 <= i < 11 * 3600:
            continue
        store.add({"cpu": 24 + 16 * math.sin(i / 3600 * 1.3) + 7 * math.sin(i / 97),
                   "ram": 55 + 6 * math.sin(i / 7200), "swap": 1.2 + 0.4 * math.sin(i / 5000),
                   "disk": 82 + i / (hours * 3600), "rx": 12000 + 8000 * math.sin(i / 900),
                   "tx": 900 + 500 * math.sin(i / 700),
                   "battery": (80 + 15 * math.sin(i / 9000)) if battery else None}, now - hours * 3600 + i)
    store.close()


def snapshot_file(**changes):
    """A fixture snapshot for the fake stream, the built-in one with some figures changed."""
    spec = __import__("importlib.util").util.spec_from_file_location("fake_snapshot", zvtest.FAKE_SNAPSHOT)
    fake = __import__("importlib.util").util.module_from_spec(spec)
    spec.loader.exec_module(fake)
    snap = dict(fake.SNAPSHOT, **changes)
    fd, path = tempfile.mkstemp(prefix="zv-snap-", suffix=".json")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(snap, f, ensure_ascii=False)
    return path


def shot(browser, name):
    path = os.path.join(zvtest.artifacts_dir(), name)
    browser.screenshot(path)
    return path


# Every element whose content does not fit: a box that reaches out of its card, or content wider
# than its box (a cut figure). Process names are the one deliberate cut: they end in an ellipsis
# and carry the whole name as their tool tip, which is checked instead.
OVERFLOW_SCRIPT = r"""
(() => {
    const bad = [];
    const where = (el) => (el.id ? "#" + el.id : el.tagName.toLowerCase() + "." + [...el.classList].join("."))
        + " «" + (el.textContent || "").trim().slice(0, 40) + "»";
    for (const card of document.querySelectorAll(".card")) {
        if (!card.getClientRects().length) continue;  // not shown on this machine
        const box = card.getBoundingClientRect();
        if (card.scrollWidth > card.clientWidth + 1 || card.scrollHeight > card.clientHeight + 1)
            bad.push("card " + where(card) + " scrolls its content");
        for (const el of card.querySelectorAll("*")) {
            if (el.closest("[hidden]") || !el.getClientRects().length) continue;
            if (el.matches("td.name")) {
                if (el.scrollWidth > el.clientWidth + 1 && el.title !== el.textContent)
                    bad.push("cut process name without its tool tip: " + where(el));
                continue;
            }
            const r = el.getBoundingClientRect();
            if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.bottom > box.bottom + 0.5)
                bad.push(where(el) + " reaches out of " + where(card) + " (" + Math.round(r.left) + "-" +
                         Math.round(r.right) + " in " + Math.round(box.left) + "-" + Math.round(box.right) + ")");
            if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1)
                bad.push(where(el) + " is cut (" + el.scrollWidth + " > " + el.clientWidth + ")");
        }
    }
    if (document.documentElement.scrollWidth > window.innerWidth + 1)
        bad.push("the page scrolls sideways: " + document.documentElement.scrollWidth + " > " + window.innerWidth);
    return bad;
})()
"""

# Pixels of a chart's canvas near a colour: its line is drawn.
LINE_PIXELS = r"""
((id, rgb) => {
    const c = document.getElementById(id);
    if (!c || !c.width) return 0;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4)
        if (d[i + 3] > 200 && Math.abs(d[i] - rgb[0]) < 40 && Math.abs(d[i + 1] - rgb[1]) < 40 && Math.abs(d[i + 2] - rgb[2]) < 40) n++;
    return n;
})
"""

SERIES = {  # chart -> colour of its (first) line
    "cpu": (255, 214, 10), "ram": (10, 132, 255), "swap": (100, 210, 255), "disk": (48, 209, 88),
    "net": (48, 209, 88), "battery": (48, 209, 88),
}


def text_of(browser, ident):
    return browser.evaluate("(document.getElementById(%s) || {}).textContent || ''" % json.dumps(ident)).strip()


def live(browser):
    return browser.wait_for("document.getElementById('status-text').textContent === 'En vivo'"
                            " && document.getElementById('cpu-value').textContent !== '\u2014'")


class PageTest(unittest.TestCase):
    def setUp(self):
        self.root = machine()
        self.addCleanup(shutil.rmtree, self.root, True)

    def serve(self, **kw):
        args = list(kw.pop("args", ())) + machine_args(kw.pop("root", self.root))
        return ServerProcess(args=args, **kw)

    def test_live_figures_and_charts(self):
        seed_history()
        with self.serve() as s, cdp.Browser() as b:
            s.stats_when(lambda st: st["live"])
            b.open("http://127.0.0.1:%d" % s.port)
            self.assertTrue(live(b))
            b.wait_for("!document.getElementById('chart-cpu-summary').textContent.startsWith('Cargando')")
            shot(b, "backend-dashboard.png")
            table = [
                ("status-text", "En vivo"),
                ("cpu-value", "12.3%"),
                ("load-avg", "1.50 \u00b7 2.25 \u00b7 3.00"),
                ("ram-value", "9.4/16G"),
                ("ram-pct", "59%"),
                ("swap-value", "1.2 GB"),
                ("swap-total", "8.0 GB"),
                ("disk-value", "85.6G"),
                ("trash", "1.2G"),
                ("battery-value", "80%"),
                ("battery-state", "Descargando"),
                ("uptime", "3d 4h"),
                ("local-ip", "192.168.1.20"),
            ]
            for ident, expected in table:
                with self.subTest(element=ident):
                    self.assertEqual(text_of(b, ident), expected)
            self.assertTrue(text_of(b, "net-rx").endswith("/s"))
            top_cpu = text_of(b, "top-cpu")
            for name in ("firefox-esr", "Xorg", "38.2%", "1.8G", "212M"):
                self.assertIn(name, top_cpu)
            # a process name is text, never markup
            self.assertIn("<b>bold</b>", top_cpu)
            self.assertEqual(b.evaluate("document.querySelectorAll('#top-cpu b').length"), 0)
            self.assertIn("961M", text_of(b, "top-ram"))
            # the process CPU is explained: a share of one core, beside the whole processor
            cores = os.cpu_count()
            self.assertIn("porcentaje de un solo núcleo", text_of(b, "cpu-note"))
            self.assertEqual(text_of(b, "cores"), str(cores))
            self.assertIn("de todo el procesador", b.evaluate("document.querySelector('#top-cpu td.n').title"))
            # the status is announced, the charts have a text alternative with the latest figures
            self.assertEqual(b.evaluate("document.getElementById('status').getAttribute('role')"), "status")
            label = b.evaluate("document.getElementById('chart-cpu').getAttribute('aria-label')")
            self.assertTrue(label.startswith("Procesador, la última hora: último "), label)
            for word in ("mínimo", "máximo", "media"):
                self.assertIn(word, label)
            # the processor and the memory each have their own line, in their own colour
            for chart in ("cpu", "ram"):
                with self.subTest(chart=chart):
                    self.assertGreater(b.evaluate(LINE_PIXELS + "(%s, %s)" % (json.dumps("chart-" + chart),
                                                                             json.dumps(SERIES[chart]))), 200)

    def test_week_of_history_draws_every_series_in_every_range(self):
        seed_history(hours=7 * 24)
        with self.serve() as s, cdp.Browser() as b:
            s.stats_when(lambda st: st["live"])
            b.open("http://127.0.0.1:%d" % s.port, width=1280, height=1600)
            self.assertTrue(live(b))
            for range_name, words in (("1h", "la última hora"), ("24h", "las últimas 24 horas"),
                                      ("7d", "los últimos 7 días")):
                b.evaluate("document.querySelector('.ranges button[data-range=%s]').click()" % json.dumps(range_name))
                self.assertTrue(b.wait_for(
                    "document.getElementById('chart-cpu').getAttribute('aria-label').includes(%s)"
                    " && document.querySelector('.ranges button[data-range=%s]').getAttribute('aria-pressed') === 'true'"
                    % (json.dumps(words + ": último"), json.dumps(range_name))))
                shot(b, "backend-history-%s.png" % range_name)
                for chart, rgb in SERIES.items():
                    with self.subTest(range=range_name, chart=chart):
                        label = b.evaluate("document.getElementById(%s).getAttribute('aria-label')"
                                           % json.dumps("chart-" + chart))
                        self.assertIn(words + ": ", label)
                        self.assertIn("último", label)
                        self.assertGreater(b.evaluate(LINE_PIXELS + "(%s, %s)" % (json.dumps("chart-" + chart),
                                                                                 json.dumps(rgb))), 100)
            # hovering a chart shows the values at that time
            rect = b.evaluate("(() => { const r = document.getElementById('chart-ram').getBoundingClientRect();"
                              " return [r.left + r.width * 0.6, r.top + r.height / 2]; })()")
            b.call("Input.dispatchMouseEvent", type="mouseMoved", x=rect[0], y=rect[1])
            tip = b.wait_for("(() => { const t = document.querySelector('#chart-ram-card .tip');"
                             " return t.hidden ? '' : t.textContent; })()")
            self.assertRegex(tip, r"RAM en uso: \d+\.\d %")
            shot(b, "backend-history-hover.png")

    def test_every_width_fits(self):
        # the widest figures the cards can get
        snap = snapshot_file(cpuPercent=100.0, ramUsedGB=123.45, ramTotalGB=128.0, swapUsedGB=12.34,
                             diskFreeGB=1234.5, diskTotalGB=3725.3, batteryPct=100, batteryState="Cargando",
                             loadAvg="12.50 \u00b7 10.25 \u00b7 9.00", trashText="123.4G (12345)",
                             uptime="123d 23h", localIP="192.168.100.200")
        self.addCleanup(os.unlink, snap)
        seed_history()
        with self.serve(env={"FAKE_SNAPSHOT_FILE": snap}) as s, cdp.Browser() as b:
            s.stats_when(lambda st: st["live"])
            b.call("Page.addScriptToEvaluateOnNewDocument", source=(
                "window.__shifts = 0; new PerformanceObserver((list) => { for (const e of list.getEntries())"
                " if (!e.hadRecentInput) window.__shifts += e.value; }).observe({type: 'layout-shift', buffered: true});"))
            for width in WIDTHS:
                with self.subTest(width=width):
                    b.open("http://127.0.0.1:%d" % s.port, width=width, height=900)
                    self.assertTrue(live(b))
                    b.wait_for("!document.getElementById('chart-cpu-summary').textContent.startsWith('Cargando')")
                    b.evaluate("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
                    shot(b, "backend-width-%d.png" % width)
                    self.assertEqual(b.evaluate(OVERFLOW_SCRIPT), [])
                    # the charts' space is kept from the start: arriving data moves nothing
                    self.assertLess(b.evaluate("window.__shifts"), 0.1)

    def test_no_battery_no_battery_card(self):
        root = machine(battery=False)
        self.addCleanup(shutil.rmtree, root, True)
        seed_history(battery=False)
        with self.serve(root=root) as s, cdp.Browser() as b:
            s.stats_when(lambda st: st["live"])
            b.open("http://127.0.0.1:%d" % s.port)
            self.assertTrue(live(b))
            shot(b, "backend-no-battery.png")
            for ident in ("battery-card", "chart-battery-card"):
                with self.subTest(element=ident):
                    self.assertEqual(b.evaluate("document.getElementById(%s).getClientRects().length"
                                                % json.dumps(ident)), 0)
            self.assertNotIn("Batería", b.evaluate("document.body.innerText"))
            self.assertEqual(b.evaluate(OVERFLOW_SCRIPT), [])

    def test_no_swap_says_so(self):
        root = machine(swap_gib=0)
        self.addCleanup(shutil.rmtree, root, True)
        seed_history()
        with self.serve(root=root) as s, cdp.Browser() as b:
            s.stats_when(lambda st: st["live"])
            b.open("http://127.0.0.1:%d" % s.port)
            self.assertTrue(live(b))
            self.assertEqual(text_of(b, "swap-value"), "Sin swap")
            self.assertTrue(b.wait_for("document.getElementById('chart-swap').getAttribute('aria-label')"
                                       ".includes('no tiene área de intercambio')"))
            shot(b, "backend-no-swap.png")


class FailureTest(unittest.TestCase):
    """Each failure the page can meet names its cause and the way out."""

    def setUp(self):
        self.root = machine()
        self.addCleanup(shutil.rmtree, self.root, True)

    def page_problems(self, port, artifact, expect):
        with cdp.Browser() as b:
            b.open("http://127.0.0.1:%d" % port)
            found = b.wait_for("document.getElementById('problems').innerText.includes(%s)" % json.dumps(expect))
            shot(b, artifact)
            return found, b.evaluate("document.getElementById('problems').innerText"), text_of(b, "status-text")

    def test_agent_program_missing(self):
        state = tempfile.mkdtemp(prefix="zv-state-")
        self.addCleanup(shutil.rmtree, state, True)
        # a copy of the server with no snapshot program beside it, as the built one has
        lonely = os.path.join(state, "share", "app", "backend")
        shutil.copytree(zvtest.backend_dir(), lonely)
        with ServerProcess(snapshot=None, env={"PATH": "/nonexistent", "XDG_STATE_HOME": state},
                           script=os.path.join(lonely, "server.py"), args=machine_args(self.root)) as s:
            stats = s.stats_when(lambda st: st["agent"]["state"] == "missing")
            self.assertEqual(stats["agent"]["state"], "missing")
            found, problems, status = self.page_problems(s.port, "backend-problem-agent-missing.png",
                                                         "No se encuentra el programa del agente")
        self.assertTrue(found, problems)
        self.assertIn("zelvora-snapshot", problems)
        self.assertIn("apt install --reinstall zel-vora", problems)
        self.assertEqual(status, "Falta el agente")

    def test_agent_program_failing(self):
        folder = tempfile.mkdtemp(prefix="zv-agent-")
        self.addCleanup(shutil.rmtree, folder, True)
        broken = os.path.join(folder, "zelvora-snapshot")
        with open(broken, "w") as f:
            f.write("#!/bin/sh\necho 'zelvora-snapshot: cannot read /proc/stat: Permission denied' >&2\nexit 3\n")
        os.chmod(broken, 0o755)
        with ServerProcess(snapshot=broken, args=machine_args(self.root)) as s:
            stats = s.stats_when(lambda st: st["agent"]["state"] == "failed")
            self.assertEqual(stats["agent"]["state"], "failed")
            self.assertIn("código 3", stats["agent"]["detail"])
            self.assertIn("Permission denied", stats["agent"]["detail"])
            found, problems, status = self.page_problems(s.port, "backend-problem-agent-failing.png",
                                                         "El programa del agente falla")
        self.assertTrue(found, problems)
        self.assertIn("terminó con el código 3: zelvora-snapshot: cannot read /proc/stat: Permission denied", problems)
        self.assertEqual(status, "El agente falla")

    def test_history_read_only(self):
        if not shutil.which("unshare"):
            self.skipTest("unshare is missing")
        seed_history(hours=2)
        folder = os.path.dirname(server.history_path())
        wrapper = ["unshare", "-rm", "sh", "-c",
                   'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$@"', folder]
        probe = subprocess.run(wrapper + ["true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here: %s" % probe.stderr.decode(errors="replace").strip())
        s = ServerProcess(args=machine_args(self.root))
        s.cmd = wrapper + s.cmd
        with s:
            self.assertEqual(s.stats_when(lambda st: st["live"])["history"], "read-only")
            found, problems, status = self.page_problems(s.port, "backend-problem-history-read-only.png",
                                                         "solo lectura")
        self.assertTrue(found, problems)
        self.assertIn(server.history_path(), problems)
        self.assertIn("permisos", problems)

    def test_server_lost(self):
        s = ServerProcess(args=machine_args(self.root)).start()
        try:
            s.stats_when(lambda st: st["live"])
            with cdp.Browser() as b:
                b.open("http://127.0.0.1:%d" % s.port)
                self.assertTrue(live(b))
                s.stop()
                found = b.wait_for("document.getElementById('problems').innerText.includes("
                                   "'El servidor del tablero no responde')")
                shot(b, "backend-problem-server-lost.png")
                self.assertTrue(found)
                self.assertEqual(text_of(b, "status-text"), "Servidor no disponible")
        finally:
            s.kill()


if __name__ == "__main__":
    unittest.main()
