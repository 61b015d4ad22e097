"""dvsd encodes both inputs from start-up: two stream threads take the pairs of the two AV
channels; an input without signal stops only its own channel."""
import re
import time
import unittest

from board import Board, board_tool


def channels(board):
    """{handle: pairs handed out} of the running AV encoder channels."""
    out = board_tool(board, "avenc")
    return {int(h): int(n) for h, n in re.findall(r"handle (\d+) started pairs (\d+)", out)}


def drained(board, handle):
    """True once the channel's encoder finds no picture and every pair it made was handed out and given
    back: its stream thread has passed on all it will while the input stays without signal."""
    out = board_tool(board, "avenc")
    found = re.search(rf"^handle {handle} started pairs \d+ dropped \d+ held (\d+) queued (\d+) picture (\w+)$",
                      out, re.M)
    return found is not None and found.groups() == ("0", "0", "no")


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

    def test_an_input_without_signal_stops_only_its_own_channel(self):
        board_tool(self.board, "signal", "3", "off")  # the composite/TV input of AV channel 0
        end = time.time() + 30
        while not drained(self.board, 0) and time.time() < end:
            time.sleep(0.2)
        self.assertTrue(drained(self.board, 0), board_tool(self.board, "avenc"))
        stalled = channels(self.board)
        time.sleep(2)
        now = self.wait_pairs({1: stalled[1]}, 25)  # a slow machine may need longer for the camera's pairs
        self.assertEqual(now[0], stalled[0])
        board_tool(self.board, "signal", "3", "on")
        self.wait_pairs({0: now[0]}, 10)


if __name__ == "__main__":
    unittest.main()
