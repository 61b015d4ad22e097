"""Caution pages of a running dvsd, seen on the TV screen: a refused key shows why (no signal, the other
source streamed to a client or recorded, the window's channel recorded, a scheduled task waiting, no
channel left for the TV), OK takes a notice away, and a question's 1 stops what was in the way and does
what was refused while 2 leaves everything as it was; the remote's keys always come back to the desktop."""
import os
import sys
import unittest

from board import SOURCE, board_tool, press_key
from screen import source_shown
from tv import POWERED_ON, TvCase, next_hour

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import admin_client  # noqa: E402

CAUTION = (160, 120)
PIP_WINDOW = 192  # rows of the window: a third of the PAL frame
CORNER_1 = (24, 8)
RECORD_END = "Record End...\n"


def sanitized_build():
    cache = os.path.join(os.environ.get("DVS_BUILD_DIR", ""), "CMakeCache.txt")
    with open(cache, encoding="utf-8") as f:
        return any(line.startswith("DVS_SANITIZE:") and line.strip().split("=", 1)[1] for line in f)


class Cautions(TvCase):

    def shows_page(self, picture):
        return self.shows(picture, *CAUTION)

    def raise_page(self, key, page, picture):
        """Presses `key` on the desktop and waits for caution `page` with its picture."""
        press_key(self.board, key)
        self.wait_focus(page)
        self.wait_screen(self.shows_page(picture), f"page {page}")

    def answer(self, key, picture):
        """Answers the page shown with `key`: the page goes and the desktop has the keys again."""
        press_key(self.board, key)
        self.wait_focus(0)
        self.wait_screen(lambda rows: not self.shows_page(picture)(rows), f"{picture} gone")

    def test_no_signal_and_live_refusals_go_with_ok(self):
        self.start()
        board_tool(self.board, "signal", "3", "off")
        self.power_on()
        self.wait_focus(96)
        self.wait_screen(self.shows_page("/diff/cv_no_signal.jpg"), "page 96")
        self.answer("OK", "/diff/cv_no_signal.jpg")

        board_tool(self.board, "signal", "3", "on")
        board_tool(self.board, "signal", "4", "off")
        self.raise_page("SOURCE", 97, "/diff/tv_no_table.jpg")
        press_key(self.board, "1")  # a digit the notice does not take
        self.wait_log("the 97 msg type error!!!!\n")
        self.assertEqual(self.focus(), 97)
        self.answer("OK", "/diff/tv_no_table.jpg")

        # The TV shows CAM; a client watches CV: neither the source nor the window may take its channel.
        admin_client(self, self.board, source=0)
        self.raise_page("SOURCE", 98, "/diff/cant_switch_source_live.jpg")
        self.answer("OK", "/diff/cant_switch_source_live.jpg")
        self.raise_page("PIP", 100, "/diff/cant_open_pip_live.jpg")
        self.answer("OK", "/diff/cant_open_pip_live.jpg")
        press_key(self.board, "RIGHT")  # the desktop has the keys
        self.wait(lambda: self.file("/dvs/lastAudio") == "11", "volume 11")

    def test_a_scheduled_recording_of_the_other_source_stops_only_on_1(self):
        start = next_hour()
        self.start_tv((start, 3, "CAM-a", 30), (start + 3600, 0, "AV-b", 30))
        self.prepare(start, 3)
        self.begin(start)
        cam = lambda rows: source_shown(rows, 0, 0, 576) == "CAM"
        self.raise_page("SOURCE", 99, "/diff/cant_switch_source_save.jpg")
        self.answer("2", "/diff/cant_switch_source_save.jpg")
        self.assertNotIn(RECORD_END, self.board.output())
        self.raise_page("SOURCE", 99, "/diff/cant_switch_source_save.jpg")
        self.answer("1", "/diff/cant_switch_source_save.jpg")
        self.wait_log(RECORD_END)
        self.wait_screen(cam, "CAM full screen")

        # The TV shows CAM; a recording of CV keeps the window shut until 1 stops it.
        self.prepare(start + 3600, 0)
        self.begin(start + 3600, 2)
        self.raise_page("PIP", 101, "/diff/cant_switch_source_save.jpg")
        self.answer("1", "/diff/cant_switch_source_save.jpg")
        self.wait_log(RECORD_END, 2)
        self.wait_screen(lambda rows: source_shown(rows, *CORNER_1, PIP_WINDOW) == "CV", "CV in the window")

    def test_the_window_of_an_immediate_recording_closes_only_on_1(self):
        self.start_tv()
        press_key(self.board, "RECORD")
        self.wait_log("immediate record...\n")
        press_key(self.board, "PIP")
        press_key(self.board, "PIP_SWAP")  # the recorded CV goes into the window
        window = lambda rows: source_shown(rows, *CORNER_1, PIP_WINDOW)
        self.wait_screen(lambda rows: window(rows) == "CV", "CV in the window")
        self.raise_page("PIP", 102, "/diff/cant_close_pip_save.jpg")
        self.answer("2", "/diff/cant_close_pip_save.jpg")
        self.assertEqual(window(self.screen()), "CV")
        self.raise_page("PIP", 102, "/diff/cant_close_pip_save.jpg")
        self.answer("1", "/diff/cant_close_pip_save.jpg")
        self.wait_log(RECORD_END)
        self.wait_screen(lambda rows: window(rows) is None and source_shown(rows, 0, 0, 576) == "CAM",
                         "the window closed")

    def test_a_waiting_task_is_cancelled_only_on_1(self):
        start = next_hour()
        self.start_tv((start, 3, "CAM-a", 30), (start + 3600, 3, "CAM-b", 30))
        self.prepare(start, 3)
        self.raise_page("RECORD", 92, "/diff/immrecord_conflict.jpg")
        press_key(self.board, "OK")  # only 1 and 2 answer
        self.wait_log("the 92 msg type error!!!!\n")
        self.assertEqual(self.focus(), 92)
        self.answer("2", "/diff/immrecord_conflict.jpg")
        self.raise_page("PLAY_PAUSE", 93, "/diff/immrecord_conflict.jpg")
        self.answer("2", "/diff/immrecord_conflict.jpg")
        self.assertNotIn("Record task cancel in waiting", self.board.output())
        # 1 on 92: the task goes and the immediate recording starts.
        self.raise_page("RECORD", 92, "/diff/immrecord_conflict.jpg")
        self.answer("1", "/diff/immrecord_conflict.jpg")
        self.wait_log("Record task cancel in waiting")
        self.wait_log("immediate record...\n")
        press_key(self.board, "RECORD")
        self.wait_log(RECORD_END)
        # 1 on 93: the task goes and the desktop opens the playback list.
        self.prepare(start + 3600, 3, 2)
        self.raise_page("PLAY_PAUSE", 93, "/diff/immrecord_conflict.jpg")
        press_key(self.board, "1")
        self.wait_log("Record task cancel in waiting", 2)
        self.wait_focus(65)  # the playback list, with the recording just made

    # The recorder waits about two real seconds after the digits; under a sanitizer on a busy machine
    # the answer key alone can take longer to arrive, so the plain build alone checks that window.
    @unittest.skipIf(sanitized_build(), "a real-time window of two seconds")
    def test_a_stop_in_the_second_after_the_channel_digits_cancels_the_task(self):
        start = next_hour()
        self.start_tv((start, 0, "CV-a", 30))
        press_key(self.board, "SOURCE")  # the TV lets go of CV
        self.wait_screen(lambda rows: source_shown(rows, 0, 0, 576) == "CAM", "CAM full screen")
        self.prepare(start, 0)
        # The question is up before the start: once the digit goes out, one key is all the stop takes. The
        # digit and the second after it are the recorder's own real time: nothing on the board holds them.
        self.raise_page("RECORD", 92, "/diff/immrecord_conflict.jpg")
        board_tool(self.board, "clock", "set", str(start))
        self.wait_log("Rec Channel: 5\n")
        self.answer("1", "/diff/immrecord_conflict.jpg")
        self.wait_log("Record task cancel in waiting")
        out = self.board.output()
        self.assertLess(out.index("Rec Channel: 5\n"), out.index("Record task cancel in waiting"))
        self.assertNotIn("reserved record...\n", out)

    def test_power_on_without_a_channel_cancels_the_recording_on_1(self):
        start = next_hour()
        self.start_tv((start, 3, "CAM-a", 30), power=False)
        self.prepare(start, 3)
        self.begin(start)
        # A client watching CV, logged in after the clock moved: its heartbeat counts on the board clock.
        admin_client(self, self.board, source=0)
        press_key(self.board, "POWER")
        self.wait_focus(89)
        self.wait_screen(self.shows_page("/diff/userfull_cancelrec.jpg"), "page 89 with the counts")
        self.assertNotIn(POWERED_ON, self.board.output())
        self.answer("1", "/diff/userfull_cancelrec.jpg")
        self.wait_log(RECORD_END)
        self.wait_log(POWERED_ON)
        self.wait_screen(lambda rows: source_shown(rows, 0, 0, 576) == "CAM", "the TV on with CAM")
        self.assertEqual(self.focus(), 0)


if __name__ == "__main__":
    unittest.main()
