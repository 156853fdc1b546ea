#!/usr/bin/env python3
"""Finds an item that appeared in a strip of a top bar: BEFORE and AFTER are binary PPMs of the same
strip, LEFT its x on the screen. Prints the box of everything that differs (x0 y0 x1 y1, screen
coordinates) and the right edge of its first part, the icon (the label starts after a gap of more
than 4 px), or "none" when the shots are alike. Unlike icon-box.py it keeps the whole item: GNOME
Shell draws the label beside the icon, with gaps inside the text."""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit("not an 8-bit binary PPM: " + path)
    return int(fields[1]), int(fields[2]), data[pos:]


def main():
    if len(sys.argv) != 4:
        raise SystemExit("usage: bar-item.py BEFORE AFTER LEFT")
    w, h, a = read_ppm(sys.argv[1])
    w2, h2, b = read_ppm(sys.argv[2])
    if (w, h) != (w2, h2):
        raise SystemExit("shots differ in size")
    left = int(sys.argv[3])
    cols, rows = set(), set()
    for y in range(h):
        row = y * w * 3
        if a[row : row + w * 3] == b[row : row + w * 3]:
            continue
        for x in range(w):
            i = row + x * 3
            if max(abs(a[i + c] - b[i + c]) for c in range(3)) > 24:
                cols.add(x)
                rows.add(y)
    if not cols:
        print("none")
        return
    xs = sorted(cols)
    icon_end = xs[0]
    for x in xs[1:]:
        if x - icon_end > 4:
            break
        icon_end = x
    print(xs[0] + left, min(rows), xs[-1] + left, max(rows), icon_end + left)


main()
