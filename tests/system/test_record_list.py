"""The record list page of a running dvsd, as a viewer uses it: RECORD_LIST opens it over the TV picture
with the scheduled tasks as rows and a ticking clock, DELETE removes the focused task from the task
file, and MENU closes it and ends its clock."""
import unittest

from board import press_key
from tv import TvCase, next_hour

AREA_X, AREA_Y = 72, 74  # the record list's screen area
BUTTON = (AREA_X + 10, AREA_Y + 38)
FIRST_ROW = (AREA_X + 10, AREA_Y + 64)
CLOCK = (AREA_X + 302, AREA_Y + 14, 240, 18)  # x, y, width, height of the clock's text


class RecordList(TvCase):
    def setUp(self):
        super().setUp()
        start = next_hour() + 86400
        self.start_tv((start, 3, "CAM-first", 30), (start + 7200, 0, "AV-second", 30))

    def clock_strip(self):
        x, y, width, height = CLOCK
        rows = self.screen()
        return tuple(bytes(rows[r][x * 3:(x + width) * 3]) for r in range(y, y + height))

    def test_the_list_shows_the_tasks_deletes_one_and_closes_with_its_clock(self):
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


if __name__ == "__main__":
    unittest.main()
