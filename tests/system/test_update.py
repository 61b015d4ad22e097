"""Firmware upload over the control protocol and the board's start-up installer.

Upload: request 8.2 with the package length (32-bit) at 0 of the parameter block and its file name at
4; after the 203 the client sends packets of a 16-bit type (9, data), a 16-bit length n and n bytes,
1440 bytes each but the last. A package is a zip archive with the marker member dvs/<DVS_FW_MARKER> and
"dvs/5937version.txt" ("major=", "middle=", "minor=" lines)."""
import io
import os
import re
import struct
import sys
import time
import unittest
import zipfile

from board import BUILD, SOURCE, Board, board_clock_running, board_tool

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import CLIENT_EASY_SETUP, admin_client, parse_wcp_header, wcp_opcode  # noqa: E402

UPDATE = wcp_opcode(8, 2)


def marker():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^DVS_FW_MARKER:STRING=(\w+)$", f.read(), re.M).group(1)


def package(members=None, *, with_marker=True, damage=False):
    """A zip package: the marker, the version file, and `members` (name -> bytes)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        if with_marker:
            z.writestr("dvs/" + marker(), b"")
        z.writestr("dvs/5937version.txt", b"major=1\nmiddle=5\nminor=0\n")
        for name, data in (members or {}).items():
            z.writestr(name, data)
    data = out.getvalue()
    if damage:  # one byte of the last member's data: its checksum no longer matches
        last = list((members or {}).values())[-1]
        at = data.index(last) + len(last) // 2
        data = data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]
    return data


PAYLOAD = {"dvs/newfile.bin": bytes(range(256)) * 20}


def packets(data):
    out = b""
    for at in range(0, len(data), 1436):
        piece = data[at:at + 1436]
        out += struct.pack("<HH", 9, len(piece)) + piece
    return out


class Upload(unittest.TestCase):
    def start(self, board=None):
        self.board = board or Board()
        if not board:
            self.addCleanup(self.board.close)
        self.board.start()
        self.assertTrue(self.board.wait_for("RTSP LISTEN ON PORT 574\n"), self.board.output())

    def login(self, n):
        return admin_client(self, self.board, n, client_type=CLIENT_EASY_SETUP)

    def announce(self, client, length):
        client.ctl.request(UPDATE, params=struct.pack("<I", length & 0xFFFFFFFF) + b"fw.tar.gz")
        return parse_wcp_header(client.ctl.recv_header(timeout=30)).status

    def files(self, *paths):
        out = {}
        for p in paths:
            with open(self.board.path(p), "rb") as f:
                out[p] = f.read()
        return out

    def test_refused_damaged_foreign_escaping_and_cut_uploads_leave_update_as_it_was(self):
        self.start()
        with open(self.board.path("/update/update.zip"), "wb") as f:
            f.write(b"old package")
        with open(self.board.path("/update/size.txt"), "w") as f:
            f.write("# staged\nupdate=11\nother=1\n")
        before = self.files("/update/update.zip", "/update/size.txt")
        client = self.login(0)
        for length in (0, 0xFFFFFFFF):  # nothing, and 4 GB
            self.assertEqual(self.announce(client, length), 204)
        bad = [package(PAYLOAD, damage=True), package(PAYLOAD, with_marker=False),
               package({"dvs/../../escaped.txt": b"x"}), package({"/abs.txt": b"x"}), b"not a zip at all" * 100]
        for n, data in enumerate(bad, 1):
            self.assertEqual(self.announce(client, len(data)), 203)
            client.ctl.send(packets(data))
            self.assertTrue(self.board.wait_for(">Error    : update not staged:", 60))
            self.assertTrue(wait_count(self.board, "update not staged: ", n), self.board.output()[-2000:])
        # Stalled: half a packet, then nothing; the loop's receive limit ends it.
        self.assertEqual(self.announce(client, 3000), 203)
        client.ctl.send(packets(package(PAYLOAD))[:100])
        self.assertTrue(wait_count(self.board, "update not staged: ", len(bad) + 1), self.board.output()[-2000:])
        # Cut: the client goes after 1000 of 3000 bytes.
        self.assertEqual(self.announce(client, 3000), 203)
        client.ctl.send(packets(package(PAYLOAD)[:1000]))
        client.close()
        self.assertTrue(wait_count(self.board, "update not staged: ", len(bad) + 2), self.board.output()[-2000:])
        self.assertIn(">Info     : update transferred: 1000\n", self.board.output())
        self.assertEqual(self.files("/update/update.zip", "/update/size.txt"), before)
        self.assertEqual(sorted(os.listdir(self.board.path("/update"))), ["size.txt", "update.zip"])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.board.root), "escaped.txt")))
        self.assertIsNone(self.board.proc.poll())
        self.login(1)  # the device serves on

    def test_a_good_package_is_staged_ends_dvsd_and_is_installed_at_the_next_start(self):
        self.start()
        with open(self.board.path("/update/size.txt"), "w") as f:
            f.write("# staged\nupdate = 7\nother=1\n")
        data = package(PAYLOAD)
        client = self.login(0)
        self.assertEqual(self.announce(client, len(data)), 203)
        client.ctl.send(packets(data))
        with board_clock_running(self.board):  # the staged package's pause of board seconds
            self.assertEqual(self.board.wait_exit(timeout=120), 0)
        self.assertEqual(self.files("/update/update.zip", "/update/size.txt"),
                         {"/update/update.zip": data, "/update/size.txt": f"# staged\nupdate={len(data)}\nother=1\n".encode()})
        starts = self.board.output().count("DIGTAL VIDEO SERVER START\n")
        self.start(self.board)
        self.assertTrue(wait_count(self.board, "DIGTAL VIDEO SERVER START\n", starts + 1), self.board.output()[-2000:])
        self.assertEqual(self.files("/dvs/newfile.bin")["/dvs/newfile.bin"], PAYLOAD["dvs/newfile.bin"])
        self.assertFalse(os.path.exists(self.board.path("/update/update.zip")))
        self.assertIn("install /update/update.zip\tinstalled 3 files\n", board_tool(self.board, "commands"))

    def test_an_upload_killed_half_way_leaves_nothing_in_update_after_the_next_start(self):
        self.start()
        data = package(PAYLOAD)
        client = self.login(0)
        self.assertEqual(self.announce(client, len(data)), 203)
        client.ctl.send(packets(data)[:len(data) // 2])
        self.assertTrue(wait_count(self.board, "UPDATE:filename:", 1))
        self.board.proc.kill()
        self.board.proc.wait()
        self.start(self.board)
        self.assertTrue(wait_count(self.board, "RTSP LISTEN ON PORT 574\n", 2), self.board.output()[-2000:])
        self.assertEqual(os.listdir(self.board.path("/update")), [])

    def test_the_installer_refuses_a_staged_package_with_an_escaping_path(self):
        self.board = Board()
        self.addCleanup(self.board.close)
        data = package({"dvs/../../escaped.txt": b"x"})
        with open(self.board.path("/update/update.zip"), "wb") as f:
            f.write(data)
        with open(self.board.path("/update/size.txt"), "w") as f:
            f.write(f"update = {len(data)}\n")
        self.start(self.board)
        log = board_tool(self.board, "commands")
        self.assertIn("install /update/update.zip\trefused: member name leaves the folder: dvs/../../escaped.txt\n", log)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.board.root), "escaped.txt")))
        self.assertFalse(os.path.exists(self.board.path("/dvs/" + marker())))


class InstallWholeOrNothing(unittest.TestCase):
    """The board's start-up installer checks that every member can land before it writes any."""

    def tree(self, board, top):
        out = {}
        for folder, _, files in os.walk(board.path(top)):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    out[os.path.relpath(os.path.join(folder, name), board.root)] = f.read()
        return out

    def test_a_package_that_cannot_land_installs_nothing_and_is_not_staged_again(self):
        first = {"dvs/newfile.bin": b"new"}  # comes first: an installer file by file would write it
        cases = [("dvs/bmp is a folder", dict(first, **{"dvs/bmp": b"file"}), {}, "member file meets a folder: dvs/bmp"),
                 ("dvs/user_list.ini is a file", dict(first, **{"dvs/user_list.ini/x": b"x"}), {},
                  "member folder meets a file: dvs/user_list.ini"),
                 ("larger than the free space", dict(first, **{"dvs/big.bin": bytes(2 << 20)}),
                  {"DVS_FLASH_FREE_MB": "1"}, " bytes to install, 1048576 free")]
        for name, members, env, why in cases:
            with self.subTest(name):
                board = Board()
                self.addCleanup(board.close)
                data = package(members)
                with open(board.path("/update/update.zip"), "wb") as f:
                    f.write(data)
                with open(board.path("/update/size.txt"), "w") as f:
                    f.write(f"update = {len(data)}\n")
                before = self.tree(board, "/dvs")
                for boot in (1, 2):
                    board.start(env)
                    self.assertTrue(wait_count(board, "RTSP LISTEN ON PORT 574\n", boot), board.output()[-2000:])
                    board.proc.kill()
                    board.proc.wait()
                with open(board.path("/run/commands.log")) as f:
                    log = f.read()
                self.assertEqual(log.count("install /update/update.zip\trefused: "), 1, log)
                self.assertIn(why, log)
                # dvsd adds its own state files; the files there before and the package's are as they were.
                after = self.tree(board, "/dvs")
                self.assertEqual({p: after.get(p) for p in before}, before)
                self.assertEqual([p for p in after if p in members or p == "dvs/" + marker()], [])
                self.assertEqual(os.listdir(board.path("/update")), ["size.txt"])
                self.assertEqual([n for _, _, files in os.walk(board.root) for n in files if n.endswith(".part")], [])


def wait_count(board, text, n, timeout=60):
    """True once `text` has appeared `n` times in the board's output."""
    end = time.time() + timeout
    while time.time() < end:
        if board.output().count(text) >= n:
            return True
        time.sleep(0.1)
    return False


if __name__ == "__main__":
    unittest.main()
