"""The TV screen of a freshly started dvsd: the live picture of source 0 full screen, and the menu
layers set up but showing nothing."""
import os
import tempfile
import time
import unittest

from board import Board, board_tool
from screen import read_png, source_shown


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
