"""Firmware update from a USB disk, driven by the remote: the package list of the setup menu, the
damaged-package notice, the progress page, the copy into /update and the end of dvsd with status 0; a
disk pulled during the copy gives the update-failed notice and stages nothing."""
import io
import os
import random
import re
import zipfile

from board import BUILD, board_clock_running, board_tool, press_key
from tv import TvCase

LEVEL1 = (253, 88)
LEVEL2 = (445, 88)
CAUTION = (160, 120)


def marker():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^DVS_FW_MARKER:STRING=(\w+)$", f.read(), re.M).group(1)


def package(payload=b"", with_marker=True):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        if with_marker:
            z.writestr("dvs/" + marker(), b"")
        z.writestr("dvs/5937version.txt", b"major=1\nmiddle=5\nminor=0\n")
        z.writestr("dvs/app.bin", payload)
    return out.getvalue()


GOOD_NAME = "fw 2 '$(touch pwned)`id`.tar.gz"


class FwUpdate(TvCase):
    def put(self, disk, name, data):
        with open(self.board.path(f"/mnt/disk_{disk}/{name}"), "wb") as f:
            f.write(data)

    def staged(self):
        folder = self.board.path("/update")
        out = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                out[name] = f.read()
        return out

    def open_list(self):
        """MENU, into the setup menu and down to its firmware-update item, OK: the package list."""
        for key, focus in (("MENU", 3), ("OK", 25), ("DOWN", 26), ("DOWN", 27), ("DOWN", 28), ("OK", 38)):
            press_key(self.board, key)
            self.wait_focus(focus)
        self.wait_screen(self.shows("/diff/ctl_setup_fwupdate_ini_list_page.jpg", *LEVEL2), "the package list")

    def open_progress_page(self):
        press_key(self.board, "OK")
        self.wait_focus(39)
        self.wait_log("gupver = 1.5.0\n")
        self.wait_screen(self.shows("/diff/ctl_setup_fwupdate_init_page.jpg", *LEVEL1), "the progress page")

    def test_a_damaged_package_is_refused_and_a_good_one_with_an_odd_name_is_staged_and_ends_dvsd(self):
        self.start_tv()
        board_tool(self.board, "disk", "insert", "1")
        payload = bytes(random.Random(1).getrandbits(8) for _ in range(50000))
        good = package(payload)
        self.put(1, "bad.tar.gz", package(b"x", with_marker=False))
        self.put(1, GOOD_NAME, good)
        before = self.staged()
        self.open_list()
        # The first package, by name: no marker member.
        press_key(self.board, "OK")
        self.wait_focus(83)
        self.wait_screen(self.shows("/diff/notice_update_bag_damage.jpg", *CAUTION), "the damaged-package notice")
        self.assertIn("check update file error\n", self.board.output())
        self.assertEqual(self.staged(), before)
        self.assertFalse(os.path.exists(self.board.path("/dvs/5937version.txt")))
        self.assertFalse(os.path.exists(self.board.path("/dvs/" + marker())))
        press_key(self.board, "OK")
        self.wait_focus(38)
        press_key(self.board, "DOWN")
        self.open_progress_page()
        press_key(self.board, "OK")
        with board_clock_running(self.board):  # the progress page's pause of board seconds
            self.assertEqual(self.board.wait_exit(timeout=120), 0, self.board.output()[-3000:])
        self.assertIn("exit server for update\n", self.board.output())
        self.assertEqual(self.staged(), {"update.zip": good, "size.txt": f"update = {len(good)}\n".encode()})
        commands = self.file("/run/commands.log")
        quoted = "'/mnt/disk_1/fw 2 '\\''$(touch pwned)`id`.tar.gz'"
        self.assertEqual(commands.count(f"unzip -o -qq {quoted} "), 3, commands)
        self.assertEqual(commands.count("unzip -o -qq /mnt/disk_1/bad.tar.gz "), 0, commands)  # refused before
        for folder in (self.board.path("/mnt/disk_1"), BUILD, os.getcwd()):
            self.assertFalse(os.path.exists(os.path.join(folder, "pwned")))
        self.assertEqual(os.listdir(self.board.path("/tmp")), [])
        # The board's start-up installs the package before dvsd runs again.
        self.start()
        self.assertIn("install /update/update.zip\tinstalled 3 files\n", self.file("/run/commands.log"))
        with open(self.board.path("/dvs/app.bin"), "rb") as f:
            self.assertEqual(f.read(), payload)

    def test_a_disk_pulled_during_the_copy_fails_the_update_and_dvsd_runs_on(self):
        self.start_tv()
        board_tool(self.board, "disk", "insert", "1", "--read-kbps", "64")
        self.put(1, "big.tar.gz", package(bytes(random.Random(2).getrandbits(8) for _ in range(2 << 20))))
        self.open_list()
        self.open_progress_page()
        press_key(self.board, "OK")
        self.wait_log("begin to copyfile\n")
        board_tool(self.board, "disk", "remove", "1")
        self.wait_focus(84)
        self.wait_screen(self.shows("/diff/notice_update_failed_page.jpg", *CAUTION), "the update-failed notice")
        self.assertEqual(self.staged(), {})
        press_key(self.board, "OK")
        self.wait_focus(38)
        self.assertIsNone(self.board.proc.poll())

