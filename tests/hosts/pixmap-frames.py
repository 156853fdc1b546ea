#!/usr/bin/env python3
"""The figure in a status item's pixmaps of one size across its animation: asks the item for its
IconPixmap (dbus-send, on the session bus) again and again, until FRAMES different pixmaps of
SIZE px came or SECONDS passed, and prints the number of different ones, then the largest width
and the largest height of the figure (the pixels more than a tenth opaque) in any of them.
  pixmap-frames.py SERVICE SIZE FRAMES SECONDS"""
import re
import subprocess
import sys
import time


def pixmaps(service, size):
    reply = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=" + service, "/StatusNotifierItem",
         "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierItem", "string:IconPixmap"],
        capture_output=True, text=True).stdout
    for m in re.finditer(r"int32 (\d+)\s+int32 (\d+)\s+array of bytes \[([0-9a-f\s]*)\]", reply):
        w, h = int(m.group(1)), int(m.group(2))
        data = bytes.fromhex(re.sub(r"\s", "", m.group(3)))
        if w == size and h == size and len(data) == w * h * 4:
            yield data


def main():
    service, size, wanted, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    frames = set()
    until = time.monotonic() + seconds
    while len(frames) < wanted and time.monotonic() < until:
        frames.update(pixmaps(service, size))
    width = height = 0
    for data in frames:
        # ARGB, big-endian: the alpha is each pixel's first byte
        ink = [(i // 4 % size, i // 4 // size) for i in range(0, len(data), 4) if data[i] > 25]
        if ink:
            xs, ys = [x for x, _ in ink], [y for _, y in ink]
            width, height = max(width, max(xs) - min(xs) + 1), max(height, max(ys) - min(ys) + 1)
    print(len(frames), width, height)


main()
