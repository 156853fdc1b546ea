#!/usr/bin/env python3
"""How legible a status icon is against the panel behind it, from screenshots (binary PPM) of its
animation: in the icon's slot X Y SIZE (top-left corner and side) of each picture, the panel's
colour is the median of the ring of pixels just outside the slot, the figure is what differs from
it, and its outline (figure pixels beside the panel around it) is legible where a pixel of the
figure within one pixel of it stands out at least 3:1 (WCAG contrast) from the panel. Prints the
share of the outline that is legible in the picture where it is least, each picture's share, the
panel's colour and luma, the mean luma of the half of the figure that stands out most (its ink),
and, from the picture where the figure stands out most, the contrast of its strongest tenth and
whether that is darker or lighter than the panel:
  legible 0.97 (0.97 1.00 1.00) panel 207,210,212 luma 209 ink 62 strongest 9.8 darker"""
import sys

from ppm import read_ppm


def linear(c):
    c /= 255
    return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4


def luminance(rgb):
    return 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2])


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def luma(rgb):
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]


def measure(path, x0, y0, size):
    width, height, img = read_ppm(path)

    def pixel(x, y):
        i = (y * width + x) * 3
        return tuple(img[i : i + 3])

    ring = []
    for d in range(-2, size + 2):
        for x, y in ((x0 + d, y0 - 2), (x0 + d, y0 + size + 1), (x0 - 2, y0 + d), (x0 + size + 1, y0 + d)):
            if 0 <= x < width and 0 <= y < height:
                ring.append(pixel(x, y))
    panel = tuple(sorted(p[c] for p in ring)[len(ring) // 2] for c in range(3))
    figure = {}
    for y in range(max(0, y0), min(height, y0 + size)):
        for x in range(max(0, x0), min(width, x0 + size)):
            p = pixel(x, y)
            if max(abs(p[c] - panel[c]) for c in range(3)) > 24:
                figure[(x, y)] = p
    if not figure:
        return 0.0, panel, None, 1.0, False
    # the panel around the figure: what is not figure and reaches the slot's edge (a pale part
    # inside the figure, as light as the panel, is no edge of it)
    xs, ys = range(max(0, x0) - 1, min(width, x0 + size) + 1), range(max(0, y0) - 1, min(height, y0 + size) + 1)
    outside = set()
    todo = [(x, y) for x in xs for y in ys if x in (xs[0], xs[-1]) or y in (ys[0], ys[-1])]
    while todo:
        x, y = todo.pop()
        if (x, y) in outside or (x, y) in figure or x not in xs or y not in ys:
            continue
        outside.add((x, y))
        todo += [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]
    outline = legible = 0
    for (x, y) in figure:
        if not any((x + dx, y + dy) in outside for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
            continue
        outline += 1
        near = (figure.get((x + dx, y + dy)) for dx in (-1, 0, 1) for dy in (-1, 0, 1))
        if max(contrast(p, panel) for p in near if p is not None) >= 3.0:
            legible += 1
    inks = sorted((luma(p) for p in figure.values()), key=lambda v: abs(v - luma(panel)), reverse=True)
    inks = inks[: max(1, len(inks) // 2)]
    ink = sum(inks) / len(inks)
    ranked = sorted(figure.values(), key=lambda p: contrast(p, panel), reverse=True)
    strong = ranked[: max(1, len(ranked) // 10)]
    strongest = min(contrast(p, panel) for p in strong)
    darker = sum(luma(p) for p in strong) / len(strong) < luma(panel)
    return legible / max(1, outline), panel, ink, strongest, darker


def main():
    x0, y0, size = (int(v) for v in sys.argv[1:4])
    results = [measure(path, x0, y0, size) for path in sys.argv[4:]]
    worst = min(results, key=lambda r: r[0])
    best = max(results, key=lambda r: r[3])
    share, panel, ink = worst[0], worst[1], worst[2]
    print(
        f"legible {share:.2f} ({' '.join(f'{r[0]:.2f}' for r in results)}) "
        f"panel {panel[0]},{panel[1]},{panel[2]} luma {round(luma(panel))} "
        f"ink {'none' if ink is None else round(ink)} "
        f"strongest {best[3]:.1f} {'darker' if best[4] else 'lighter'}"
    )


main()
