#!/usr/bin/env python3
"""Boxes of what is drawn on a bar (binary PPMs of the same strip of the screen, LEFT its x on the
screen): the pixels unlike the bar's own colour (the strip's commonest) by more than 24 in some
channel, in groups of columns that a gap of more than 4 px parts.
  ink-box.py runs LEFT PPM            one line "x0 y0 x1 y1" per group, in screen coordinates
  ink-box.py first LEFT X0 X1 PPM...  the first group within the screen columns X0..X1 in each
                                      picture: the largest width and the largest height among
                                      them, then the box of the widest ("none" if nothing is drawn)
GNOME Shell's top bar: its own status icons, and the item's figure across its animation (where
the item sits moves with its label's width, so each picture is measured on its own)."""
import sys
from collections import Counter

from ppm import read_ppm


def drawn(path):
    w, h, data = read_ppm(path)
    bar = Counter(data[i : i + 3] for i in range(0, len(data), 3)).most_common(1)[0][0]
    for y in range(h):
        row = y * w * 3
        for x in range(w):
            i = row + x * 3
            if max(abs(data[i + c] - bar[c]) for c in range(3)) > 24:
                yield x, y


def runs(path, x0=0, x1=None):
    cols = {}
    for x, y in drawn(path):
        if x >= x0 and (x1 is None or x <= x1):
            cols.setdefault(x, []).append(y)
    run = []
    for x in sorted(cols) + [None]:
        if run and (x is None or x - run[-1] > 4):
            ys = [y for c in run for y in cols[c]]
            yield run[0], min(ys), run[-1], max(ys)
            run = []
        if x is not None:
            run.append(x)


def main():
    mode, left = sys.argv[1], int(sys.argv[2])
    if mode == "runs":
        for x0, y0, x1, y1 in runs(sys.argv[3]):
            print(x0 + left, y0, x1 + left, y1)
    elif mode == "first":
        boxes = [next(runs(path, int(sys.argv[3]) - left, int(sys.argv[4]) - left), None) for path in sys.argv[5:]]
        boxes = [b for b in boxes if b]
        if not boxes:
            print("none")
            return
        width = max(b[2] - b[0] + 1 for b in boxes)
        height = max(b[3] - b[1] + 1 for b in boxes)
        x0, y0, x1, y1 = max(boxes, key=lambda b: b[2] - b[0])
        print(width, height, x0 + left, y0, x1 + left, y1)
    else:
        raise SystemExit("usage: ink-box.py runs LEFT PPM | first LEFT X0 X1 PPM...")


main()
