"""What a viewer reads on the TV of a running dvsd, read back by an OCR program (tesseract): the pages
name themselves and ask their questions in words, and no picture shows its file name."""
import os
import re
import shutil
import subprocess
import unittest

from board import board_tool, press_key
from tv import TvCase, next_hour

BUILD = os.environ.get("DVS_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))


def picture_names():
    """The names of the menu pictures, without folder and ".jpg" ("record_conflict")."""
    with open(os.path.join(BUILD, "menu-pictures.txt")) as f:
        return {os.path.basename(line.split()[0])[:-4] for line in f}


@unittest.skipIf(shutil.which("tesseract") is None, "tesseract-ocr is not installed (scripts/install-deps)")
class ScreenText(TvCase):

    def read(self, area):
        """The words in `area` (x, y, width, height) of the screen now, lower case, single-spaced. The
        area is cut out of the live picture around it and read twice as large, light on dark made
        dark on light, as the OCR program reads best."""
        shot, page = os.path.join(self.tmp, "text.png"), os.path.join(self.tmp, "page.png")
        board_tool(self.board, "screenshot", shot)
        x, y, w, h = area
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", shot, "-vf",
                        f"crop={w}:{h}:{x}:{y},scale=iw*2:ih*2,format=gray,negate", page], check=True)
        text = subprocess.run(["tesseract", page, "-"], capture_output=True, text=True, check=True,
                              env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
        return " ".join(text.lower().split())

    def reads(self, area, *phrases):
        """Waits until the area reads every phrase; checks it shows no picture's file name."""
        seen = []

        def check():
            seen.append(self.read(area))
            return all(p in seen[-1] for p in phrases)
        try:
            self.wait(check, f"{phrases} on the screen")
        except AssertionError:
            self.fail(f"{phrases} not read on the screen; it read: {seen[-1]}")
        named = {n for n in self.names if re.search(rf"\b{re.escape(n.lower())}\b", seen[-1])}
        self.assertEqual(named, set(), seen[-1])
        self.assertNotIn(".jpg", seen[-1])

    def test_the_menu_the_playback_list_and_a_question_read_as_words(self):
        self.names = {n for n in picture_names() if "_" in n}  # names a viewer's words could not be
        start = next_hour()
        self.start_tv((start, 0, "news", 30))
        press_key(self.board, "MENU")
        self.wait_focus(3)
        self.reads((72, 80, 576, 320), "setup", "network", "menu close")
        press_key(self.board, "MENU")
        self.wait_focus(0)
        press_key(self.board, "PLAY_PAUSE")
        self.wait_focus(65)
        self.reads((122, 74, 476, 340), "playback", "ok play", "menu back")
        press_key(self.board, "MENU")
        self.wait_focus(0)
        # A scheduled recording on the channel an immediate recording holds: question 90.
        press_key(self.board, "RECORD")
        self.wait_log("immediate record...\n")
        board_tool(self.board, "clock", "set", str(start - 170))
        self.wait_focus(90)
        self.reads((160, 120, 400, 240), "a scheduled recording needs the channel used by playback",
                   "1 keep watching, drop the recording", "2 stop playback and record")
        press_key(self.board, "1")
        self.wait_focus(0)


if __name__ == "__main__":
    unittest.main()
