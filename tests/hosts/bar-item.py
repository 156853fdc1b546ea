#!/usr/bin/env python3
"""Finds an item that appeared in a strip of a top bar: BEFORE and AFTER are binary PPMs of the same
strip, LEFT its x on the screen. Prints the box of everything that differs (x0 y0 x1 y1, screen
coordinates), the right edge of its first part, the icon (the label starts after a gap of more
than 4 px), and the left edge of the label (the item's right edge when it has none), or "none" when
the shots are alike. Unlike icon-box.py it keeps the whole item: GNOME
Shell draws the label beside the icon, with gaps inside the text."""
import sys

from ppm import changed_pixels, read_ppm




def main():
    if len(sys.argv) != 4:
        raise SystemExit("usage: bar-item.py BEFORE AFTER LEFT")
    w, h, a = read_ppm(sys.argv[1])
    w2, h2, b = read_ppm(sys.argv[2])
    if (w, h) != (w2, h2):
        raise SystemExit("shots differ in size")
    left = int(sys.argv[3])
    cols, rows = set(), set()
    for x, y in changed_pixels(a, b, w, range(h)):
        cols.add(x)
        rows.add(y)
    if not cols:
        print("none")
        return
    xs = sorted(cols)
    icon_end, label = xs[0], xs[-1]
    for x in xs[1:]:
        if x - icon_end > 4:
            label = x
            break
        icon_end = x
    print(xs[0] + left, min(rows), xs[-1] + left, max(rows), icon_end + left, label + left)


main()
