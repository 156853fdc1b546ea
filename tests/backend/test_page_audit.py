"""The page checked by axe-core (the npm package, installed into the build tree on first use and
injected into the page in headless Chromium): no accessibility violation, with live figures and
a week of history, at a phone's width and a desktop's, without a battery and with every problem
banner showing. Reports itself skipped (77) when axe-core cannot be had."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import cdp
import zvtest
from zvtest import ServerProcess

server = zvtest.load_server_module()

AXE_VERSION = "4"


def axe_source():
    """axe.min.js from the build tree, installed there with npm when missing; None if it cannot be."""
    build = os.environ.get("ZV_BUILD_DIR") or tempfile.gettempdir()
    prefix = os.path.join(build, "npm")
    path = os.path.join(prefix, "node_modules", "axe-core", "axe.min.js")
    if not os.path.isfile(path) and shutil.which("npm"):
        os.makedirs(prefix, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", prefix, "--no-audit", "--no-fund", "--no-save",
                        "--loglevel=error", "axe-core@" + AXE_VERSION],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240, check=False)
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        return f.read()


AXE = axe_source()

RUN_AXE = """
axe.run(document, {resultTypes: ["violations"]}).then((r) => r.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.slice(0, 5).map((n) => n.target.join(" ") + ": " + n.failureSummary),
})))
"""


def seed_week():
    store = server.HistoryStore(server.history_path())
    import math
    import time
    now = time.time()
    for i in range(0, 7 * 86400, 120):
        store.add({"cpu": 30 + 20 * math.sin(i / 5000), "ram": 60, "swap": 1.0, "disk": 80, "rx": 5000,
                   "tx": 700, "battery": 70}, now - 7 * 86400 + i)
    store.close()


@unittest.skipIf(AXE is None, "axe-core cannot be installed here (npm or the registry missing)")
class AxeTest(unittest.TestCase):
    def audit(self, browser, url, width, expect=None):
        browser.open(url, width=width, height=900)
        browser.wait_for("document.getElementById('status-text').textContent !== 'Esperando datos del agente…'")
        if expect:
            self.assertTrue(browser.wait_for(expect))
        browser.wait_for("!document.getElementById('chart-cpu-summary').textContent.startsWith('Cargando')")
        browser.evaluate(AXE)
        violations = browser.evaluate(RUN_AXE, timeout=120)
        self.assertEqual(violations, [], json.dumps(violations, ensure_ascii=False, indent=1))

    def test_live_page_has_no_violations(self):
        seed_week()
        for battery in (True, False):
            root = zvtest.machine(battery=battery)
            self.addCleanup(shutil.rmtree, root, True)
            with ServerProcess(args=zvtest.machine_args(root)) as s, cdp.Browser() as b:
                s.stats_when(lambda st: st["live"])
                for width in (390, 1280):
                    for range_name in ("1h", "7d"):
                        with self.subTest(battery=battery, width=width, range=range_name):
                            self.audit(b, "http://127.0.0.1:%d" % s.port, width,
                                       "document.getElementById('status-text').textContent === 'En vivo'")
                            b.evaluate("document.querySelector('.ranges button[data-range=%s]').click()"
                                       % json.dumps(range_name))
                            b.wait_for("document.getElementById('chart-cpu').getAttribute('aria-label')"
                                       ".includes('último')")
                            b.evaluate(AXE)
                            violations = b.evaluate(RUN_AXE, timeout=120)
                            self.assertEqual(violations, [], json.dumps(violations, ensure_ascii=False, indent=1))

    def test_page_with_problems_has_no_violations(self):
        state = tempfile.mkdtemp(prefix="zv-state-")
        self.addCleanup(shutil.rmtree, state, True)
        lonely = os.path.join(state, "share", "app", "backend")
        shutil.copytree(zvtest.backend_dir(), lonely)
        root = zvtest.machine()
        self.addCleanup(shutil.rmtree, root, True)
        with ServerProcess(snapshot=None, env={"PATH": "/nonexistent", "XDG_STATE_HOME": state},
                           script=os.path.join(lonely, "server.py"), args=zvtest.machine_args(root)) as s, \
                cdp.Browser() as b:
            self.audit(b, "http://127.0.0.1:%d" % s.port, 1280,
                       "document.getElementById('problems').innerText.includes('No se encuentra')")


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # every case skipped: the test could not run here
    sys.exit(77 if result.skipped and len(result.skipped) == result.testsRun else 0)
