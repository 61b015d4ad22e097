"""The recordings of the USB disks as a client's list (6.1) and the TV's playback list show them: a
disk's `record` that is a symbolic link lists and plays nothing of where it points, and a list of
thousands of recordings keeps the box answering another client. The recordings are empty files: the
lists look at names only."""
import os
import struct
import sys
import time
import unittest

from board import SOURCE, Board, board_tool, press_key
from test_playback import STARTED, enable_desktop, power_on

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import GET_USER_INFO, Netns, WcpClient, admin_client, client_ip, parse_wcp_header, wcp_opcode  # noqa: E402

LIST = wcp_opcode(6, 1)
LIST_MAX = 426  # entries the reply buffer holds


def touch(folder, *names):
    os.makedirs(folder, exist_ok=True)
    for name in names:
        open(os.path.join(folder, name), "wb").close()


class DiskLists(unittest.TestCase):
    def setUp(self):
        self.board = Board()
        self.addCleanup(self.board.close)
        enable_desktop(self.board)

    def start(self, *disks):
        self.board.start()
        self.assertTrue(self.board.wait_for(STARTED), self.board.output()[-3000:])
        for disk in disks:
            board_tool(self.board, "disk", "insert", str(disk))

    def list_entries(self, client):
        """(status, [(name, segment, count, disk)]) of the client's list command."""
        client.ctl.request(LIST)
        header = parse_wcp_header(client.ctl.recv_header(timeout=60))
        self.assertEqual(header.opcode, LIST)
        payload = client.ctl.recv_exact(header.payload_len, timeout=60) if header.payload_len else b""
        if header.status != 203:
            return header.status, []
        (count,) = struct.unpack_from("<I", payload, 1)
        entries = [struct.unpack_from("<33sHHB", payload, 5 + 38 * k) for k in range(count)]
        return 203, [(e[0].rstrip(b"\0").decode(), e[1], e[2], e[3]) for e in entries]

    def test_a_record_folder_that_is_a_link_lists_and_plays_nothing(self):
        touch(self.board.path("/mnt/disk_0/record"), "A-20261217-000000_000.mp4")
        elsewhere = self.board.path("/elsewhere")
        touch(elsewhere, "B-20261217-000000_000.mp4")
        os.makedirs(self.board.path("/mnt/disk_1"))
        os.symlink(elsewhere, self.board.path("/mnt/disk_1/record"))
        self.start(0, 1)
        client = admin_client(self, self.board)
        self.assertEqual(self.list_entries(client), (203, [("A-20261217-000000_000.mp4", 0, 1, 0)]))

        # On the TV: the list's first file (empty, so the player refuses it) and then, in play mode 0,
        # the next one, which the link's file would be.
        power_on(self.board)
        press_key(self.board, "PLAY_PAUSE")
        end = time.monotonic() + 60
        while int(board_tool(self.board, "focus").split()[-1]) != 65:
            self.assertLess(time.monotonic(), end, self.board.output()[-3000:])
            time.sleep(0.1)
        press_key(self.board, "OK")
        self.assertTrue(self.board.wait_for("all file has play end!!!!11", timeout=90), self.board.output()[-3000:])
        output = self.board.output()
        self.assertEqual(output.count("mp4 file:"), 1, output[-3000:])
        self.assertNotIn("B-20261217-000000_000.mp4", output)

    def test_thousands_of_recordings_are_listed_while_another_client_is_answered(self):
        # 1,000 recordings of four parts on disk 0.
        names = [f"CV-20261217-{n // 100:02}{n % 100:02}00_{part:03}.mp4" for n in range(1000) for part in range(4)]
        touch(self.board.path("/mnt/disk_0/record"), *names)
        self.start(0)
        client = admin_client(self, self.board)
        netns = Netns(self.board.proc.pid)
        self.addCleanup(netns.close)
        other = WcpClient(netns, client_ip(1))
        self.addCleanup(other.close)

        client.ctl.request(LIST)
        sent = time.monotonic()
        other.request(GET_USER_INFO)
        # Not logged in, it is refused: but answered, and soon, while the list is built.
        answer = other.recv_header(timeout=60)
        waited = time.monotonic() - sent
        self.assertEqual(parse_wcp_header(answer).opcode, GET_USER_INFO)
        self.assertLess(waited, 2.0, self.board.output()[-2000:])

        header = parse_wcp_header(client.ctl.recv_header(timeout=60))
        payload = client.ctl.recv_exact(header.payload_len, timeout=60)
        self.assertEqual((header.status, struct.unpack_from("<I", payload, 1)[0]), (203, LIST_MAX))
        first = struct.unpack_from("<33sHHB", payload, 5)
        self.assertEqual((first[0].rstrip(b"\0").decode(), first[1], first[2], first[3]), (sorted(names)[0], 0, 4, 0))


if __name__ == "__main__":
    unittest.main()
