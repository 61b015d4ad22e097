"""The desktop of a running dvsd, driven by the remote's keys and seen on the TV screen: power, volume
and mute on the decoder chip, the box's remote played on the infrared receiver, the source and the picture-in-picture window, the information panel and
the immediate recording onto a USB disk."""
import glob
import os
import shutil
import subprocess
import time
import unittest

from board import SOURCE, board_tool, press_key
from screen import source_shown
from tv import TvCase

PIP_WINDOW = 192  # rows of the window: a third of the PAL frame
CORNER_1, CORNER_2 = (24, 8), (464, 8)
IR_KEY = "IR recv code:"  # the receive thread posted a key it decoded


class Desktop(TvCase):
    def setUp(self):
        super().setUp()
        self.start()

    def audio(self):
        return board_tool(self.board, "audio")

    def test_volume_keys_step_the_chip_and_the_remembered_volume_and_mute_toggles(self):
        # Nothing remembered: the start-up sets the default volume.
        self.assertEqual(self.file("/dvs/lastAudio"), "10")
        self.power_on()
        for _ in range(2):
            press_key(self.board, "RIGHT")
        # The bar first, as it shows for six seconds of real time: the board at the area's corner,
        # twelve bars, then the board again.
        self.wait_screen(lambda rows: self.shows("/comm/vol_board.jpg", 140, 430)(rows) and
                         self.shows("/comm/vol_bar.jpg", 140 + 80 + 15 * 11, 434)(rows) and
                         not self.shows("/comm/vol_bar.jpg", 140 + 80 + 15 * 12, 434)(rows), "the volume bar")
        self.wait(lambda: self.file("/dvs/lastAudio") == "12", "volume 12")
        self.assertEqual(self.board.output().count(IR_KEY + "1a\n"), 2)  # each a frame the receiver decoded
        self.assertEqual(self.audio(), "audio on cv 4 cam 0 playback 0 port 3\n")  # 12 on the chip's 0..7
        press_key(self.board, "LEFT")
        self.wait(lambda: self.file("/dvs/lastAudio") == "11", "volume 11")

        press_key(self.board, "MUTE")
        self.wait(lambda: self.audio().startswith("audio muted "), "mute")
        self.wait_screen(lambda rows: self.shows("/comm/mute.jpg", 510, 36)(rows) and
                         not self.shows("/comm/vol_board.jpg", 140, 430)(rows), "the mute symbol alone")
        press_key(self.board, "MUTE")
        self.wait(lambda: self.audio() == "audio on cv 4 cam 0 playback 0 port 3\n", "sound again")
        self.wait_screen(lambda rows: not self.shows("/comm/mute.jpg", 510, 36)(rows), "no mute symbol")
        self.assertEqual(self.file("/dvs/lastAudio"), "11")

    @unittest.skipUnless(shutil.which("irsimsend"), "LIRC's irsimsend is not installed")
    def test_a_box_key_made_by_lirc_reaches_the_desktop_and_a_foreign_key_does_not(self):
        self.power_on()
        keys = self.board.output().count(IR_KEY)
        subprocess.run(["irsimsend", "-k", "KEY_RIGHT", os.path.join(SOURCE, "tests/system/lirc/box.lircd.conf")],
                       cwd=self.tmp, check=True, capture_output=True, timeout=60)
        right = os.path.join(self.tmp, "simsend.out")
        board_tool(self.board, "foreign-key", "--file", right)
        self.wait(lambda: self.file("/dvs/lastAudio") == "11", "volume 11")
        self.assertIn(IR_KEY + "1a\n", self.board.output())
        # The external receiver's key is not the box's: the next RIGHT, taken after it, is the only
        # other key posted.
        board_tool(self.board, "foreign-key", "5")
        board_tool(self.board, "foreign-key", "--file", right)
        self.wait(lambda: self.file("/dvs/lastAudio") == "12", "volume 12")
        self.assertEqual(self.board.output().count(IR_KEY), keys + 2, self.board.output()[-3000:])

    def test_source_and_picture_in_picture_windows(self):
        self.power_on()
        self.wait_screen(lambda rows: source_shown(rows, 0, 0, 576) == "CV", "CV full screen")
        press_key(self.board, "SOURCE")
        self.wait_screen(lambda rows: source_shown(rows, 0, 0, 576) == "CAM" and
                         self.shows("/comm/sourceCAM.jpg", 600, 24)(rows), "CAM full screen with its badge")
        # No corner stored yet: the window opens in the first one, with the other source.
        press_key(self.board, "PIP")
        self.wait_screen(lambda rows: source_shown(rows, *CORNER_1, PIP_WINDOW) == "CV", "CV in corner 1")
        press_key(self.board, "PIP_POSITION")
        self.wait_screen(lambda rows: source_shown(rows, *CORNER_2, PIP_WINDOW) == "CV" and
                         source_shown(rows, 0, 0, 576) == "CAM", "CV in corner 2")
        self.assertEqual(self.file("/dvs/pipPosition"), "2")
        press_key(self.board, "PIP_SWAP")
        self.wait_screen(lambda rows: source_shown(rows, *CORNER_2, PIP_WINDOW) == "CAM" and
                         source_shown(rows, 0, 0, 576) == "CV", "swapped")
        # The source key does nothing while the window is open; PIP closes it.
        press_key(self.board, "SOURCE")
        press_key(self.board, "PIP")
        self.wait_screen(lambda rows: source_shown(rows, *CORNER_2, PIP_WINDOW) is None and
                         source_shown(rows, 0, 0, 576) == "CV", "the window closed over CV")

    def test_the_source_survives_a_restart_and_standby_shows_source_0(self):
        self.power_on()
        press_key(self.board, "SOURCE")
        self.wait_screen(lambda rows: source_shown(rows, 0, 0, 576) == "CAM", "CAM full screen")
        press_key(self.board, "POWER")
        self.wait(lambda: self.file("/dvs/lastSource") == "1", "the source remembered")
        # Standby shows source 0 at the standby volume, without holding its channel.
        self.wait_screen(lambda rows: source_shown(rows, 0, 0, 576) == "CV", "CV in standby")
        self.wait(lambda: self.audio().startswith("audio on cv 7 "), "standby volume")

        self.board.proc.terminate()
        self.board.wait_exit()
        self.start()
        self.power_on()
        self.wait_screen(lambda rows: source_shown(rows, 0, 0, 576) == "CAM", "CAM after the restart")

    def test_the_information_panel_blocks_keys_and_times_out(self):
        self.power_on()
        panel = self.shows("/diff/ctl_setup_sysinfo_fastkey_ini.jpg", 122, 74)
        press_key(self.board, "INFO")
        self.wait_screen(panel, "the panel")
        press_key(self.board, "RIGHT")  # blocked by the panel
        press_key(self.board, "INFO")
        self.wait_screen(lambda rows: not panel(rows), "the panel hidden")
        self.assertEqual(self.file("/dvs/lastAudio"), "10")
        self.assertIn("Changed Number is:", self.board.output())  # the full device ID was shown

        press_key(self.board, "INFO")
        self.wait_screen(panel, "the panel again")
        board_tool(self.board, "clock", "advance", "16")
        self.wait_screen(lambda rows: not panel(rows), "the panel timed out")

    def test_record_shows_the_no_device_notice_then_records_onto_an_inserted_disk(self):
        self.power_on()
        notice = self.shows("/diff/notice_no_device_page.jpg", 160, 120)
        press_key(self.board, "RECORD")
        self.wait_screen(notice, "the no-device notice")
        board_tool(self.board, "clock", "advance", "6")
        self.wait_screen(lambda rows: not notice(rows), "the notice timed out")

        board_tool(self.board, "disk", "insert", "0")
        overlay = self.shows("/comm/ctl_desktop_record_area.jpg", 80, 30)
        press_key(self.board, "RECORD")
        self.wait(lambda: glob.glob(self.board.path("/mnt/disk_0/record/AV-*_000.mp4")), "the recording")
        self.wait_screen(overlay, "the recording overlay")
        self.wait(lambda: "3 activity flashing\n" in board_tool(self.board, "leds"), "LED 3 flashing")
        time.sleep(3)
        press_key(self.board, "RECORD")
        self.wait(lambda: "Record End...\n" in self.board.output(), "the recording's end")
        self.wait_screen(lambda rows: not overlay(rows), "the overlay cleared")
        self.wait(lambda: "3 activity on\n" in board_tool(self.board, "leds"), "LED 3 steady")
        part = glob.glob(self.board.path("/mnt/disk_0/record/AV-*_000.mp4"))[0]
        self.assertRegex(os.path.basename(part), r"^AV-\d{6}-\d{6}_000\.mp4$")
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                part], capture_output=True, text=True, timeout=60)
        self.assertEqual(sorted(probe.stdout.split()), ["aac", "h264"], probe.stderr)


if __name__ == "__main__":
    unittest.main()
