"""Every way dvsd ends closes a running recording first, and the recorder keeps time when the clock
is set back.

Each client command that ends dvsd (8.1 ports, 8.10 network, 8.17 remote assistance: each reboots;
8.2 a complete firmware upload: exits 0), and relaymate's reboot, which stops dvsd as the board's
reboot does, come while a scheduled camera recording runs; the part on the disk must then pass ffprobe
and a full decode."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from board import SOURCE, Board, board_clock_running, board_tool
from relay_board import SETTINGS, SUPPORT, set_net_way
from test_client_commands import board_clock
from test_playback import check_recording
from test_update import UPDATE, PAYLOAD, package, packets

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import (CLIENT_EASY_SETUP, MediaClient, Netns, admin_password, box_request,  # noqa: E402
                        parse_wcp_header, record_task, wcp_opcode)

SET_TIME, ADD_TASK = wcp_opcode(5, 1), wcp_opcode(5, 4)
SET_PORT, SET_NETWORK, ENABLE_HELP = wcp_opcode(8, 1), wcp_opcode(8, 10), wcp_opcode(8, 17)
TRACKS_SET = "Set MP4 Audio Params success!\n"
RECORD_END = "Record End...\n"


def clock_text(t):
    return time.strftime("%Y:%m:%d:%H:%M", time.gmtime(t))


class Recording(unittest.TestCase):
    def serve(self, prepare=None):
        """dvsd on a fresh board (`prepare` given the board before the start), a logged-in client, a disk."""
        self.board = Board()
        self.addCleanup(self.board.close)
        if prepare:
            prepare(self.board)
        self.board.start()
        self.assertTrue(self.board.wait_for("RTSP LISTEN ON PORT 574\n"), self.board.output()[-3000:])
        self.netns = Netns(self.board.proc.pid)
        self.addCleanup(self.netns.close)
        self.client = MediaClient(self.netns, 0, "admin", admin_password(self.board), client_type=CLIENT_EASY_SETUP)
        self.addCleanup(self.client.close)
        self.assertEqual(self.client.login().status, 200, self.board.output()[-3000:])
        board_tool(self.board, "disk", "insert", "0")

    def command(self, opcode, payload=b"", params=b""):
        self.client.ctl.request(opcode, payload, params=params.ljust(128, b"\0"))
        header = parse_wcp_header(self.client.ctl.recv_header(timeout=60))
        self.client.ctl.recv_exact(header.payload_len, timeout=30)
        self.assertEqual(header.opcode, opcode)
        return header.status

    def add_task(self, start, name):
        task = record_task(start, start + 3600, name)
        self.assertEqual(self.command(ADD_TASK, box_request(task=task)), 203, self.board.output()[-3000:])

    def wait_log(self, text, count=1, timeout=90):
        end = time.time() + timeout
        while self.board.output().count(text) < count:
            self.assertLess(time.time(), end, f"{text!r}\n" + self.board.output()[-3000:])
            time.sleep(0.1)

    def part(self, name):
        return self.board.path(f"/mnt/disk_0/record/{name}_000.mp4")

    def record(self):
        """A scheduled camera recording that runs: the client's clock command moves the box to 180 s
        before the task, then to its start."""
        start = (board_clock(self.board) // 60) * 60 + 3600
        self.add_task(start, "ending")
        self.assertEqual(self.command(SET_TIME, box_request(clock_text(start - 180))), 203)
        self.wait_log("source: 3 ")
        self.assertEqual(self.command(SET_TIME, box_request(clock_text(start))), 203)
        self.wait_log(TRACKS_SET)
        time.sleep(2)  # some seconds in the part


class EveryEndingClosesTheRecording(Recording):
    def upload(self):
        data = package(PAYLOAD)
        self.client.ctl.request(UPDATE, params=(struct.pack("<I", len(data)) + b"fw.tar.gz").ljust(128, b"\0"))
        self.assertEqual(parse_wcp_header(self.client.ctl.recv_header(timeout=30)).status, 203)
        self.client.ctl.send(packets(data))

    def test_each_client_command_that_ends_dvsd_leaves_a_part_that_decodes(self):
        ports = struct.pack("<5I", 0, 554, 5001, 5002, 2)
        routes = [("8.1 ports", lambda: self.command(SET_PORT, params=ports), 75),
                  ("8.10 network (DHCP)", lambda: self.command(SET_NETWORK, struct.pack("<I", 2).ljust(300, b"\0")), 75),
                  ("8.17 remote assistance withdrawn", lambda: self.command(ENABLE_HELP, params=struct.pack("<I", 0)), 75),
                  ("8.2 firmware upload", self.upload, 0)]
        for name, end, status in routes:
            with self.subTest(name):
                self.serve()
                self.record()
                # Each ending first waits some board seconds; the recording's end lies an hour on.
                with board_clock_running(self.board):
                    end()
                    self.assertEqual(self.board.wait_exit(timeout=120), status, self.board.output()[-3000:])
                self.assertIn(RECORD_END, self.board.output(), name)
                check_recording(self.part("ending"))
                self.doCleanups()


@unittest.skipUnless(shutil.which("lighttpd"), "needs lighttpd (scripts/install-deps)")
class RelaymatesReboot(Recording):
    def test_relaymates_reboot_stops_dvsd_which_closes_the_part_first(self):
        def ask_for_help(board):
            set_net_way(board, dict(SETTINGS, isneedhelp="Yes"))
            with open(board.path("/proc/cmdline"), "w") as f:
                f.write("mem=64M console=ttyAMA0,115200 barcode=TEST1234\n")
        self.serve(ask_for_help)
        self.record()
        # The relay server's peers join the LAN; the settings they push end in relaymate's reboot.
        peers = tempfile.mkdtemp(prefix="dvs-relay-peers-")
        self.addCleanup(shutil.rmtree, peers, ignore_errors=True)
        with open(os.path.join(peers, "peers.log"), "w") as log:
            server = subprocess.Popen(["nsenter", "-t", str(self.board.proc.pid), "-U", "-n", "--preserve-credentials",
                                       sys.executable, os.path.join(SUPPORT, "relay_peers.py"), peers, "push",
                                       "router"], stdout=log, stderr=log)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        self.wait_log("RTSP LISTEN ON PORT 574\n", 2, timeout=300)
        first_boot = self.board.output().split("DIGTAL VIDEO SERVER START\n")[1]
        self.assertIn(RECORD_END, first_boot)
        check_recording(self.part("ending"))


class ClockSetBack(Recording):
    def test_a_task_added_after_the_clock_went_back_nine_hours_records_at_its_start(self):
        self.serve()
        # The scheduler naps with an empty queue; the clock goes back under its nap.
        self.wait_log("no record task!")
        now = board_clock(self.board)
        board_tool(self.board, "clock", "set", str(now - 9 * 3600))
        start = (board_clock(self.board) // 60) * 60 + 600
        self.add_task(start, "back")
        # The board clock moves on to the task's lead and to its start, as the hours would.
        board_tool(self.board, "clock", "set", str(start - 170))
        self.wait_log("source: 3 ", timeout=30)
        board_tool(self.board, "clock", "set", str(start))
        self.wait_log(TRACKS_SET, timeout=30)
        time.sleep(2)
        board_tool(self.board, "clock", "set", str(start + 3600))
        self.wait_log(RECORD_END, timeout=60)
        check_recording(self.part("back"))


if __name__ == "__main__":
    unittest.main()
