"""The dashboard window as a screen reader sees it: the real ZelVora showing the real server's page
on the test display, with an AT-SPI bus on a private session bus whose IsEnabled is set (as a
screen reader sets it), nothing forced in the web engine. The tree, read with pyatspi, names
every card and every chart (the chart's name carries its latest figures), the live status and
the process tables. The tree dump is saved as an artifact. Skips (77) without pyatspi or AT-SPI."""

import os
import shutil
import signal
import subprocess
import sys
import time

SOURCE = os.environ.get("ZV_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("ZV_BUILD_DIR", os.path.join(SOURCE, "build"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "backend"))

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
CARDS = ("Procesador", "Memoria", "Swap", "Disco", "Red", "Batería")
CHARTS = ("Procesador", "Memoria", "Swap", "Disco", "Red", "Batería")


def skip(reason):
    print("test_atspi: skipped: " + reason)
    sys.exit(77)


def walk(node, depth=0, out=None, limit=3000):
    """[(depth, role, name)] of the tree under node, depth first."""
    out = [] if out is None else out
    if node is None or len(out) > limit:
        return out
    try:
        out.append((depth, node.getRoleName(), node.name or ""))
        count = node.childCount
    except Exception:  # a node that went away while it was read
        return out
    for i in range(min(count, 500)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1, out, limit)
    return out


def dashboard_tree(pyatspi):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "ZelVora":
            return walk(app)
    return []


def main():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS", "").startswith("unix:"):
        skip("no private session bus (run through tests/isolate.sh with ZV_NEEDS_DBUS)")
    try:
        import pyatspi  # noqa: F401 (imported after the bus is up)
    except ImportError:
        skip("pyatspi is not installed (python3-pyatspi)")
    if not os.access(LAUNCHER, os.X_OK) or not shutil.which("busctl"):
        skip("the AT-SPI bus launcher or busctl is missing")
    program = os.path.join(BUILD, "bin", "ZelVora")
    if not os.access(program, os.X_OK):
        skip("ZelVora is not built")

    import zvtest
    import test_browser

    test_browser.seed_history(hours=2)
    root = zvtest.machine()
    procs = []
    failures = []
    try:
        server = zvtest.ServerProcess(args=zvtest.machine_args(root)).start()
        procs.append(server.proc)
        with open(zvtest.port_file(), "w") as f:
            f.write("%d\n" % server.port)
        launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        procs.append(launcher)
        # what a screen reader does when it starts: the accessibility of the session is on
        enabled = zvtest.wait_for(lambda: subprocess.run(
            ["busctl", "--user", "set-property", "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status",
             "IsEnabled", "b", "true"], capture_output=True).returncode == 0, 10)
        if not enabled:
            skip("the AT-SPI bus did not come up")
        state = subprocess.run(["busctl", "--user", "get-property", "org.a11y.Bus", "/org/a11y/bus",
                                "org.a11y.Status", "IsEnabled"], capture_output=True, text=True).stdout
        if state.strip() != "b true":
            skip("the AT-SPI bus does not keep IsEnabled (its settings service, dconf, is missing)")
        env = dict(os.environ)
        env.pop("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", None)
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        flags = env.get("QTWEBENGINE_CHROMIUM_FLAGS", "")
        if "accessibility" in flags:
            env.pop("QTWEBENGINE_CHROMIUM_FLAGS")
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(app)

        import pyatspi

        def ready():
            tree = dashboard_tree(pyatspi)
            names = {(role, name) for _, role, name in tree}
            charted = all(any(role == "image" and name.startswith(chart + ", la última hora: ") and "último" in name
                              for role, name in names) for chart in CHARTS)
            return tree if charted and ("label", "En vivo") in names else None

        tree = zvtest.wait_for(ready, 40, 0.5) or dashboard_tree(pyatspi)
        dump = "\n".join("%s%s %r" % ("  " * depth, role, name) for depth, role, name in tree)
        with open(os.path.join(zvtest.artifacts_dir(), "atspi-dashboard.txt"), "w", encoding="utf-8") as f:
            f.write(dump + "\n")
        names = {(role, name) for _, role, name in tree}
        roles_named = lambda wanted: {name for role, name in names if role == wanted}
        for card in CARDS:
            if card not in roles_named("section"):
                failures.append("no card named %r" % card)
        for chart in CHARTS:
            if not any(name.startswith(chart + ", la última hora: ") and "último" in name and "máximo" in name
                       for name in roles_named("image")):
                failures.append("no chart named %r with its latest figures" % chart)
        if ("label", "En vivo") not in names:
            failures.append("the live status is not in the tree")
        for table in ("Top procesos · CPU", "Top procesos · RAM"):
            if table not in roles_named("table"):
                failures.append("no table named %r" % table)
        for figure in ("12.3%", "9.4/16G", "firefox-esr"):
            if not any(name == figure for _, name in names):
                failures.append("the figure %r is not in the tree" % figure)
        if not any(role == "push button" and name == "7 d" for role, name in names):
            failures.append("the range buttons are not in the tree")
    finally:
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        print("tree dump: %s" % os.path.join(zvtest.artifacts_dir(), "atspi-dashboard.txt"))
        return 1
    print("PASS: the page's cards, charts, status and tables are named in the AT-SPI tree (%d nodes)" % len(tree))
    return 0


if __name__ == "__main__":
    sys.exit(main())
