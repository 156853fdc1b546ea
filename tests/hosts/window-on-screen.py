#!/usr/bin/env python3
"""Says whether a window's own picture is what the screen shows at its place: SCREEN and WINDOW
are binary PPMs (a shot of the root window, and of the window alone, which a compositing window
manager keeps even while it hides the window), X Y the window's top-left corner on the screen.
Prints the share of the window's pixels that the screen shows alike (each channel within 24),
exits 0 when it is at least MIN (default 0.9). A window mapped behind a shell's overview, or
covered by anything, shows little of itself."""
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
    if len(sys.argv) not in (5, 6):
        raise SystemExit("usage: window-on-screen.py SCREEN WINDOW X Y [MIN]")
    sw, sh, screen = read_ppm(sys.argv[1])
    ww, wh, window = read_ppm(sys.argv[2])
    x0, y0 = int(sys.argv[3]), int(sys.argv[4])
    least = float(sys.argv[5]) if len(sys.argv) == 6 else 0.9
    alike = total = 0
    # every other pixel of every other row is plenty and keeps it quick in plain Python
    for y in range(0, wh, 2):
        sy = y0 + y
        for x in range(0, ww, 2):
            sx = x0 + x
            total += 1
            if not (0 <= sx < sw and 0 <= sy < sh):
                continue
            a = (y * ww + x) * 3
            b = (sy * sw + sx) * 3
            if all(abs(window[a + i] - screen[b + i]) <= 24 for i in range(3)):
                alike += 1
    share = alike / total if total else 0.0
    print(f"{share:.2f}")
    sys.exit(0 if share >= least else 1)


main()
