"""dvsd reads /dvs/record.ini at start-up and writes back the scheduled tasks it keeps."""
import configparser
import time
import unittest

from board import Board

KEYS = ["no", "start_time", "end_time", "disk_id", "filename", "video_format", "video_source", "channel",
        "tv_freq", "mark", "is_cover", "dayorweek"]


def text(t):
    """A task time in the board's local time (the board clock holds local time, with no zone)."""
    return time.strftime("%Y:%m:%d:%H:%M", time.gmtime(t))


def section(index, values):
    return f"[task_{index}]\n" + "".join(f"{key:<20}={value}\n" for key, value in zip(KEYS, values))


class TaskFileAtStartUp(unittest.TestCase):
    def setUp(self):
        self.board = Board()

    def tearDown(self):
        self.board.close()

    def test_keeps_what_is_to_come_moves_repeating_tasks_on_and_drops_the_rest(self):
        now = (int(time.time()) // 60) * 60
        day = 86400
        future = now + 2 * day
        daily = now - 3 * day - 2 * 3600  # its occurrence of today ended an hour ago
        date = lambda t: time.strftime("%y%m%d", time.gmtime(t))
        with open(self.board.path("/dvs/record.ini"), "w") as f:
            f.write(section(0, [5, text(now - day), text(now - day + 600), 0, "AV-old-x", 1, 0, 3, 0, 0, 0, 1]))
            f.write(section(1, [6, text(future), text(future + 3600), 1, f"CAM-{date(future)}-1", 4, 3, 12, 7700,
                                0, 1, 1]))
            f.write(section(2, [9, text(daily), text(daily + 3600), 0, f"AV-{date(daily)}-d", 2, 0, 7, 0, 127, 0, 2]))
            f.write(section(3, [7, text(future + day), text(future + day + 60), 0, "../../etc/passwd", 1, 0, 1, 0,
                                0, 0, 1]))
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())
        next_daily = daily + 3 * day + day
        with open(self.board.path("/dvs/record.ini")) as f:
            content = f.read()
        self.assertEqual(content,
                         section(0, [2, text(next_daily), text(next_daily + 3600), 0, f"AV-{date(next_daily)}-d",
                                     2, 0, 7, 0, 127, 0, 2]) +
                         section(1, [1, text(future), text(future + 3600), 1, f"CAM-{date(future)}-1", 4, 3, 12,
                                     7700, 0, 1, 1]))
        self.assertIn(f"new file name: AV-{date(next_daily)}-d\n", self.board.output())
        self.assertIn(":task_queue_add: Task has a bad kind, time or file name\n", self.board.output())

        # Python's own INI reader sees the same twelve keys in each section.
        parser = configparser.ConfigParser()
        parser.read_string(content)
        self.assertEqual(parser.sections(), ["task_0", "task_1"])
        self.assertEqual(list(parser["task_1"].keys()), KEYS)
        self.assertEqual(parser["task_1"]["filename"], f"CAM-{date(future)}-1")

        # A restart reads the file back unchanged.
        self.board.proc.kill()
        self.board.proc.wait()
        self.board.start()
        end = time.time() + 60  # as long as the first start may take
        while self.board.output().count("DIGTAL VIDEO SERVER START\n") < 2 and time.time() < end:
            time.sleep(0.05)
        self.assertEqual(self.board.output().count("DIGTAL VIDEO SERVER START\n"), 2, self.board.output())
        with open(self.board.path("/dvs/record.ini")) as f:
            self.assertEqual(f.read(), content)

    def test_a_task_with_an_unreadable_start_time_is_dropped_at_load(self):
        # A repeating task that could never be moved on: kept, the scheduler would take it up for ever.
        future = (int(time.time()) // 60) * 60 + 2 * 86400
        good = [2, text(future), text(future + 3600), 0, "AV-x-1", 1, 0, 3, 0, 0, 0, 1]
        with open(self.board.path("/dvs/record.ini"), "w") as f:
            f.write(section(0, [1, "tonight", text(future + 600), 0, "AV-x-0", 1, 0, 3, 0, 127, 0, 2]))
            f.write(section(1, good))
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())
        self.assertIn(":task_queue_add: Task has a bad kind, time or file name\n", self.board.output())
        with open(self.board.path("/dvs/record.ini")) as f:
            self.assertEqual(f.read(), section(0, [1] + good[1:]))


if __name__ == "__main__":
    unittest.main()
