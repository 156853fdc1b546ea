#!/usr/bin/python3
"""Processor cost of the dashboard at idle.

Server mode (the default): one stream reader and one client polling the way the page does
(figures every 3 s, the hour chart every 15 s, the day chart every 2 min). Prints the server's own
CPU time over the run (the snapshot program is the agent's cost and is reported apart).

Window mode (--window): the dashboard window (ZelVora) and Chromium showing the same page of the
same server side by side on one display, for the same seconds, at the same window size. Prints
the CPU time of each program with all its processes (browser, renderer, GPU and utility
processes; the server is apart) and the ratio of the window to Chromium. Needs a display
(run it inside tests/session.sh); --runs repeats the measurement.

Runs with a temporary HOME, so the user's history and port file are untouched.

    idle_cost.py [--build-dir DIR] [--seconds 60] [--snapshot PATH]
    idle_cost.py --window [--build-dir DIR] [--seconds 30] [--runs 3] [--chromium PATH] [--screenshot PNG]
                 [--window-env QT_QUICK_BACKEND=opengl]   (the GPU path, to compare)
"""

import argparse
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def children(pid):
    """Children of every thread: the stream program is started by the reader thread, not the main one."""
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


def descendants(pid):
    """pid and every process below it."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        if not os.path.exists("/proc/%d" % p):
            continue
        found.append(p)
        todo += children(p)
    return found


def tree_cpu(pid, exclude=()):
    """CPU seconds of a process tree, as a map pid -> seconds (processes in exclude left out with
    everything below them)."""
    result, todo = {}, [pid]
    while todo:
        p = todo.pop()
        if p in exclude:
            continue
        try:
            result[p] = cpu_seconds(p)
        except OSError:
            continue
        todo += children(p)
    return result


def process_name(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            # Chromium rewrites its command line as one string with blanks
            args = f.read().replace(b"\0", b" ").decode(errors="replace").split()
        kind = [a[7:] for a in args if a.startswith("--type=")]
        return os.path.basename(args[0]) + ("/" + kind[0] if kind else "")
    except OSError:
        return "?"


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        conn.request("GET", path, headers={"Host": "127.0.0.1:%d" % port})
        r = conn.getresponse()
        r.read()
        return r.status
    finally:
        conn.close()


def start_server(args, home, env_extra, script, snapshot):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"), **env_extra)
    proc = subprocess.Popen([sys.executable, script, "--port", str(port), "--snapshot", snapshot],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    banner = proc.stdout.readline().decode()
    return proc, int(banner.rsplit(":", 1)[1])


def wait_for_window(pid, timeout=30.0):
    """Waits until an X11 window of the process is mapped (xdotool); its id, or None if none shows."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True)
        if r.stdout.strip():
            return r.stdout.split()[0]
        time.sleep(0.2)
    return None


