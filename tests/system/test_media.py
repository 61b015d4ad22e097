"""dvsd encodes both inputs from start-up: two stream threads take the pairs of the two AV
channels, and a broken media pipeline ends them."""
import re
import time
import unittest

from board import Board, board_tool


def channels(board):
    """{handle: pairs handed out} of the running AV encoder channels."""
    out = board_tool(board, "avenc")
    return {int(h): int(n) for h, n in re.findall(r"handle (\d+) started pairs (\d+)", out)}


class MediaPipeline(unittest.TestCase):
    def setUp(self):
        self.board = Board()
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())

    def tearDown(self):
        self.board.close()

    def wait_pairs(self, before, more, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            now = channels(self.board)
            if all(now.get(h, 0) >= n + more for h, n in before.items()):
                return now
            time.sleep(0.2)
        self.fail(f"pairs did not move: {before} -> {channels(self.board)}")

    def test_both_channels_open_and_their_stream_threads_take_the_pairs(self):
        out = self.board.output()
        for handle in (0, 1):
            self.assertIn(f"********avchn:{handle}********\n", out)
        self.assertIn("Videv: 1,Vi Norm: 0, 720 288\n", out)
        before = channels(self.board)
        self.assertEqual(sorted(before), [0, 1])
        self.wait_pairs(before, 25)
        with open(self.board.path("/run/commands.log")) as f:
            self.assertIn("himm 0x101e0020 0xcc0f8a69 1>&2 >/dev/null\tstatus 0\n", f.read())

    def test_a_broken_pipeline_ends_both_stream_threads(self):
        for handle in (0, 1):
            board_tool(self.board, "avenc", "break-release", str(handle))
        self.assertTrue(self.board.wait_for(">Function : proc_stream\n"), self.board.output())
        end = time.time() + 20
        while self.board.output().count("Thread STREAM PROCESS return\n") < 2 and time.time() < end:
            time.sleep(0.1)
        out = self.board.output()
        self.assertEqual(out.count(">Error    : Release stream error: 0XA0148009\n"), 2, out)
        self.assertEqual(out.count("Thread STREAM PROCESS return\n"), 2, out)
        stopped = channels(self.board)
        time.sleep(1)
        self.assertEqual(channels(self.board), stopped)
        self.assertIsNone(self.board.proc.poll(), "dvsd itself goes on until the watchdog resets the board")


if __name__ == "__main__":
    unittest.main()
