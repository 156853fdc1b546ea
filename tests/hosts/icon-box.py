#!/usr/bin/env python3
"""Prints the bounding box (x0 y0 x1 y1) of what differs between two screenshots (binary PPM)
within the rows [top, bottom), or "none", then the mean luma (0-255) of the changed pixels before
and of the half of them that stand out most after; the host tests find the item's icon in a panel
so, and how it stands out. With --drawn FILE TOP BOTTOM it only says, by its exit status, whether
those rows of one screenshot hold a drawn panel."""
import sys

from ppm import changed_pixels, read_ppm




def drawn(path, top, bottom):
    """Exit status 0 when the rows [top, bottom) show more than the bare black root window of
    Xvfb (a panel is drawn there: plain, as an empty one can be, or not)."""
    w, h, a = read_ppm(path)
    rows = a[max(0, top) * w * 3 : min(h, bottom) * w * 3]
    colours = {rows[i : i + 3] for i in range(0, len(rows), 3)}
    sys.exit(0 if colours - {b"\x00\x00\x00"} else 1)


def main():
    if sys.argv[1] == "--drawn":
        drawn(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    before, after, top, bottom = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    w, h, a = read_ppm(before)
    w2, h2, b = read_ppm(after)
    if (w, h) != (w2, h2):
        raise SystemExit("screenshots differ in size")
    # changed pixels per column; the icon is the heaviest run of changed columns (a panel may
    # also shift a separator or a clock by a pixel or two elsewhere)
    changed = {}
    for x, y in changed_pixels(a, b, w, range(max(0, top), min(h, bottom))):
        changed.setdefault(x, []).append(y)
    runs = []
    for x in sorted(changed):
        if runs and x - runs[-1][-1] <= 6:
            runs[-1].append(x)
        else:
            runs.append([x])
    if not runs:
        print("none")
        return
    run = max(runs, key=lambda cols: sum(len(changed[x]) for x in cols))
    ys = [y for x in run for y in changed[x]]

    def luma(data, x, y):
        i = (y * w + x) * 3
        return 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2]

    points = [(x, y) for x in run for y in changed[x]]
    was = sum(luma(a, x, y) for x, y in points) / len(points)
    # the figure's own colour: the half of the changed pixels that differ most from the panel
    # (the rest are its smoothed edges, whatever the frame of the animation caught)
    inks = sorted((luma(b, x, y) for x, y in points), key=lambda v: abs(v - was), reverse=True)
    inks = inks[: max(1, len(inks) // 2)]
    now = sum(inks) / len(inks)
    print(run[0], min(ys), run[-1], max(ys), round(was), round(now))


main()