def measure_windows(args, script, snapshot, env_extra):
    """ZelVora and Chromium on the same page side by side; returns the list of (window, chromium)
    CPU seconds, one pair per run."""
    zelvora = os.path.join(args.build_dir, "bin", "ZelVora")
    if not os.access(zelvora, os.X_OK):
        sys.exit("idle_cost: %s is not built" % zelvora)
    if not os.environ.get("DISPLAY"):
        sys.exit("idle_cost: --window needs a display (run it inside tests/session.sh)")
    home = tempfile.mkdtemp(prefix="zv-bench-")
    server, port = start_server(args, home, env_extra, script, snapshot)
    with open(os.path.join(home, ".zel-vora.port"), "w") as f:
        f.write("%d\n" % port)
    url = "http://127.0.0.1:%d" % port
    # side by side on the test display (1920 x 1080), neither covering the other; 960 is the
    # window's minimum width
    width, height = 960, 840
    env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_RUNTIME_DIR=home, DBUS_SESSION_BUS_ADDRESS="disabled:")
    env.update(dict(v.split("=", 1) for v in args.window_env))
    profile = os.path.join(home, "chromium")
    chromium_cmd = [args.chromium, "--no-first-run", "--no-default-browser-check", "--disable-sync",
                    "--disable-background-networking", "--disable-component-update", "--password-store=basic",
                    "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height),
                    "--window-position=%d,0" % width, "--app=" + url]
    if os.geteuid() == 0:
        chromium_cmd.append("--no-sandbox")
    pairs = []
    window = browser = None
    try:
        window = subprocess.Popen([zelvora], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        browser = subprocess.Popen(chromium_cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        windows = {}
        for proc, name in ((window, "ZelVora"), (browser, "chromium")):
            windows[name] = wait_for_window(proc.pid)
            if not windows[name]:
                sys.exit("idle_cost: the %s window did not appear" % name)
        subprocess.run(["xdotool", "windowsize", windows["ZelVora"], str(width), str(height),
                        "windowmove", windows["ZelVora"], "0", "0"], check=False)
        time.sleep(args.settle)  # start-up, the page's first load and its charts are not idle cost
        if args.screenshot:
            subprocess.run(["import", "-window", "root", args.screenshot], check=False)
        for run in range(args.runs):
            w0, c0 = tree_cpu(window.pid, {server.pid}), tree_cpu(browser.pid)
            start = time.monotonic()
            time.sleep(args.seconds)
            wall = time.monotonic() - start
            w1, c1 = tree_cpu(window.pid, {server.pid}), tree_cpu(browser.pid)
            w = {p: w1[p] - w0.get(p, 0.0) for p in w1}
            c = {p: c1[p] - c0.get(p, 0.0) for p in c1}
            wsum, csum = sum(w.values()), sum(c.values())
            pairs.append((wsum, csum))
            print("run %d over %.1f s:" % (run + 1, wall))
            for label, per in (("ZelVora", w), ("chromium", c)):
                total = sum(per.values())
                print("  %-9s %.3f s = %.2f %% of one core  (%s)" % (
                    label, total, total / wall * 100,
                    ", ".join("%s %.2f" % (process_name(p), v) for p, v in sorted(per.items(), key=lambda i: -i[1])
                              if v > 0)))
            print("  ratio     %.2f" % (wsum / csum if csum > 0 else float("inf")))
    finally:
        for proc in (window, browser):
            if proc is not None and proc.poll() is None:
                os.killpg(proc.pid, 15)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, 9)
                    proc.wait()
        server.terminate()
        server.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    ratios = [w / c if c > 0 else float("inf") for w, c in pairs]
    print("ratios: %s (window / Chromium, same page, same %g s)" % (", ".join("%.2f" % r for r in ratios), args.seconds))
    return pairs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--seconds", type=float, default=None, help="length of a run (60 s; 30 s with --window)")
    ap.add_argument("--snapshot", help="snapshot program (default: the built zelvora-snapshot, else a fake)")
    ap.add_argument("--window", action="store_true", help="the dashboard window beside Chromium")
    ap.add_argument("--runs", type=int, default=1, help="runs of --window")
    ap.add_argument("--settle", type=float, default=8.0, help="seconds before --window measures")
    ap.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    ap.add_argument("--screenshot", metavar="PNG", help="the display with both windows, before --window measures")
    ap.add_argument("--window-env", action="append", default=[], metavar="NAME=VALUE",
                    help="an environment variable for both programs (to try an engine setting)")
    args = ap.parse_args()
    if args.seconds is None:
        args.seconds = 30.0 if args.window else 60.0

    script = os.path.join(args.build_dir, "share", "zel-vora", "app", "backend", "server.py")
    if not os.path.isfile(script):
        script = os.path.join(SOURCE, "backend", "server.py")
    snapshot = args.snapshot or os.path.join(args.build_dir, "bin", "zelvora-snapshot")
    env_extra = {}
    if not (os.path.isfile(snapshot) and os.access(snapshot, os.X_OK)):
        snapshot = os.path.join(SOURCE, "tests", "backend", "fake_snapshot.py")
        env_extra["FAKE_SNAPSHOT_INTERVAL"] = "3"

    if args.window:
        measure_windows(args, script, snapshot, env_extra)
        return 0

    home = tempfile.mkdtemp(prefix="zv-bench-")
    proc, port = start_server(args, home, env_extra, script, snapshot)
    try:
        time.sleep(3.5)  # start-up and the first stream lines are not idle cost

        server0 = cpu_seconds(proc.pid)
        kids = children(proc.pid)
        kids0 = {k: cpu_seconds(k) for k in kids}
        start = time.monotonic()
        requests = failures = 0
        next_stats = next_hour = next_day = start
        while time.monotonic() - start < args.seconds:
            now = time.monotonic()
            for due, path, every in (("stats", "/api/stats", 3), ("hour", "/api/history?range=1h", 15),
                                     ("day", "/api/history?range=24h", 120)):
                t = {"stats": next_stats, "hour": next_hour, "day": next_day}[due]
                if now >= t:
                    requests += 1
                    failures += get(port, path) != 200
                    if due == "stats":
                        next_stats += every
                    elif due == "hour":
                        next_hour += every
                    else:
                        next_day += every
            time.sleep(max(0.0, min(next_stats, next_hour, next_day) - time.monotonic()))
        wall = time.monotonic() - start
        server_cpu = cpu_seconds(proc.pid) - server0
        kids_cpu = sum(cpu_seconds(k) - c0 for k, c0 in kids0.items() if os.path.exists("/proc/%d" % k))
        print("dashboard server idle cost over %.1f s (%d requests, %d failed)" % (wall, requests, failures))
        print("  snapshot program: %s" % snapshot)
        print("  server CPU:   %.3f s = %.3f %% of one core" % (server_cpu, server_cpu / wall * 100))
        print("  server RSS:   %.1f MiB" % (rss_kib(proc.pid) / 1024))
        print("  stream child: %.3f s = %.3f %% of one core (the agent's own cost)" % (kids_cpu, kids_cpu / wall * 100))
    finally:
        proc.terminate()
        proc.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
