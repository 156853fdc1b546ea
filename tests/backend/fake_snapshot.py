#!/usr/bin/python3
"""Stands in for the agent's zelvora-snapshot in the backend tests.

With --stream it prints one JSON snapshot per line, like the real program, every
FAKE_SNAPSHOT_INTERVAL seconds (default 0.2). FAKE_SNAPSHOT_FILE names a JSON file whose object
replaces the built-in snapshot; FAKE_SNAPSHOT_LINES ends the stream after that many lines;
FAKE_SNAPSHOT_STARTS names a file that gets one line per start; FAKE_SNAPSHOT_NOISE=1 mixes in
lines that are not snapshots; FAKE_SNAPSHOT_HANG=N stops writing after N lines but stays running
(an agent stuck in a pass); FAKE_SNAPSHOT_ADVANCE=1 moves the host counters on with every line
(processor 0 three quarters busy, 1 a quarter, traffic on each interface and disk, memory stalls)."""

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
    "host": {
        "cpuSeconds": [
            {"cpu": "0", "user": 500.5, "nice": 2.5, "system": 150, "idle": 4000, "iowait": 50, "irq": 5,
             "softirq": 10, "steal": 0.2},
            {"cpu": "1", "user": 480, "nice": 3, "system": 160, "idle": 4100, "iowait": 40, "irq": 4,
             "softirq": 9, "steal": 0.1},
        ],
        "memoryAvailableBytes": 7516192768,
        "swapTotalBytes": 2147479552,
        "temperatures": [
            {"chip": "coretemp", "device": "coretemp.0", "sensor": "temp1", "label": "Package id 0",
             "celsius": 52, "criticalCelsius": 100},
            {"chip": "nvme", "device": "nvme0", "sensor": "temp1", "label": "Composite", "celsius": 38.85,
             "criticalCelsius": None},
        ],
        "thermalZones": [{"zone": "thermal_zone0", "type": "x86_pkg_temp", "celsius": 55}],
        "disks": [
            {"device": "nvme0n1", "reads": 120000, "readBytes": 4096000000, "writes": 80000,
             "writtenBytes": 2048000000, "readSeconds": 12.5, "writeSeconds": 30.25, "ioSeconds": 40},
        ],
        "network": [
            {"device": "enp3s0", "receiveBytes": 8234523412, "receivePackets": 6000000, "receiveErrors": 3,
             "receiveDrops": 4, "transmitBytes": 412345678, "transmitPackets": 3000000, "transmitErrors": 5,
             "transmitDrops": 6},
            {"device": "wlp2s0", "receiveBytes": 1200, "receivePackets": 12, "receiveErrors": 0,
             "receiveDrops": 0, "transmitBytes": 3400, "transmitPackets": 34, "transmitErrors": 0,
             "transmitDrops": 1},
        ],
        "pressure": [
            {"resource": "cpu", "someSeconds": 1.5, "fullSeconds": None},
            {"resource": "memory", "someSeconds": 2.5, "fullSeconds": 0.75},
            {"resource": "io", "someSeconds": 9.25, "fullSeconds": 4.5},
        ],
        "battery": {"ratio": 0.8, "state": "discharging"},
    },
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
    hang = int(os.environ.get("FAKE_SNAPSHOT_HANG", "0"))
    advance = os.environ.get("FAKE_SNAPSHOT_ADVANCE") == "1" and "host" in snapshot
    sent = 0
    try:
        while not limit or sent < limit:
            if noise:
                sys.stdout.write("not json at all\n[1, 2, 3]\n{\"cpuPercent\": \"high\", \"topCPU\": 7}\n")
            if advance:
                host = snapshot["host"]
                for core, busy in zip(host["cpuSeconds"], (0.75, 0.25)):
                    core["user"] += interval * busy
                    core["idle"] += interval * (1 - busy)
                for n in host["network"]:
                    n["receiveBytes"] += int(2_500_000 * interval)
                    n["transmitBytes"] += int(120_000 * interval)
                for d in host["disks"]:
                    d["readBytes"] += int(40_000_000 * interval)
                    d["writtenBytes"] += int(8_000_000 * interval)
                    d["ioSeconds"] += interval * 0.35
                for p in host["pressure"]:
                    p["someSeconds"] += interval * (0.12 if p["resource"] == "memory" else 0.02)
            sys.stdout.write(json.dumps(snapshot, ensure_ascii=False) + "\n")
            sys.stdout.flush()
            sent += 1
            while hang and sent >= hang:
                time.sleep(3600)
            time.sleep(interval)
    except (BrokenPipeError, KeyboardInterrupt):
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
