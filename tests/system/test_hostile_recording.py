"""The hostile crowd of test_hostile beside an immediate recording: the TV shows the camera and
records it to a USB disk while a PC client streams live on the other encoder channel (the box has two,
so a phone client could not be served as well). The PC's stream goes on without a gap and decodes,
and the recorded part, closed after the crowd, decodes."""
import glob
import unittest

from board import board_tool, press_key
from test_hostile import SEED, CrowdCase, pc_video_times, wait_until
from test_playback import check_recording, power_on

from dvs_client import CLIENT_PC  # noqa: E402 (test_hostile finds it)


class HostileBesideARecording(CrowdCase):
    def test_an_immediate_recording_and_a_live_client_go_on_through_a_hostile_crowd(self):
        power_on(self.board)
        press_key(self.board, "SOURCE")  # the camera
        self.assertTrue(self.board.wait_for("Set Audio by pass chnnle:4"), self.board.output()[-3000:])
        board_tool(self.board, "disk", "insert", "0")
        press_key(self.board, "RECORD")
        parts = self.board.path("/mnt/disk_0/record/CAM-*_000.mp4")
        self.assertTrue(wait_until(lambda: glob.glob(parts), 90), self.board.output()[-3000:])
        pc = self.log_in(0, client_type=CLIENT_PC, source=0, size_code=1)
        self.assert_receives(pc, 100_000, "pc before the crowd")
        # A login without its AV connection is refused before its password is looked at.
        self.run_crowd(SEED + 2, login_status=209)
        self.assert_receives(pc, 100_000, "pc after the crowd")
        press_key(self.board, "RECORD")
        self.assertTrue(self.board.wait_for("Record End...\n", 90), self.board.output()[-3000:])
        check_recording(glob.glob(parts)[0])
        self.assert_served(pc, "pc", pc_video_times)
        self.assert_no_sanitizer_report()


if __name__ == "__main__":
    unittest.main()
