#!/usr/bin/python3
"""Stands in for the agent's zelvora-snapshot in the backend tests.

With --stream it prints one JSON snapshot per line, like the real program, every
FAKE_SNAPSHOT_INTERVAL seconds (default 0.2). FAKE_SNAPSHOT_FILE names a JSON file whose object
replaces the built-in snapshot; FAKE_SNAPSHOT_LINES ends the stream after that many lines;
FAKE_SNAPSHOT_STARTS names a file that gets one line per start; FAKE_SNAPSHOT_NOISE=1 mixes in
lines that are not snapshots."""

import json
import os
import sys
import time

SNAPSHOT = {
    "cpuPercent": 12.34,
    "loadAvg": "1.50 \u00b7 2.25 \u00b7 3.00",
    "ramUsedGB": 9.44,
    "ramTotalGB": 16.0,
    "swapUsedGB": 1.23,
    "diskFreeGB": 85.64,
    "diskTotalGB": 476.9,
    "diskUsedPct": 82.04,
    "batteryPct": 80,
    "batteryState": "Descargando",
    "trashText": "1.2G",
    "localIP": "192.168.1.20",
    "uptime": "3d 4h",
    "topCPU": [
        {"id": 4242, "name": "firefox-esr", "cpu": 38.2, "memMB": 1843.0, "canClose": True,
         "bundlePath": "/usr/share/applications/firefox-esr.desktop"},
        {"id": 977, "name": "Xorg", "cpu": 7.5, "memMB": 212.4, "canClose": False, "bundlePath": None},
        {"id": 1313, "name": "evil\"name\\with\nnewline <b>bold</b>", "cpu": 3.1, "memMB": 40.0,
         "canClose": False, "bundlePath": None},
    ],
    "topRAM": [
        {"id": 4242, "name": "firefox-esr", "cpu": 38.2, "memMB": 1843.0, "canClose": True,
         "bundlePath": "/usr/share/applications/firefox-esr.desktop"},
        {"id": 2020, "name": "code", "cpu": 1.0, "memMB": 960.6, "canClose": True,
         "bundlePath": "/usr/share/applications/code.desktop"},
    ],
}


def main():
    if "--stream" not in sys.argv[1:]:
        print(json.dumps(SNAPSHOT, ensure_ascii=False))
        return 0
    starts = os.environ.get("FAKE_SNAPSHOT_STARTS")
    if starts:
        with open(starts, "a") as f:
            f.write("%d\n" % os.getpid())
    snapshot = SNAPSHOT
    if os.environ.get("FAKE_SNAPSHOT_FILE"):
        with open(os.environ["FAKE_SNAPSHOT_FILE"], encoding="utf-8") as f:
            snapshot = json.load(f)
    interval = float(os.environ.get("FAKE_SNAPSHOT_INTERVAL", "0.2"))
    limit = int(os.environ.get("FAKE_SNAPSHOT_LINES", "0"))
    noise = os.environ.get("FAKE_SNAPSHOT_NOISE") == "1"
    sent = 0
    try:
        while not limit or sent < limit:
            if noise:
                sys.stdout.write("not json at all\n[1, 2, 3]\n{\"cpuPercent\": \"high\", \"topCPU\": 7}\n")
            sys.stdout.write(json.dumps(snapshot, ensure_ascii=False) + "\n")
            sys.stdout.flush()
            sent += 1
            time.sleep(interval)
    except (BrokenPipeError, KeyboardInterrupt):
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
