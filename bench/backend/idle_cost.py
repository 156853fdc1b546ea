#!/usr/bin/python3
"""Processor cost of the dashboard server at idle: one stream reader and one client polling the
way the page does (figures every 3 s, the hour chart every 15 s, the day chart every 2 min).

Prints the server's own CPU time over the run (the snapshot program is the agent's cost and is
reported apart). Runs with a temporary HOME, so the user's history and port file are untouched.

    idle_cost.py [--build-dir DIR] [--seconds 60] [--snapshot PATH]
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


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        conn.request("GET", path, headers={"Host": "127.0.0.1:%d" % port})
        r = conn.getresponse()
        r.read()
        return r.status
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--snapshot", help="snapshot program (default: the built zelvora-snapshot, else a fake)")
    args = ap.parse_args()

    script = os.path.join(args.build_dir, "share", "zel-vora", "app", "backend", "server.py")
    if not os.path.isfile(script):
        script = os.path.join(SOURCE, "backend", "server.py")
    snapshot = args.snapshot or os.path.join(args.build_dir, "bin", "zelvora-snapshot")
    env_extra = {}
    if not (os.path.isfile(snapshot) and os.access(snapshot, os.X_OK)):
        snapshot = os.path.join(SOURCE, "tests", "backend", "fake_snapshot.py")
        env_extra["FAKE_SNAPSHOT_INTERVAL"] = "3"

    home = tempfile.mkdtemp(prefix="zv-bench-")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"), **env_extra)
    proc = subprocess.Popen([sys.executable, script, "--port", str(port), "--snapshot", snapshot],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        banner = proc.stdout.readline().decode()
        port = int(banner.rsplit(":", 1)[1])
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
