#!/usr/bin/python3
"""Side by side for one or more copies of the dashboard server (e.g. this tree's and an older one):
the local page's answers while a client on the network holds 300 slow connections, re-opened
whenever the server drops one: "head" sends its request head a byte every half second, "body"
sends a whole head announcing a 64 KiB body and then the body a byte every half second (a
connection in the middle of a request, which a full server cannot drop to make room).

Runs inside a private network namespace with an address of its own for the network side:

    tests/netns.sh bench/backend/remote_flood.py --build-dir BUILD [--server NAME=PATH/server.py ...]

Prints, per server, the statuses of 50 local requests for the page and their latency (median,
95th percentile, largest). Without --server, the build tree's server is measured alone.
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "backend"))
import netpeer  # noqa: E402
import zvtest  # noqa: E402

REMOTE = "10.77.0.1"
FLOOD = 300
ASKS = 50


def measure(name, script, pattern):
    helptext = subprocess.run([sys.executable, script, "--help"], capture_output=True, text=True).stdout
    args = ["--bind", "0.0.0.0"] + (["--allow", REMOTE + "/24"] if "--allow" in helptext else [])
    s = zvtest.ServerProcess(args=args, script=script).start()
    stop = threading.Event()
    opened = []

    def open_slow():
        try:
            c = socket.create_connection((REMOTE, s.port), timeout=5)
            c.setblocking(False)
            c.send(b"G" if pattern == "head" else
                   b"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n")
            return c
        except OSError:
            return None

    def flood():
        conns = [open_slow() for _ in range(FLOOD)]
        opened.append(True)
        while not stop.is_set():
            for i, c in enumerate(conns):
                try:
                    if c is None:
                        raise OSError
                    c.send(b"E" if pattern == "head" else b"x")
                except OSError:
                    if c is not None:
                        c.close()
                    conns[i] = open_slow()
            stop.wait(0.5)
        for c in conns:
            if c is not None:
                c.close()

    t = threading.Thread(target=flood)
    t.start()
    statuses, times = {}, []
    try:
        zvtest.wait_for(lambda: opened, timeout=60)
        for _ in range(ASKS):
            start = time.perf_counter()
            try:
                status = s.get("/", timeout=5).status
            except OSError as e:
                status = type(e).__name__
            times.append((time.perf_counter() - start) * 1000)
            statuses[status] = statuses.get(status, 0) + 1
            time.sleep(0.05)
    finally:
        stop.set()
        t.join()
        s.stop()
    times.sort()
    print("%-12s %-5s statuses %-28s median %7.2f ms  p95 %7.2f ms  max %7.2f ms" % (
        name, pattern, statuses, statistics.median(times), times[int(len(times) * 0.95) - 1], times[-1]), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--server", action="append", default=[], metavar="NAME=PATH")
    args = parser.parse_args()
    netpeer.require_private_namespace()
    os.environ["ZV_BUILD_DIR"] = os.path.abspath(args.build_dir)
    servers = [s.split("=", 1) for s in args.server] or [
        ("this-tree", os.path.join(args.build_dir, "share", "zel-vora", "app", "backend", "server.py"))]
    netpeer.add_address_interface("zvflood", REMOTE + "/24")
    for pattern in ("head", "body"):
        for name, script in servers:
            measure(name, os.path.abspath(script), pattern)


if __name__ == "__main__":
    main()
