"""A running dvsd meets a USB disk pulled in the middle of a recording and put back, a disk that fills
while it records, and a board clock moved forward a day and back an hour while it records and while a
scheduled task waits. Each time it keeps running and serving (a client logs in, the menu opens the
playback list), and every part it finished plays (ffprobe and a full FFmpeg decode)."""
import glob
import json
import os
import subprocess
import sys
import unittest

from board import SOURCE, board_tool, press_key
from test_playback import check_decodes, check_recording
from tv import TvCase, next_hour

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import CLIENT_EASY_SETUP, admin_client  # noqa: E402

RECORD_END = "Record End...\n"
TRACKS = "Set MP4 Audio Params success!\n"
REBOOT_LATER, REBOOT_NOW = "There is somebody online, reboot later\n", "Will reboot box now!!!!!\n"
CAUTION = (160, 120)
DAY, HOUR = 86400, 3600


class DisksAndClock(TvCase):

    # ---- helpers

    def parts(self, folder="/mnt/disk_0/record"):
        return sorted(glob.glob(self.board.path(folder + "/*.mp4")))

    def clock(self):
        return int(board_tool(self.board, "clock"))

    def set_clock(self, board_time):
        board_tool(self.board, "clock", "set", str(board_time))

    def record(self):
        """Starts an immediate recording of the TV's source; returns once its part has both tracks."""
        tracks = self.board.output().count(TRACKS)
        press_key(self.board, "RECORD")
        self.wait_log(TRACKS, tracks + 1)

    def stop(self):
        ends = self.board.output().count(RECORD_END)
        press_key(self.board, "RECORD")
        self.wait_log(RECORD_END, ends + 1)

    def wait_growing(self, path):
        """Waits until the part being written at `path` (a host path) grows: the recording goes on."""
        size = os.path.getsize(path)
        self.wait(lambda: os.path.getsize(path) > size, f"{path} growing")

    def assert_parts_play(self, count):
        parts = self.parts()
        self.assertEqual(len(parts), count, parts)
        for part in parts:
            check_recording(part)

    def wait_disk_full_end(self, ends=0):
        """Waits for the recording to end (the `ends`+1st end) at the recorder's look at its disk, every
        3000 records (a minute of the feed), with the disk-full notice on the TV."""
        self.wait_log(RECORD_END, ends + 1, timeout=300)
        self.wait_screen(self.shows("/diff/notice_disk_full_page.jpg", *CAUTION), "the disk-full notice")

    def forward_a_day(self, board_time):
        """Sets the board clock to `board_time`, a day on. The nightly reboot then falls due: the box
        puts it off while a recording runs or a client is logged in, else reboots; returns once it has
        decided, True when it reboots."""
        decisions = lambda: self.count(REBOOT_LATER) + self.count(REBOOT_NOW)
        decided, rebooting = decisions(), self.count(REBOOT_NOW)
        self.set_clock(board_time)
        self.wait(lambda: decisions() > decided or self.board.proc.poll() is not None, "the nightly reboot")
        return self.count(REBOOT_NOW) > rebooting

    def count(self, text):
        return self.board.output().count(text)

    def boot_again(self):
        """After the nightly reboot (dvsd ends with 75, as the board's reboot tool makes it), the board
        starts it again; the TV is switched on."""
        self.assertEqual(self.board.wait_exit(), 75, self.board.output()[-3000:])
        self.start()
        board_tool(self.board, "disk", "insert", "0")
        self.power_on()

    def assert_serving(self):
        """dvsd still serves: a client logs in, and the menu opens the playback list and closes it."""
        self.assertIsNone(self.board.proc.poll(), self.board.output()[-3000:])
        admin_client(self, self.board)
        press_key(self.board, "PLAY_PAUSE")
        self.wait_focus(65)
        press_key(self.board, "MENU")
        self.wait_focus(0)

    # ---- tests

    def test_a_disk_pulled_and_put_back_during_a_recording(self):
        self.start_tv()
        self.record()
        self.stop()
        self.record()
        part = self.parts()[-1]
        self.wait_growing(part)
        board_tool(self.board, "disk", "remove", "0")
        # The writer goes on with the file it holds open, which has gone with the disk.
        self.wait_growing(self.parts("/usb/disk_0/record")[-1])
        board_tool(self.board, "disk", "insert", "0")
        self.wait_growing(part)
        self.stop()
        self.assert_parts_play(2)
        # Pulled for longer: the recorder's look at the disk, every 3000 records, finds none and ends
        # the recording (a disk that cannot be asked counts as full); put back, it holds the part.
        self.record()
        ends = self.count(RECORD_END)
        board_tool(self.board, "disk", "remove", "0")
        self.wait_disk_full_end(ends)
        board_tool(self.board, "disk", "insert", "0")
        self.assert_parts_play(3)
        press_key(self.board, "OK")
        self.wait_focus(0)
        self.assert_serving()

    def test_a_disk_that_fills_ends_the_recording_with_the_notice(self):
        self.start_tv()
        # Inserted again with a free space of its own: the disk stays, its free space is set.
        board_tool(self.board, "disk", "insert", "0", "--free-mb", "500")
        self.record()
        board_tool(self.board, "disk", "insert", "0", "--free-mb", "99")
        self.wait_disk_full_end()
        self.assert_parts_play(1)
        # No disk has room for another recording.
        press_key(self.board, "OK")
        self.wait_focus(0)
        press_key(self.board, "RECORD")
        self.wait_log("all disk has no space !!")
        self.assert_serving()

    def test_a_disk_that_fills_ends_a_scheduled_recording_and_its_one_time_task(self):
        start = next_hour()
        self.start_tv((start, 3, "CAM-a", 30))
        board_tool(self.board, "disk", "insert", "0", "--free-mb", "500")
        self.prepare(start, 3)
        self.begin(start)
        self.wait_log(TRACKS)
        board_tool(self.board, "disk", "insert", "0", "--free-mb", "99")
        self.wait_disk_full_end()
        self.wait(lambda: self.file("/dvs/record.ini") == "", "the task file emptied")
        self.assert_parts_play(1)
        press_key(self.board, "OK")
        self.wait_focus(0)
        self.assert_serving()

    def test_the_clock_moved_back_an_hour_and_forward_a_day_during_a_recording(self):
        self.start_tv()
        self.record()
        part = self.parts()[-1]
        before = self.clock()
        self.set_clock(before - HOUR)
        self.wait_growing(part)
        self.assertNotIn(RECORD_END, self.board.output())
        # A day on from before the hour back: the immediate recording's six hours are over, and the
        # nightly reboot is due whatever hour the box started at (started before 06:00, it waits a
        # whole day).
        rebooting = self.forward_a_day(before + DAY)
        self.wait_log(RECORD_END)
        self.assert_parts_play(1)
        if rebooting:
            self.boot_again()
        self.assert_serving()

    def test_the_clock_moved_back_an_hour_and_forward_a_day_during_a_scheduled_recording(self):
        start = next_hour()
        self.start_tv((start, 3, "CAM-a", 30), power=False)
        self.prepare(start, 3)
        self.begin(start)
        self.wait_log(TRACKS)
        part = self.parts()[-1]
        self.set_clock(start - HOUR)
        self.wait_growing(part)
        self.assertNotIn(RECORD_END, self.board.output())
        rebooting = self.forward_a_day(start + DAY)
        self.wait_log(RECORD_END)
        # The one-time task is done and leaves the task file.
        self.wait(lambda: self.file("/dvs/record.ini") == "", "the task file emptied")
        self.assert_parts_play(1)
        if rebooting:
            self.boot_again()
        else:
            self.power_on()
        self.assert_serving()

    def test_the_clock_moved_back_an_hour_and_forward_a_day_while_tasks_wait(self):
        start = next_hour()
        self.start_tv((start, 3, "CAM-a", 30), (start + 2 * HOUR, 3, "CAM-b", 30), power=False)
        # Back an hour while the first task waits for its start: it waits on, and records at its start.
        self.prepare(start, 3)
        self.set_clock(start - 170 - HOUR)
        self.set_clock(start - 60)
        self.assertNotIn("reserved record...\n", self.board.output())
        self.begin(start)
        self.wait_log(TRACKS)
        self.set_clock(start + 30 * 60)
        self.wait_log(RECORD_END)
        # A day on while the second task waits for its turn: its time went by, and it leaves the queue
        # without a part.
        if self.forward_a_day(start + DAY):
            self.boot_again()
        else:
            self.power_on()
        self.wait(lambda: self.file("/dvs/record.ini") == "", "the task file emptied")
        # The second task's recording ends at its first record: it leaves no part, or one of a single
        # picture, which decodes too.
        parts = self.parts()
        self.assertEqual(parts[0], self.board.path("/mnt/disk_0/record/CAM-a_000.mp4"))
        check_recording(parts[0])
        self.assertLessEqual(len(parts), 2, parts)
        for part in parts[1:]:
            check_decodes(part)
        self.assert_serving()

    def test_tasks_the_clock_moved_past_leave_a_live_client_alone(self):
        start = next_hour()
        self.start_tv((start, 3, "CAM-a", 1), (start + 120, 3, "CAM-b", 1), power=False)
        self.set_clock(start - 300)
        # An easy-setup client holds the server's heartbeat time-out at 600 s: the viewer outlives the
        # clock's move.
        admin_client(self, self.board, n=1, client_type=CLIENT_EASY_SETUP)
        client = admin_client(self, self.board, source=3, size_code=1)
        self.assertEqual(client.reply.source, 3)
        self.wait_log("#########video: 1#")
        rebuilds = self.count("#########video:")
        # Both tasks are over before the scheduler looks: each leaves the queue with its reason, and
        # neither is prepared (no question to the client, no rebuild at the task's size).
        self.set_clock(start + 200)
        for name in ("CAM-a", "CAM-b"):
            self.wait_log(f"Record task {name} dropped: its end has passed\n")
        self.wait(lambda: self.file("/dvs/record.ini") == "", "the task file emptied")
        records, video, _ = client.collect(3)
        self.assertEqual(self.count("#########video:"), rebuilds)
        self.assertNotIn("source: 3 ", self.board.output())
        # The stream, read from its start, went on at its size: every record of the camera at size 1.
        self.assertTrue(records)
        self.assertTrue(all(r["source"] == 3 and r["size"] == 1 for r in records))
        info = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", "-"], input=video,
                              capture_output=True, timeout=60, check=True)
        stream = json.loads(info.stdout)["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), (352, 288))


if __name__ == "__main__":
    unittest.main()
