#!/usr/bin/env python3
"""`make screens`: drives a fresh simulated board through the menu as a new owner would, and writes
what the TV shows at each step to OUT_DIR (docs/screens), as palette PNGs that stay small.

    make_screens.py OUT_DIR

First power-on and its language page, the first configuration and a channel search, the desktop with
the picture in picture, the volume bar and a recording, the main and setup menus, the record list and
the schedule page, the recorder's question, the playback list and the playing file with its control
bar, and the on-screen keyboard."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/system"))
from board import board_tool, press_key  # noqa: E402
from tv import TvCase, next_hour  # noqa: E402

MAIN, LEVEL2, CAUTION, LIST = (72, 80), (445, 88), (160, 120), (122, 74)


class Tour(TvCase):
    """A shipped box: neither the language nor the channel table chosen."""
    LANGUAGE_CHOSEN = False

    def runTest(self):
        pass

    def setUp(self):
        super().setUp()
        self.board.set_config("firstconf", 0)

    def press(self, key, focus, picture=None, at=None):
        press_key(self.board, key)
        self.wait_focus(focus)
        if picture:
            self.wait_screen(self.shows(picture, *at), f"{picture} after {key}")

    def shot(self, out, name):
        """The screen now, reduced to 64 colours without dithering: the menu's flat colours stay."""
        raw = os.path.join(self.tmp, "raw.png")
        board_tool(self.board, "screenshot", raw)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", raw, "-vf",
                        "split[a][b];[a]palettegen=max_colors=64:stats_mode=full[p];[b][p]paletteuse=dither=none",
                        os.path.join(out, name + ".png")], check=True)
        print("wrote", name + ".png")

    def tour(self, out):
        start = next_hour()
        self.schedule((start, 0, "news", 30))
        self.start_tv(power=False)
        # First power-on: the language, then the first configuration and a channel search.
        self.press("POWER", 104, "/comm/ctl_def_language_page.jpg", (222, 90))
        self.shot(out, "01-language")
        self.press("OK", 86)
        self.press("OK", 11, "/diff/ctl_lev2_chn_scan.jpg", (253, 88))
        self.press("UP", 87, "/diff/start_scan_button_f.jpg", (458, 208))
        steps = self.board.output().count("all chn:")
        self.press("OK", 87, "/diff/stop_scan_button.jpg", (458, 208))
        self.wait(lambda: self.board.output().count("all chn:") >= steps + 12, "the search under way")
        self.shot(out, "02-channel-search")
        ended = self.board.output().count("scan channel stop")
        press_key(self.board, "OK")
        self.wait_log("scan channel stop", ended + 1)
        self.press("MENU", 2)
        self.press("MENU", 0)
        # The desktop: the picture in picture and the volume bar.
        press_key(self.board, "PIP")
        press_key(self.board, "RIGHT")
        self.wait_screen(self.shows("/comm/vol_board.jpg", 140, 430), "the volume bar")
        self.shot(out, "03-desktop")
        press_key(self.board, "PIP")
        # The main menu opens on the setup item; its clock page.
        self.press("MENU", 3, "/comm/page_menu_start.jpg", MAIN)
        self.shot(out, "04-main-menu")
        self.press("OK", 25)
        self.press("DOWN", 26, "/diff/page_setup_clk_init.jpg", LEVEL2)
        self.shot(out, "05-setup-clock")
        self.press("LEFT", 3)
        # The keyboard, typing the host name of the network page.
        self.press("DOWN", 4)
        self.press("OK", 49, "/diff/ctl_network_dhcp_ini_page.jpg", LEVEL2)
        self.press("RIGHT", 50)
        self.press("OK", 64, "/comm/kb/ctl_keyboard_page.jpg", LIST)
        for key in ("DOWN", "DOWN", "RIGHT", "RIGHT"):
            press_key(self.board, key)
        self.shot(out, "06-keyboard")
        self.press("MENU", 50)
        for focus in (49, 4, 0):
            self.press("MENU", focus)
        # The record list and the schedule of its task.
        self.press("RECORD_LIST", 67, "/diff/ctl_setup_record_ini_list_page.jpg", (72, 74))
        self.press("DOWN", 67)
        self.shot(out, "07-record-list")
        self.press("RIGHT", 68)
        self.shot(out, "08-schedule")
        self.press("MENU", 67)
        self.press("MENU", 0)
        # A recording of the TV's channel; the task wants the same channel: the recorder asks.
        press_key(self.board, "RECORD")
        self.wait_log("immediate record...\n")
        self.wait_screen(self.shows("/comm/record_flag.jpg", 80 + 16, 30 + 6), "the recording mark")
        board_tool(self.board, "clock", "set", str(start - 170))
        self.wait_focus(90)
        self.shot(out, "09-question")
        press_key(self.board, "1")
        self.wait_focus(0)
        ends = self.board.output().count("Record End...\n")
        press_key(self.board, "RECORD")
        self.wait_log("Record End...\n", ends + 1)
        # The playback list and the recording playing, paused, with its control bar.
        self.press("PLAY_PAUSE", 65, "/diff/ctl_setup_playback_ini_list_page.jpg", LIST)
        self.shot(out, "10-playback-list")
        self.press("OK", 66)
        press_key(self.board, "PLAY_PAUSE")
        self.wait_screen(self.shows("/comm/playback_pause.jpg", 450, 20), "the pause symbol")
        self.shot(out, "11-playing")

def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "docs/screens")
    os.makedirs(out, exist_ok=True)
    tour = Tour()
    tour.setUp()
    try:
        tour.tour(out)
    finally:
        tour.doCleanups()


if __name__ == "__main__":
    main()
