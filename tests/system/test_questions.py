"""The recorder's questions on the TV of a running dvsd: a scheduled recording that finds an immediate
recording in its way asks on page 90, one whose channel the TV shows asks on page 91, both on layer 1
over the live picture. 1 keeps what runs and drops the task; 2, or no answer before the board clock has
moved on, releases it (the TV goes to standby) and the task records; the keys always come back."""
import subprocess
import unittest

from board import board_tool, press_key
from screen import picture_colour, pixel
from tv import POWERED_ON, TvCase, next_hour

# Points inside the question, 3 px and more from its corner at (160, 120).
POINTS = [(163, 123), (200, 150), (300, 250), (400, 200), (550, 350)]
ALPHA = 207  # of the questions' layer
CONFLICT, TRY_GET = "/diff/record_conflict.jpg", "/diff/record_trygetchn.jpg"


def shows_question(picture):
    """The question blends its colour at alpha 207 over whatever lies below, at every point."""
    colour = picture_colour(picture)

    def check(rows):
        for x, y in POINTS:
            for c, v in zip(colour, pixel(rows, x, y)):
                low = c * ALPHA // 255
                if not low - 12 <= v <= low + (255 - ALPHA) + 12:
                    return False
        return True
    return check


class Questions(TvCase):

    def ask(self, page, picture, immediate):
        """A task on the CV input an hour ahead, the TV on CV (with an immediate recording of it when
        `immediate`), the clock at the task's preparation: the question is up. The task's start."""
        start = next_hour()
        self.start_tv((start, 0, "AV-task", 2))
        if immediate:
            press_key(self.board, "RECORD")
            self.wait_log("immediate record...\n")
        board_tool(self.board, "clock", "set", str(start - 170))
        self.wait_focus(page)
        self.wait_screen(shows_question(picture), f"question {page}")
        return start

    def gone(self, picture):
        self.wait_screen(lambda rows: not shows_question(picture)(rows), f"{picture} gone")

    def released(self, start):
        """The TV went to standby, the keys are the desktop's and the task records a file that decodes."""
        self.wait(lambda: board_tool(self.board, "audio").startswith("audio on cv 7 "), "the standby volume")
        self.wait_focus(0)
        self.wait_log("source: 0 ")
        parts, ends = (self.board.output().count(text) for text in ("Set MP4 Audio Params", "Record End...\n"))
        self.begin(start)
        self.wait_log("Set MP4 Audio Params", parts + 1)  # the part has both tracks
        board_tool(self.board, "clock", "set", str(start + 120))
        self.wait_log("Record End...\n", ends + 1)
        part = self.board.path("/mnt/disk_0/record/AV-task_000.mp4")
        decode = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", part, "-f", "null", "-"],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual((decode.returncode, decode.stderr), (0, ""))

    def answer(self, page, picture, answer):
        """Opens question `page` and answers it with key `answer`, or lets the board clock move on 60 s;
        checks what follows."""
        start = self.ask(page, picture, immediate=page == 90)
        if answer:
            press_key(self.board, answer)
        else:
            board_tool(self.board, "clock", "advance", "60")
        self.gone(picture)
        if answer != "1":
            self.wait_log("Record End...\n" if page == 90 else "One Use Release Chn for Rec\n")
            self.released(start)
            return
        if page == 90:
            self.wait_log("record task conflict!\n")
        # The task is dropped (a one-time task leaves the task file); what ran goes on.
        self.wait(lambda: "task_0" not in self.file("/dvs/record.ini"), "the task dropped")
        self.assertNotIn("Record End...", self.board.output())
        self.wait_focus(0)
        press_key(self.board, "RIGHT")  # the desktop has the keys
        self.wait(lambda: self.file("/dvs/lastAudio") == "11", "volume 11")

    def test_1_keeps_the_immediate_recording(self):
        self.answer(90, CONFLICT, "1")

    def test_2_stops_the_immediate_recording_and_the_tv(self):
        self.answer(90, CONFLICT, "2")

    def test_no_answer_to_the_conflict_releases_like_2(self):
        self.answer(90, CONFLICT, None)

    def test_1_keeps_the_tv_on_its_channel(self):
        self.answer(91, TRY_GET, "1")

    def test_2_sends_the_tv_to_standby_for_the_recording(self):
        self.answer(91, TRY_GET, "2")

    def test_no_answer_to_the_tvs_channel_releases_like_2(self):
        self.answer(91, TRY_GET, None)

    def test_a_question_the_standby_left_open_leaves_the_keys_to_the_desktop(self):
        self.ask(91, TRY_GET, immediate=False)
        press_key(self.board, "POWER")
        self.wait(lambda: board_tool(self.board, "audio").startswith("audio on cv 7 "), "the standby volume")
        # The recorder's own 2 is dropped in standby; its wait ends on the board clock with no answer,
        # and the channel the TV no longer holds is the task's.
        board_tool(self.board, "clock", "advance", "60")
        board_tool(self.board, "clock", "advance", "15")
        self.wait_log("One Use Release Chn for Rec\n")
        self.gone(TRY_GET)
        self.wait_focus(0)
        self.assertEqual(self.board.output().count(POWERED_ON), 1)  # nothing switched the TV on again
        self.power_on()
        press_key(self.board, "RIGHT")
        self.wait(lambda: self.file("/dvs/lastAudio") == "11", "volume 11")


if __name__ == "__main__":
    unittest.main()
