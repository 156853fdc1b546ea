#!/usr/bin/env python3
"""Finds the entries of a menu that appeared between two screenshots (binary PPM) within the rows
[top, bottom): prints the centre "x y" of each line of text in it, top to bottom, one a line (a
separator line is too thin to count). The host tests click a host's menu entries so, where the
host draws its own menu (a light one). Usage: menu-rows.py BEFORE AFTER TOP BOTTOM"""
import sys

from ppm import changed_pixels, read_ppm


def main():
    before, after, top, bottom = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    w, h, a = read_ppm(before)
    _, _, b = read_ppm(after)
    changed = list(changed_pixels(a, b, w, range(max(0, top), min(h, bottom))))
    if not changed:
        return 1
    def luma(x, y):
        i = (y * w + x) * 3
        return 0.299 * b[i] + 0.587 * b[i + 1] + 0.114 * b[i + 2]

    # the menu is the heaviest run of columns that became light (a menu's background; a window's
    # focus border or a dark panel's figures may change meanwhile too)
    columns = {}
    for x, y in changed:
        if luma(x, y) > 180:
            columns.setdefault(x, []).append(y)
    if not columns:
        return 1
    runs = []
    for x in sorted(columns):
        if runs and x - runs[-1][-1] <= 6:
            runs[-1].append(x)
        else:
            runs.append([x])
    run = max(runs, key=lambda cols: sum(len(columns[x]) for x in cols))
    ys = [y for x in run for y in columns[x]]
    x0, x1, y0, y1 = run[0], run[-1], min(ys), max(ys)

    # the menu's background is its most common shade; text is what stands out of it
    inner = range(x0 + 4, x1 - 3)
    background = sorted(luma(x, (y0 + y1) // 2) for x in inner)[len(inner) // 2]
    rows = []
    for y in range(y0 + 2, y1 - 1):
        ink = sum(1 for x in inner if abs(luma(x, y) - background) > 60)
        rows.append((y, ink))
    bands = []
    for y, ink in rows:
        if ink >= 2:
            if bands and y - bands[-1][1] <= 1:
                bands[-1][1] = y
            else:
                bands.append([y, y])
    for start, end in bands:
        if end - start >= 4:
            print((x0 + x1) // 2, (start + end) // 2)
    return 0


sys.exit(main())
