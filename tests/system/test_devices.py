"""The board's devices under a running dvsd: the modules the board loads, the tuner set for the
stored country, the LED, signal and watchdog controls, and the watchdog's reset."""
import os
import subprocess
import time
import unittest

from board import BUILD, Board, board_tool


class Devices(unittest.TestCase):
    def setUp(self):
        self.board = Board()

    def tearDown(self):
        self.board.close()

    def start(self):
        self.board.start()
        self.assertTrue(self.board.wait_for("wdt's time out is 60\n"), self.board.output())

    def test_the_reset_key_is_told_apart_by_how_long_it_is_held(self):
        self.start()
        # dvsd listens for no reset-key signal: a long press reaches the driver and signals no one.
        self.assertEqual(board_tool(self.board, "reset-key", "2.5"),
                         "reset key held 2.5 s: long press, SIGIO to 0 listeners\n")
        self.assertTrue(self.board.wait_for("I receive reset irq signal!!!!!\n"), self.board.output())
        self.assertEqual(board_tool(self.board, "reset-key", "1"), "reset key held 1 s: short press\n")

    def test_start_up_loads_the_decoder_module_and_sets_the_tuner_for_the_stored_country(self):
        self.board.set_config("country", 16)
        self.start()
        out = self.board.output()
        self.assertIn("avchip: deviceID is 0x41\n", out)
        self.assertLess(out.index("[kernel]avchip dirver insmod succesul!\n"), out.index("Version Information"))
        # The watchdog thread prints both lines; the network thread may print between them.
        self.assertLess(out.index("wdt's time out is 30\n"), out.index("wdt's time out is 60\n"))
        self.assertEqual(board_tool(self.board, "tuner"),
                         "country 16\nstations 1908 7540 10612\ntuner 0 freq 0 lock 0 afc 0\ntuner 1 freq 0 lock 0 afc 0\n")
        # The local-network LED lights once the network loop listens.
        leds = "0 power off\n1 lan on\n2 internet off\n3 activity off\n"
        end = time.monotonic() + 20
        while board_tool(self.board, "leds") != leds and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(board_tool(self.board, "leds"), leds)
        # The stream threads move the progress counter, so the watchdog thread feeds the watchdog.
        end = time.time() + 30
        while "feeds 0\n" in board_tool(self.board, "watchdog") and time.time() < end:
            time.sleep(0.2)
        self.assertRegex(board_tool(self.board, "watchdog"), r"^running yes\ntimeout 60\nfeeds [1-9][0-9]*\nresets on\n$")
        self.assertEqual(board_tool(self.board, "commands"), "himm 0x101e0020 0xcc0f8a69 1>&2 >/dev/null\tstatus 0\n")

    def test_signal_of_each_decoder_input_is_switched_through_the_control_socket(self):
        self.start()
        self.assertEqual(board_tool(self.board, "signal"), "1 on pal\n2 on pal\n3 on pal\n4 on pal\n")
        self.assertEqual(board_tool(self.board, "signal", "3", "off"), "3 off pal\n")
        self.assertEqual(board_tool(self.board, "signal", "4", "on", "ntsc"), "4 on ntsc\n")
        self.assertEqual(board_tool(self.board, "signal"), "1 on pal\n2 on pal\n3 off pal\n4 on ntsc\n")
        for bad in (["5", "on"], ["3", "maybe"], ["3", "on", "secam"], ["3"]):
            result = subprocess.run([os.path.join(BUILD, "dvs-board"), "--root", self.board.root, "signal", *bad],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 1, bad)
            self.assertIn("usage: signal", result.stderr)
        self.assertEqual(board_tool(self.board, "signal", "3", "on"), "3 on pal\n")

    def test_a_broken_media_pipeline_leaves_the_watchdog_unfed_and_it_resets_the_board(self):
        self.start()
        self.assertIn("resets on\n", board_tool(self.board, "watchdog"))  # on in a booted board
        for handle in ("0", "1"):
            board_tool(self.board, "avenc", "break-release", handle)
        # Both stream threads end, the progress counter stands still, and after dvsd's 60 s the
        # watchdog resets the board.
        self.assertEqual(self.board.wait_exit(timeout=180), 76)
        out = self.board.output()
        self.assertEqual(out.count(">Error    : Release stream error: 0XA0148009\n"), 2, out)
        self.assertEqual(out.count("Thread STREAM PROCESS return\n"), 2, out)
        self.assertTrue(out.endswith("watchdog reset\n"), out[-500:])

if __name__ == "__main__":
    unittest.main()
