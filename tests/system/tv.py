"""A running dvsd watched as a viewer would: a board whose first configuration is done, started, powered
on by the remote and read on the TV screen."""
import os
import shutil
import tempfile
import time
import unittest

from board import Board, board_tool, press_key
from screen import near, picture_colour, pixel, read_png
from test_record_task import section, text

STARTED = "DIGTAL VIDEO SERVER START\n"
POWERED_ON = "[Kel_LocalOut_PowerOn]Audio by pass chnle"


class TvCase(unittest.TestCase):
    """Base of the tests that drive the desktop and its pages. LANGUAGE_CHOSEN: the box's menu language
    was chosen at its first power-on (language:def_language 1), so a power-on shows its caution at once;
    false for a box whose first power-on shows the language page."""
    LANGUAGE_CHOSEN = True

    def setUp(self):
        self.board = Board()
        # A box whose channel table was chosen at its first configuration: the desktop takes the keys.
        self.board.set_config("firstconf", 1)
        if self.LANGUAGE_CHOSEN:
            self.board.set_config("def_language", 1)
        self.tmp = tempfile.mkdtemp(prefix="dvs-tv-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.addCleanup(self.board.close)

    def start(self):
        runs = self.board.output().count(STARTED)
        self.board.start()
        self.wait(lambda: self.board.output().count(STARTED) > runs, "start-up")

    def wait(self, condition, what, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return
            self.assertIsNone(self.board.proc.poll(), self.board.output()[-3000:])
            time.sleep(0.1)
        self.fail(f"waited in vain for {what}\n" + self.board.output()[-3000:])

    def wait_log(self, text, count=1, timeout=60):
        """Waits until dvsd has printed `text` `count` times in all."""
        self.wait(lambda: self.board.output().count(text) >= count, repr(text), timeout)

    def power_on(self):
        count = self.board.output().count(POWERED_ON)
        press_key(self.board, "POWER")
        self.wait(lambda: self.board.output().count(POWERED_ON) > count, "power-on")

    def screen(self):
        shot = os.path.join(self.tmp, "shot.png")
        board_tool(self.board, "screenshot", shot)
        return read_png(shot)[2]

    def wait_screen(self, check, what):
        self.wait(lambda: check(self.screen()), what)

    def shows(self, picture, x, y):
        """A check that the screen shows the menu picture with its top-left corner at (x, y)."""
        return lambda rows: near(pixel(rows, x + 2, y + 2), picture_colour(picture))

    def focus(self):
        return int(board_tool(self.board, "focus"))

    def wait_focus(self, control):
        self.wait(lambda: self.focus() == control, f"the focus on control {control}")

    def file(self, board_path):
        try:
            with open(self.board.path(board_path)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def schedule(self, *tasks):
        """Writes the scheduled tasks (start, source code, file-name prefix, minutes long) into the task
        file of the board, before dvsd starts; they record to disk 0."""
        with open(self.board.path("/dvs/record.ini"), "w") as f:
            for i, (start, source, name, minutes) in enumerate(tasks):
                f.write(section(i, [i + 1, text(start), text(start + 60 * minutes), 0, name, 4, source, 5, 0, 0,
                                    0, 1]))

    def start_tv(self, *tasks, power=True):
        """Starts dvsd with the scheduled tasks and disk 0; the TV on unless `power` is false."""
        if tasks:
            self.schedule(*tasks)
        self.start()
        board_tool(self.board, "disk", "insert", "0")
        if power:
            self.power_on()

    def prepare(self, start, source, count=1):
        """Moves the board clock to 170 s before `start`, when the scheduler prepares the task on `source`
        (0 CV, 3 CAM), and waits until it has its channel (the `count`th preparation of the run)."""
        # The task waits for its start once its disk's folder is ready.
        folders = self.board.output().count("record folder")
        board_tool(self.board, "clock", "set", str(start - 170))
        self.wait_log(f"source: {source} ", count)
        self.wait(lambda: self.board.output().count("record folder") > folders, "the task waiting")

    def begin(self, start, count=1):
        """Moves the board clock to the task's start and waits for its recording (the `count`th)."""
        board_tool(self.board, "clock", "set", str(start))
        self.wait_log("reserved record...\n", count)


def next_hour():
    """A start time an hour ahead, on a whole minute."""
    return (int(time.time()) // 60) * 60 + 3600
