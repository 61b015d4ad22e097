"""The menu core of a running dvsd: keys from the board's remote control go through the menu's own
queue, the focus starts where a first start puts it, and the queue is private to dvsd."""
import os
import subprocess
import unittest

from board import BUILD, Board, board_tool

KEYS = ["0", "1", "9", "INFO", "PLAY_PAUSE", "SOURCE", "OK", "POWER", "BACKSPACE", "PIP_SWAP", "MENU", "MUTE",
        "RECORD", "RECORD_LIST", "RIGHT", "UP", "DELETE", "NEXT", "LEFT", "DOWN", "PIP", "PIP_POSITION"]


class Menu(unittest.TestCase):
    def setUp(self):
        self.board = Board()
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())

    def tearDown(self):
        self.board.close()

    def dvs_board(self, *words):
        return subprocess.run([os.path.join(BUILD, "dvs-board"), "--root", self.board.root, *words],
                              capture_output=True, text=True, timeout=60)

    def test_first_start_gives_the_focus_to_the_first_configuration_page_and_keys_wait_in_standby(self):
        # The shipped settings have no channel table chosen yet (comm_attr:firstconf 0).
        self.assertEqual(board_tool(self.board, "focus"), "86\n")
        for key in KEYS:
            reply = self.dvs_board("key", key)
            # Each key's frame reaches dvsd; one that finds the queue busy is dropped there, never
            # taken as another.
            self.assertEqual(reply.returncode, 0, reply.stderr)
            self.assertRegex(reply.stdout, r"^key \d+ sent\n$")
        # In standby nothing but the power key is delivered: it switches the TV on with the first
        # power-on's language page, which the later keys (none of them OK) do not leave; no control
        # was missing its procedure.
        self.assertEqual(board_tool(self.board, "focus"), "104\n")
        self.assertIsNone(self.board.proc.poll(), self.board.output())
        self.assertNotIn("OSD ctrlProc error", self.board.output())

    def test_a_key_the_remote_does_not_have_is_refused_with_the_list_of_keys(self):
        for words in (["key", "VOLUME"], ["key"], ["key", "OK", "OK"]):
            reply = self.dvs_board(*words)
            self.assertEqual(reply.returncode, 1, words)
            self.assertIn("PIP_POSITION", reply.stderr)
        self.assertEqual(self.dvs_board("key", "menu").stdout, "key 21 sent\n")

    def test_the_menu_queue_belongs_to_dvsd_alone(self):
        # Read from inside the board's IPC namespace, where dvsd's queue lives.
        out = subprocess.run(["nsenter", "-t", str(self.board.proc.pid), "-U", "-i", "--preserve-credentials",
                              "cat", "/proc/sysvipc/msg"], capture_output=True, text=True, timeout=60, check=True)
        queues = [line.split() for line in out.stdout.splitlines()[1:] if line.strip()]
        self.assertEqual(len(queues), 1, out.stdout)
        key, _, perms = queues[0][:3]
        self.assertEqual((key, perms), ("0", "600"))  # private key, owner read and write only


if __name__ == "__main__":
    unittest.main()
