"""The TV screen of a freshly started dvsd: the menu layers are set up and show nothing."""
import os
import struct
import tempfile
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

    def test_a_fresh_dvsd_shows_nothing_of_the_menu_layers(self):
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())
        shot = os.path.join(self.tmp, "shot.png")
        reply = board_tool(self.board, "screenshot", shot)
        # Both layers are mapped, keyed and given their alpha...
        self.assertIn("fb0: shown 720x576 16-bit, colour key 0x7F7F, alpha 255/255\n", reply)
        self.assertIn("fb1: shown 720x576 16-bit, colour key 0x7F7F, alpha 255/207\n", reply)
        # ...and everything in them is the key colour: the screen is the video layer alone.
        width, height, rows = read_png(shot)
        self.assertEqual((width, height), (720, 576))
        first = rows[0][:3]
        self.assertTrue(all(row == first * width for row in rows), "something of the menu layers shows")
        self.assertNotIn("OSD", self.board.output())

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
