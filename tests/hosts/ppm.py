"""Reads the binary PPM screenshots the host tests take (ImageMagick's `import`)."""


def read_ppm(path):
    """Returns (width, height, pixels) of an 8-bit binary PPM, pixels as RGB bytes row by row."""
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


def changed_pixels(a, b, width, rows, threshold=24):
    """Yields (x, y) of each pixel in the given rows whose colour differs between the two
    same-sized pictures by more than threshold in some channel."""
    for y in rows:
        row = y * width * 3
        if a[row : row + width * 3] == b[row : row + width * 3]:
            continue
        for x in range(width):
            i = row + x * 3
            if max(abs(a[i + c] - b[i + c]) for c in range(3)) > threshold:
                yield x, y
