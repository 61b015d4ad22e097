"""Reading the TV screen of a board: its screenshots (PNG) and what they show."""
import os
import struct
import zlib


def read_png(path):
    """An 8-bit RGB PNG as (width, height, rows of bytes), with python's own zlib."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    assert (depth, colour_type, interlace) == (8, 2, 0), header
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        # The board's screenshots leave their rows unfiltered (kind 0): nothing to undo.
        for i in range(stride if kind else 0):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def source_shown(rows, x, y, height):
    """Which test picture ("CV" or "CAM") a window of `height` rows at (x, y) shows, by its name's
    glyphs: the second letter's top row is lit in its first column for "V", its second for "A".
    None when neither reads clearly (no picture, or something drawn over it)."""
    margin, scale = height // 16, max(1, height // 72)

    def lum(col, row):  # the middle of a glyph cell of letter 1, top row
        px, py = x + margin + (1 + 6 + col) * scale + scale // 2, y + margin + scale + scale // 2
        return sum(rows[py][px * 3:px * 3 + 3]) // 3

    first, second = lum(0, 0), lum(1, 0)
    if first > 200 and second < 50:
        return "CV"
    if first < 50 and second > 200:
        return "CAM"
    return None


def picture_colour(picture, lang="en"):
    """The colour of a generated menu picture ("/comm/mute.jpg"), from the build's list of them."""
    build = os.environ.get("DVS_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
    with open(os.path.join(build, "menu-pictures.txt")) as f:
        for line in f:
            path, _, _, colour = line.split()
            if path == lang + picture:
                rgb = int(colour, 16)
                return (rgb >> 16, (rgb >> 8) & 255, rgb & 255)
    raise KeyError(picture)


def pixel(rows, x, y):
    return tuple(rows[y][x * 3:x * 3 + 3])


def near(colour, expected, tolerance=12):
    """Whether two colours agree within what the screen's 5-bit channels and JPEG leave of them."""
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))
