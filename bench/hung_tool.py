#!/usr/bin/env python3
"""A tool that never ends, against the real programs: every `du` the sampler starts on the trash
is stopped (SIGSTOP, as on a stalled mount). Reports how long the pass with the stuck tool took,
that later passes still ran, and how long quitting took with a tool stuck.

  hung_tool.py snapshot BUILD_DIR     zelvora-snapshot --stream, then SIGTERM
  hung_tool.py agent BUILD_DIR        ZelVoraMenu, then "Salir" through its D-Bus menu
                                      (run inside tests/session.sh and dbus-run-session)
"""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time


def children(pid):
    out = []
    for path in glob.glob(f"/proc/{pid}/task/*/children"):
        try:
            with open(path) as f:
                out += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Staller(threading.Thread):
    """Stops every du child of pid as soon as it appears; notes when it stopped and when it went."""

    def __init__(self, pid, t0):
        super().__init__(daemon=True)
        self.pid, self.t0 = pid, t0
        self.stopped = {}  # du pid -> [stopped at, gone at]
        self.running = True

    def run(self):
        while self.running and alive(self.pid):
            for c in children(self.pid):
                if c not in self.stopped and comm(c) == "du":
                    try:
                        os.kill(c, signal.SIGSTOP)
                        self.stopped[c] = [time.monotonic() - self.t0, None]
                    except ProcessLookupError:
                        pass
            for c, times in self.stopped.items():
                if times[1] is None and not alive(c):
                    times[1] = time.monotonic() - self.t0
            time.sleep(0.002)


def trash_home():
    home = tempfile.mkdtemp(prefix="zv-hung-")
    files = os.path.join(home, ".local/share/Trash/files")
    # enough entries that du runs for a while and is caught running
    for d in range(40):
        sub = os.path.join(files, f"folder{d}")
        os.makedirs(sub)
        for i in range(500):
            open(os.path.join(sub, f"f{i}"), "w").close()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    return home, env


def report_stalls(staller):
    for c, (stopped, gone) in sorted(staller.stopped.items(), key=lambda kv: kv[1][0]):
        held = f"{gone - stopped:.2f} s" if gone is not None else "still there"
        print(f"  du {c}: stopped at {stopped:.2f} s, killed and reaped after {held}")


def snapshot(build):
    home, env = trash_home()
    t0 = time.monotonic()
    proc = subprocess.Popen([os.path.join(build, "bin/zelvora-snapshot"), "--stream"], env=env,
                            stdout=subprocess.PIPE, text=True)
    staller = Staller(proc.pid, t0)
    staller.start()
    lines = []
    # two slow passes (every fifth pass samples the trash), each with its du stopped
    while len(staller.stopped) < 2 or len(lines) < 8:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(time.monotonic() - t0)
        if time.monotonic() - t0 > 90:
            break
    # quit while a du is stuck: wait for the next slow pass to start one
    count = len(staller.stopped)
    while len(staller.stopped) == count and time.monotonic() - t0 < 120:
        time.sleep(0.01)
    time.sleep(0.5)
    t_term = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.stdout.read()
    rc = proc.wait()
    t_quit = time.monotonic() - t_term
    staller.running = False
    gaps = [b - a for a, b in zip(lines, lines[1:])]
    print("zelvora-snapshot --stream with every du stopped:")
    print("  lines at " + ", ".join(f"{t:.1f}" for t in lines) + " s")
    print(f"  longest gap between lines: {max(gaps):.2f} s; lines after the first stuck du: "
          f"{sum(1 for t in lines if t > min(s[0] for s in staller.stopped.values()))}")
    report_stalls(staller)
    print(f"  SIGTERM with a du stuck: exited {rc} after {t_quit:.3f} s")
    subprocess.run(["rm", "-rf", home])


def agent(build):
    home, env = trash_home()
    t0 = time.monotonic()
    proc = subprocess.Popen([os.path.join(build, "bin/ZelVoraMenu")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    staller = Staller(proc.pid, t0)
    staller.start()
    while not staller.stopped and time.monotonic() - t0 < 30:
        time.sleep(0.01)
    time.sleep(1.0)
    service = f"org.kde.StatusNotifierItem-{proc.pid}-1"
    t_quit = time.monotonic()
    subprocess.run(["dbus-send", "--session", f"--dest={service}", "--type=method_call", "/MenuBar",
                    "com.canonical.dbusmenu.Event", "int32:5", "string:clicked", "variant:int32:0",
                    "uint32:0"], check=False)
    try:
        rc = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        rc = None
        proc.kill()
    took = time.monotonic() - t_quit
    staller.running = False
    print("ZelVoraMenu with its du stopped:")
    report_stalls(staller)
    print(f"  \"Salir\" with the du stuck: exited {rc} after {took:.3f} s")
    subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    {"snapshot": snapshot, "agent": agent}[sys.argv[1]](sys.argv[2])
