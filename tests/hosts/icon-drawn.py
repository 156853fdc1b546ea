#!/usr/bin/env python3
"""Says whether a status item's icon is drawn unscaled: finds, among the IconPixmap replies the
item sent (the text dbus-monitor prints of them), the pixmap that a screenshot shows 1:1 within
the box X0 Y0 X1 Y1, composited over the panel's colour (the one most of the box shows). Prints the
pixmap's size, where it is drawn, the mean error per channel (0-255) and which reply it came in,
then exits 0 when some pixmap matches to within 3, else 1. Hosts that scale a pixmap to their
slot draw a blurred copy that matches none."""
import re
import sys
from collections import Counter

from ppm import read_ppm


def pixmap_replies(path):
    text = open(path, errors="replace").read()
    replies, pos = [], 0
    while True:
        start = text.find('string "IconPixmap"', pos)
        if start < 0:
            return replies
        end = text.find('string "', start + 20)
        end = len(text) if end < 0 else end
        pixmaps = []
        for m in re.finditer(r"int32 (\d+)\s+int32 (\d+)\s+array of bytes \[([0-9a-f\s]*)\]", text[start:end]):
            w, h = int(m.group(1)), int(m.group(2))
            data = bytes.fromhex(re.sub(r"\s", "", m.group(3)))
            if len(data) == w * h * 4:
                pixmaps.append((w, h, data))
        replies.append(pixmaps)
        pos = end




def panel_colour(img, width, x0, y0, x1, y1):
    """The colour most of the box shows: the panel's, around the icon. (A single pixel can fall on
    the panel's edge, which Breeze draws a shade lighter, one row at its top.)"""
    counts = Counter()
    for y in range(y0, y1 + 1):
        row = (y * width + x0) * 3
        counts.update(bytes(img[row + i * 3 : row + i * 3 + 3]) for i in range(x1 - x0 + 1))
    return counts.most_common(1)[0][0]


def mean_error(img, width, expected, w, h, ox, oy, bound):
    """Mean difference per channel between the pixmap's expected colours and the picture at ox,oy,
    or None as soon as it exceeds bound."""
    limit = bound * 3 * w * h
    err = 0.0
    for y in range(h):
        row = ((oy + y) * width + ox) * 3
        for x in range(w):
            e = expected[y * w + x]
            p = row + x * 3
            err += abs(e[0] - img[p]) + abs(e[1] - img[p + 1]) + abs(e[2] - img[p + 2])
        if err > limit:
            return None
    return err / (3 * w * h)


def main():
    log, shot = sys.argv[1], sys.argv[2]
    x0, y0, x1, y1 = (int(v) for v in sys.argv[3:7])
    width, height, img = read_ppm(shot)
    x0, y0, x1, y1 = max(0, x0), max(0, y0), min(width - 1, x1), min(height - 1, y1)
    bg = panel_colour(img, width, x0, y0, x1, y1)
    replies = pixmap_replies(log)
    best = None
    # the host draws one of the pixmaps it fetched (it asks again on every NewIcon), most likely
    # the last: those are tried first, and each later try gives up once it is worse than the best
    for back, pixmaps in enumerate(reversed(replies)):
        for w, h, data in pixmaps:
            if w > x1 - x0 + 1 or h > y1 - y0 + 1:
                continue
            # expected screen colour of each pixel: ARGB (not premultiplied) over the panel
            expected = []
            for i in range(w * h):
                a = data[i * 4]
                expected.append(tuple((data[i * 4 + 1 + c] * a + bg[c] * (255 - a)) / 255 for c in range(3)))
            for oy in range(y0, y1 - h + 2):
                for ox in range(x0, x1 - w + 2):
                    mean = mean_error(img, width, expected, w, h, ox, oy, best[0] if best else float("inf"))
                    if mean is not None and (best is None or mean < best[0]):
                        best = (mean, w, h, ox, oy, back)
    if best is None:
        print(f"none among {len(replies)} replies")
        sys.exit(1)
    mean, w, h, ox, oy, back = best
    which = "the last" if back == 0 else f"the last but {back}"
    print(f"{w}x{h} at {ox},{oy} error {mean:.2f}, from {which} of {len(replies)} replies")
    sys.exit(0 if mean <= 3 else 1)


main()
