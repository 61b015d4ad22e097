"""The TV screen of a freshly started dvsd: the live picture of source 0 full screen, and the menu
layers set up but showing nothing."""
import os
import struct
import tempfile
import time
import unittest
import zlib

from board import Board, board_tool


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
        for i in range(stride):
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


class Screen(unittest.TestCase):
    def setUp(self):
        self.board = Board()
        self.tmp = tempfile.mkdtemp(prefix="dvs-shot-")

    def tearDown(self):
        self.board.close()
        for name in os.listdir(self.tmp):
            os.remove(os.path.join(self.tmp, name))
        os.rmdir(self.tmp)

    def test_board_root_holds_the_menu_pictures_of_every_language(self):
        for lang in ("en", "ct", "cs"):
            for picture in ("comm/b0.jpg", "comm/kb/kb_space_focus.jpg", "diff/country_44.jpg"):
                path = self.board.path(f"/dvs/bmp/{lang}/{picture}")
                with open(path, "rb") as f:
                    self.assertEqual(f.read(3), b"\xff\xd8\xff", path)

    def test_a_fresh_dvsd_shows_and_plays_source_0_and_nothing_of_the_menu_layers(self):
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())
        shot = os.path.join(self.tmp, "shot.png")
        # The video output draws its first picture on its own thread: a busy machine may show it late.
        end = time.monotonic() + 30
        while True:
            reply = board_tool(self.board, "screenshot", shot)
            width, height, rows = read_png(shot)
            if source_shown(rows, 0, 0, 576) == "CV" or time.monotonic() > end:
                break
            time.sleep(0.1)
        # Both layers are mapped, keyed and given their alpha...
        self.assertIn("fb0: shown 720x576 16-bit, colour key 0x7F7F, alpha 255/255\n", reply)
        self.assertIn("fb1: shown 720x576 16-bit, colour key 0x7F7F, alpha 255/207\n", reply)
        # ...and show nothing over the live picture of source 0, full screen: its name reads clearly
        # in the top left corner, and the moving bars fill the screen to its edges.
        self.assertEqual((width, height), (720, 576))
        self.assertEqual(source_shown(rows, 0, 0, 576), "CV")
        for y in (300, 570):
            self.assertGreater(len({rows[y][i:i + 3] for i in range(0, width * 3, 3)}), 4, y)
        self.assertNotIn("OSD", self.board.output())
        # Its sound plays through the pass-through: source 0's 440 Hz tone on the TV's output.
        end = time.monotonic() + 30
        while time.monotonic() < end:
            reply = board_tool(self.board, "ao")
            line = reply.splitlines()[0].split()
            if line[3] == "enabled" and int(line[5]) > 0:
                break
            time.sleep(0.05)
        self.assertEqual(line[:4], ["ao", "0", "0", "enabled"], reply)
        self.assertLess(abs(int(line[9]) - 440), 40, reply)

    def test_screenshot_names_a_file_from_the_callers_folder(self):
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())
        here = os.getcwd()
        os.chdir(self.tmp)
        try:
            board_tool(self.board, "screenshot", "relative.png")
        finally:
            os.chdir(here)
        self.assertEqual(read_png(os.path.join(self.tmp, "relative.png"))[:2], (720, 576))


if __name__ == "__main__":
    unittest.main()
