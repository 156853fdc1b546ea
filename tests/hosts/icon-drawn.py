#!/usr/bin/env python3
"""Says whether a status item's icon is drawn unscaled: finds, among the IconPixmap replies the
item sent (the text dbus-monitor prints of them), the pixmap that a screenshot shows 1:1 within
the box X0 Y0 X1 Y1, composited over the panel colour at the box's top-left corner. Prints the
pixmap's size, where it is drawn and the mean error per channel (0-255), then exits 0 when some
pixmap matches to within 3, else 1. Hosts that scale a pixmap to their slot draw a blurred copy
that matches none."""
import re
import sys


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


def read_ppm(path):
    data = open(path, "rb").read()
    magic, w, h, depth, pixels = data.split(maxsplit=4)
    if magic != b"P6" or depth != b"255":
        raise SystemExit("not an 8-bit binary PPM: " + path)
    return int(w), int(h), pixels


def main():
    log, shot = sys.argv[1], sys.argv[2]
    x0, y0, x1, y1 = (int(v) for v in sys.argv[3:7])
    width, height, img = read_ppm(shot)
    x0, y0, x1, y1 = max(0, x0), max(0, y0), min(width - 1, x1), min(height - 1, y1)
    bg = img[(y0 * width + x0) * 3 : (y0 * width + x0) * 3 + 3]
    best = None
    # the host draws one of the last few it fetched (it asks again on every NewIcon)
    for pixmaps in pixmap_replies(log)[-12:]:
        for w, h, data in pixmaps:
            if w > x1 - x0 + 1 or h > y1 - y0 + 1:
                continue
            # expected screen colour of each pixel: ARGB (not premultiplied) over the panel
            expected = []
            for i in range(w * h):
                a = data[i * 4]
                expected.append(tuple((data[i * 4 + 1 + c] * a + bg[c] * (255 - a)) / 255 for c in range(3)))
            limit = 3 * 3 * w * h
            for oy in range(y0, y1 - h + 2):
                for ox in range(x0, x1 - w + 2):
                    err = 0.0
                    for y in range(h):
                        row = ((oy + y) * width + ox) * 3
                        for x in range(w):
                            e = expected[y * w + x]
                            p = row + x * 3
                            err += abs(e[0] - img[p]) + abs(e[1] - img[p + 1]) + abs(e[2] - img[p + 2])
                        if err > limit:
                            break
                    mean = err / (3 * w * h)
                    if best is None or mean < best[0]:
                        best = (mean, w, h, ox, oy)
    if best is None:
        print("none")
        sys.exit(1)
    mean, w, h, ox, oy = best
    print(f"{w}x{h} at {ox},{oy} error {mean:.2f}")
    sys.exit(0 if mean <= 3 else 1)


main()
