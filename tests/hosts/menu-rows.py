#!/usr/bin/env python3
"""Finds the entries of a menu that appeared between two screenshots (binary PPM) within the rows
[top, bottom): prints the centre "x y" of each line of text in it, top to bottom, one a line (a
separator line is too thin to count). The host tests click a host's menu entries so, where the
host draws its own menu. Usage: menu-rows.py BEFORE AFTER TOP BOTTOM

The menu is found by its sides: the longest straight vertical runs of changed pixels (its border
and shadow), which no text or figure changing meanwhile elsewhere (a clock, a panel's numbers)
makes; inside it only the second picture counts."""
import sys

from ppm import changed_pixels, read_ppm


def longest_run(ys):
    best = (0, 0, -1)
    start = prev = None
    for y in ys:
        if prev is not None and y == prev + 1:
            prev = y
        else:
            start = prev = y
        if prev - start > best[2] - best[1]:
            best = (0, start, prev)
    return best[1], best[2]


def main():
    before, after, top, bottom = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    w, h, a = read_ppm(before)
    _, _, b = read_ppm(after)
    columns = {}
    for x, y in changed_pixels(a, b, w, range(max(0, top), min(h, bottom))):
        columns.setdefault(x, []).append(y)
    runs = {x: longest_run(sorted(ys)) for x, ys in columns.items()}
    if not runs:
        return 1
    # the menu's two sides run alike from its top to its bottom, 40 pixels apart or more (a
    # window's border that changed colour is one side alone)
    found = None
    for side in sorted(runs, key=lambda x: runs[x][1] - runs[x][0], reverse=True):
        y0, y1 = runs[side]
        if y1 - y0 < 40:
            break
        sides = [x for x, (s, e) in runs.items() if abs(s - y0) <= 3 and abs(e - y1) <= 3]
        if max(sides) - min(sides) >= 40:
            found = (min(sides), max(sides), y0, y1)
            break
    if not found:
        return 1
    x0, x1, y0, y1 = found

    def luma(x, y):
        i = (y * w + x) * 3
        return 0.299 * b[i] + 0.587 * b[i + 1] + 0.114 * b[i + 2]

    # the menu's background is its most common shade; text is what stands out of it
    inner = range(x0 + 6, x1 - 5)
    background = sorted(luma(x, (y0 + y1) // 2) for x in inner)[len(inner) // 2]
    bands = []
    for y in range(y0 + 3, y1 - 2):
        if sum(1 for x in inner if abs(luma(x, y) - background) > 60) >= 2:
            if bands and y - bands[-1][1] <= 1:
                bands[-1][1] = y
            else:
                bands.append([y, y])
    for start, end in bands:
        if end - start >= 4:
            print((x0 + x1) // 2, (start + end) // 2)
    return 0


sys.exit(main())
