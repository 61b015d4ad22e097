"""The record list page of a running dvsd, as a viewer uses it: RECORD_LIST opens it over the TV picture
with the scheduled tasks as rows and a ticking clock; the schedule editor beside it makes, refuses and
changes tasks with the remote's keys alone, and a task made so records at its time; DELETE removes the
focused task from the task file, and MENU closes the page and ends its clock."""
import glob
import subprocess
import time
import unittest

from board import board_tool, press_key
from test_record import probe, source_name
from test_record_task import text
from tv import TvCase, next_hour

AREA_X, AREA_Y = 72, 74  # the record list's screen area
BUTTON = (AREA_X + 10, AREA_Y + 38)
FIRST_ROW = (AREA_X + 10, AREA_Y + 64)
CLOCK = (AREA_X + 302, AREA_Y + 14, 240, 18)  # x, y, width, height of the clock's text




class RecordList(TvCase):
    def keys(self, *names):
        for name in names:
            press_key(self.board, name)

    def task_file(self):
        return self.file("/dvs/record.ini") or ""

    def clock_strip(self):
        x, y, width, height = CLOCK
        rows = self.screen()
        return tuple(bytes(rows[r][x * 3:(x + width) * 3]) for r in range(y, y + height))

    def test_the_list_shows_the_tasks_deletes_one_and_closes_with_its_clock(self):
        start = next_hour() + 86400
        self.start_tv((start, 3, "CAM-first", 30), (start + 7200, 0, "AV-second", 30))
        press_key(self.board, "RECORD_LIST")
        self.wait_focus(67)
        self.wait_screen(self.shows("/diff/ctl_record_new_schedule_focus.jpg", *BUTTON), "the new-schedule button")
        first = self.clock_strip()
        self.wait(lambda: self.clock_strip() != first, "the clock ticking")

        press_key(self.board, "DOWN")
        self.wait_screen(self.shows("/comm/ctl_record_listitem_focus.jpg", *FIRST_ROW), "the first row focused")
        press_key(self.board, "DELETE")
        self.wait(lambda: "CAM-first" not in self.file("/dvs/record.ini"), "the task deleted")
        self.assertIn("AV-second", self.file("/dvs/record.ini"))
        # The second task moved up into the focused first row.
        self.wait_screen(self.shows("/comm/ctl_record_listitem_focus.jpg", *FIRST_ROW), "the row focused again")

        press_key(self.board, "MENU")
        self.wait_focus(0)
        self.wait_log("Show systime pthread exit ok!")
        self.wait_screen(lambda rows: not self.shows("/diff/ctl_record_new_schedule_focus.jpg", *BUTTON)(rows),
                         "the page closed")
        press_key(self.board, "RIGHT")  # the desktop has the keys again
        self.wait(lambda: self.file("/dvs/lastAudio") == "11", "volume 11")

    def test_a_weekly_task_made_with_keys_records_at_its_time(self):
        # Today's weekday, ten minutes ahead: the board clock stays near the host's (a move past 3:00
        # would be the nightly reboot).
        task_start = (int(time.time()) // 60) * 60 + 600
        refused = time.gmtime(task_start + 60)
        if time.gmtime(task_start + 1800).tm_mday != time.gmtime().tm_mday or time.gmtime().tm_hour == 2:
            self.skipTest("too close to midnight or to the nightly reboot")
        start, weekday = time.gmtime(task_start), (time.gmtime(task_start).tm_wday + 1) % 7
        self.start()
        board_tool(self.board, "disk", "insert", "1", "--free-mb", "5000")
        self.power_on()
        press_key(self.board, "RECORD_LIST")
        self.wait_focus(67)
        # Weekly on today's weekday at the task's time, 2 minutes, from the camera.
        self.keys("OK", "UP", "UP", "RIGHT", *["RIGHT"] * weekday, "OK", "DOWN", *f"{start.tm_hour:02d}", "RIGHT",
                  *f"{start.tm_min:02d}", "RIGHT", "RIGHT", "2", "RIGHT", "UP", "RIGHT", "RIGHT", "RIGHT", "OK")
        self.wait(lambda: f"start_time          ={text(task_start)}\n" in self.task_file(), "the task stored")
        made = self.task_file()
        for line in (f"end_time            ={text(task_start + 120)}", f"mark                ={0x40 >> weekday}",
                     "dayorweek           =3", "disk_id             =1",
                     "filename            =CAM-" + time.strftime("%y%m%d-%H%M", start)):
            self.assertIn(line, made)
        self.wait_focus(67)

        # Once a minute later for 30 minutes the same day: the conflict caution over the button, nothing
        # stored.
        self.keys("OK", "RIGHT", "RIGHT", "RIGHT", "RIGHT", *f"{refused.tm_hour:02d}", "RIGHT",
                  *f"{refused.tm_min:02d}", "RIGHT", "RIGHT", "3", "0", "RIGHT", "RIGHT", "RIGHT", "RIGHT", "OK")
        self.wait_screen(self.shows("/diff/ctl_record_taskconflict_f.jpg", *BUTTON), "the conflict caution")
        self.wait_log("Add reserved task time conflict!")
        self.wait_focus(67)
        self.assertEqual(self.task_file(), made)

        # The task made 3 minutes long: same number, later end.
        self.keys("DOWN", "OK", "RIGHT", "DOWN", "RIGHT", "RIGHT", "RIGHT", "3", "RIGHT", "RIGHT", "RIGHT", "RIGHT",
                  "OK")
        self.wait(lambda: f"end_time            ={text(task_start + 180)}" in self.task_file(), "the task changed")
        self.assertIn("no                  =1\n", self.task_file())
        self.wait_focus(67)
        press_key(self.board, "MENU")
        self.wait_focus(0)
        self.wait_log("Show systime pthread exit ok!")

        board_tool(self.board, "clock", "set", str(task_start - 170))
        self.wait_log("source: 3 ")
        board_tool(self.board, "clock", "set", str(task_start))
        self.wait_log("reserved record...\n")
        self.wait_log("Set MP4 Audio Params success!\n")
        time.sleep(5)
        board_tool(self.board, "clock", "set", str(task_start + 180))
        self.wait_log("Record End...\n")
        parts = glob.glob(self.board.path("/mnt/disk_1/record/*.mp4"))
        self.assertEqual(len(parts), 1, parts)
        self.assertEqual([s[0] for s in probe(parts[0])], ["h264", "aac"])
        decode = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", parts[0], "-f", "null", "-"],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual((decode.returncode, decode.stderr), (0, ""))
        self.assertEqual(source_name(parts[0]), "CAM")

        # Next week's occurrence stays until DELETE on its row.
        self.wait(lambda: text(task_start + 7 * 86400) in self.task_file(), "the task moved on a week")
        press_key(self.board, "RECORD_LIST")
        self.wait_focus(67)
        self.keys("DOWN", "DELETE")
        self.wait(lambda: self.task_file() == "", "the task file emptied")


if __name__ == "__main__":
    unittest.main()
