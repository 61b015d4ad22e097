"""A client's commands beside its live stream, on dvsd's own encoders and the board clock: the bit rate
and picture size it sets show in the stream, it moves to the other source, it sets the clock and the
time zone and reads the box record information, and a task it adds records."""
import os
import select
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from board import SOURCE, board_tool, start_serving
from test_record import probe, source_name

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import (CLIENT_EASY_SETUP, CLIENT_PC, MediaClient, Netns, admin_password,  # noqa: E402
                        box_request, parse_wcp_header, record_task, wcp_opcode)

SET_SOURCE, SET_AV_ATTR, SET_PICTURE = wcp_opcode(8, 3), wcp_opcode(8, 4), wcp_opcode(8, 5)
SET_TIME, SET_ZONE, BOX_INFO, ADD_TASK, DEL_TASK = (wcp_opcode(5, n) for n in (1, 2, 3, 4, 5))
CANCEL_REC = wcp_opcode(5, 8)
CHOOSE_TABLE, READ_TABLE, CHANNEL_NAME = wcp_opcode(8, 13), wcp_opcode(8, 14), wcp_opcode(2, 6)


AVDT_HEADER = struct.Struct("<BIHBBIIBBB")  # the PC client's 20-byte record header


def board_clock(board):
    """The board clock in seconds, as the board's clock verb prints it."""
    return int(board_tool(board, "clock").split()[0])


def text_at(data, at):
    return data[at:data.index(b"\0", at)].decode()


class ClientCommands(unittest.TestCase):
    def setUp(self):
        self.board = start_serving(self)
        self.netns = Netns(self.board.proc.pid)
        self.addCleanup(self.netns.close)
        self.password = admin_password(self.board)
        self.dir = tempfile.mkdtemp(prefix="dvs-commands-")
        self.pending = {}
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.dir]))

    def client(self, n, **login):
        c = MediaClient(self.netns, n, "admin", self.password, **login)
        self.addCleanup(c.close)
        self.assertEqual(c.login().status, 200, self.board.output()[-3000:])
        return c

    def command(self, client, opcode, words=(), payload=b"", mask=0):
        """Sends a request; the reply's header and payload."""
        params = struct.pack(f"<{len(words)}I", *words) if words and not isinstance(words, bytes) else words
        client.ctl.request(opcode, payload, params=bytes(params).ljust(128, b"\0"), mask=mask)
        header = parse_wcp_header(client.ctl.recv_header(timeout=30))
        self.assertEqual(header.opcode, opcode)
        return header, client.ctl.recv_exact(header.payload_len, timeout=10) if header.payload_len else b""

    def read_records(self, client, seconds):
        """The whole records the AV connection brings in `seconds` from its next data; a record cut at
        the end is kept for the next read."""
        data = self.pending.get(id(client), b"")
        end, first = time.monotonic() + 30, True
        while time.monotonic() < end:
            if select.select([client.av.sock], [], [], 0.2)[0]:
                chunk = client.av.sock.recv(65536)
                self.assertTrue(chunk, self.board.output()[-2000:])
                if first:
                    end, first = time.monotonic() + seconds, False
                data += chunk
        records, at = [], 0
        while at + 20 <= len(data):
            kind, length, _, source, _, _, ms, nal, _, _ = AVDT_HEADER.unpack_from(data, at)
            if at + 20 + length > len(data):
                break
            records.append((kind, source, ms, nal, data[at + 20:at + 20 + length]))
            at += 20 + length
        self.pending[id(client)] = data[at:]
        return records

    def stream(self, client, seconds=4):
        """What the stream carries once the records in flight have passed: the video's bit rate in
        kbit/s by the stream's own clock, its source codes, and its video from the first sequence
        header on, saved to a file."""
        self.read_records(client, 2)  # records made before the change
        records = self.read_records(client, seconds)
        frames = [r for r in records if r[0] == 15]
        self.assertTrue(frames, self.board.output()[-2000:])
        span = (frames[-1][2] - frames[0][2]) / 1000
        self.assertGreater(span, 1, self.board.output()[-2000:])
        kbits = sum(len(r[4]) for r in frames) * 8 / 1000
        first = next((i for i, r in enumerate(frames) if r[3] == 7), len(frames))
        path = os.path.join(self.dir, f"video{len(os.listdir(self.dir))}.h264")
        with open(path, "wb") as f:
            f.write(b"".join(r[4] for r in frames[first:]))
        return kbits / span, {r[1] for r in records}, path

    def set_clock(self, client, t):
        """The board clock to `t` (a whole minute) through the clock command."""
        payload = box_request(time.strftime("%Y:%m:%d:%H:%M", time.gmtime(t)))
        self.assertEqual(self.command(client, SET_TIME, payload=payload)[0].status, 203)

    def record_from(self, client, start, name):
        """Once the scheduler prepared the camera task starting at `start`, moves the clock to its start
        and its end; the part decodes and shows the camera."""
        self.assertTrue(self.board.wait_for("source: 3 ", 60), self.board.output()[-3000:])
        self.set_clock(client, start)
        self.assertTrue(self.board.wait_for("Set MP4 Audio Params success!\n", 60), self.board.output()[-3000:])
        time.sleep(4)
        self.set_clock(client, start + 120)
        self.assertTrue(self.board.wait_for("Record End...\n", 60), self.board.output()[-3000:])
        path = self.board.path(f"/mnt/disk_0/record/{name}_000.mp4")
        self.assertEqual([s[0] for s in probe(path)], ["h264", "aac"])
        self.assertEqual(source_name(path), "CAM")

    def test_bit_rate_and_picture_size_follow_the_client(self):
        pc = self.client(0, client_type=CLIENT_PC, source=0, size_code=1)
        login_rate, _, _ = self.stream(pc)
        # Mode 1: 128 kbit/s at 25 frames a second.
        self.assertEqual(self.command(pc, SET_AV_ATTR, (128, 25, 1, 0, 0, 0))[0].status, 203)
        low, _, _ = self.stream(pc)
        self.assertLess(low, login_rate / 2, (low, login_rate))
        self.assertEqual(self.command(pc, SET_AV_ATTR, (1500, 25, 1, 0, 0, 0))[0].status, 203)
        high, _, _ = self.stream(pc)
        self.assertGreater(high, 2 * low, (high, low))
        # Size code 0 with the resize flag: the stream decodes at 176 x 144.
        self.assertEqual(self.command(pc, SET_AV_ATTR, (1500, 25, 1, 0, 1, 0))[0].status, 203)
        _, _, path = self.stream(pc)
        size = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                               path], capture_output=True, text=True, timeout=60).stdout.strip()
        self.assertEqual(size, "176,144")
        # Bad values are refused and the stream goes on.
        for rates in ((15, 25), (20001, 25), (500, 4), (500, 31)):
            self.assertEqual(self.command(pc, SET_AV_ATTR, (*rates, 1, 0, 1, 0))[0].status, 204, rates)
        self.assertTrue(self.board.wait_for("bitrate range is error", 30), self.board.output()[-2000:])
        _, _, path = self.stream(pc, 2)
        self.assertEqual(probe(path)[0][0], "h264")

    def test_a_client_moves_to_the_other_source_and_back(self):
        pc = self.client(0, client_type=CLIENT_PC, source=0, size_code=1)
        _, sources, path = self.stream(pc)
        self.assertEqual((sources, source_name(path)), ({pc.reply.source}, "CV"))
        # The letters other than C and D, and the channel the client is on, are refused.
        header, _ = self.command(pc, SET_SOURCE, b"S".ljust(128, b"\0"))
        self.assertEqual(header.status, 204)
        header, _ = self.command(pc, SET_SOURCE, b"C".ljust(128, b"\0"))
        self.assertEqual((header.status, struct.unpack_from("<I", header.params, 5)[0]), (204, 2))
        self.assertTrue(self.board.wait_for("Can't get want chn", 30), self.board.output()[-2000:])
        header, _ = self.command(pc, SET_SOURCE, b"D".ljust(128, b"\0"))
        self.assertEqual(header.status, 203, self.board.output()[-3000:])
        self.assertEqual(struct.unpack_from("<I", header.params, 1)[0], 1)  # the camera has a signal
        _, _, path = self.stream(pc)
        self.assertEqual(source_name(path), "CAM")
        header, _ = self.command(pc, SET_SOURCE, b"C".ljust(128, b"\0"))
        self.assertEqual(header.status, 203)
        _, _, path = self.stream(pc)
        self.assertEqual(source_name(path), "CV")

    def test_stream_commands_from_a_client_with_a_larger_mask_are_restricted(self):
        pc = self.client(0, client_type=CLIENT_PC, source=0, size_code=1, mask=1)
        other = self.client(1, client_type=CLIENT_EASY_SETUP, mask=5)
        self.assertEqual(self.command(other, SET_AV_ATTR, (128, 25, 1, 0, 0, 0), mask=5)[0].status, 219)
        self.assertEqual(self.command(other, SET_PICTURE, (50, 50, 50, 50), mask=5)[0].status, 219)
        self.assertEqual(self.command(pc, SET_PICTURE, (300, 50, 50, 50), mask=1)[0].status, 203)

    def test_the_clock_and_the_time_zone_move_the_board_clock_only(self):
        pc = self.client(0, client_type=CLIENT_EASY_SETUP)
        host = time.time()
        header, reply = self.command(pc, SET_TIME, payload=box_request("2031:03:04:05:06"))
        self.assertEqual(header.status, 203, self.board.output()[-2000:])
        self.assertEqual((text_at(reply, 0), text_at(reply, 36)), ("2031:3:4:5:6", "GMT+00:00"))
        self.assertLess(abs(board_clock(self.board) - 1930367160), 120)
        self.assertLess(abs(time.time() - host), 600)  # the host clock was not set
        _, info = self.command(pc, BOX_INFO)
        self.assertEqual(len(info), 1792)
        self.assertIn(text_at(info, 1), ("2031:3:4:5:6", "2031:3:4:5:7", "2031:3:4:5:8"))
        # "GMT+09:00" is stored with the box's sign, the clock moves nine hours on.
        header, reply = self.command(pc, SET_ZONE, payload=box_request(zone_id=28, zone="GMT+09:00",
                                                                       server="time.example.net"))
        self.assertEqual(header.status, 203, self.board.output()[-2000:])
        self.assertLess(abs(board_clock(self.board) - (1930367160 + 9 * 3600)), 120)
        _, info = self.command(pc, BOX_INFO)
        self.assertEqual((text_at(info, 21), info[41], text_at(info, 42)), ("GMT-09:00", 28, "time.example.net"))
        with open(self.board.path("/dvs/net_way.ini")) as f:
            self.assertIn("GMT-09:00", f.read())
        # Bad input is refused and the box still takes logins.
        for payload in (box_request("2031:02:30:05:06"), box_request("2031:13:01:00:00"), b"\0" * 20):
            self.assertEqual(self.command(pc, SET_TIME, payload=payload)[0].status, 204)
        for zone, server in (("GMT+09:15", "ntp"), ("GMT+09:00", "a;reboot"), ("+09:00", "ntp")):
            self.assertEqual(self.command(pc, SET_ZONE, payload=box_request(zone=zone, server=server))[0].status, 204)
        self.assertLess(abs(board_clock(self.board) - (1930367160 + 9 * 3600)), 120)
        self.client(1, client_type=CLIENT_EASY_SETUP)

    def test_channel_table_choice_and_channel_name(self):
        pc = self.client(0, client_type=CLIENT_EASY_SETUP)
        self.assertEqual(self.command(pc, CHOOSE_TABLE, (9, 20))[0].status, 203)
        header, _ = self.command(pc, READ_TABLE)
        self.assertEqual(struct.unpack_from("<II", header.params, 0), (6, 6))
        with open(self.board.path("/dvs/config_chn.ini")) as f:
            stored = f.read()
        self.assertRegex(stored, r"tnum\s*=\s*15\n")
        self.assertRegex(stored, r"firstconf\s*=\s*1\n")  # the first configuration is done
        self.assertTrue(self.board.wait_for("select the table15 as the board table", 30))
        pc.ctl.request(CHANNEL_NAME)
        self.assertTrue(pc.ctl.silent_for(2))

    def test_a_task_a_client_adds_records_and_200_deletes_every_task(self):
        pc = self.client(0, client_type=CLIENT_EASY_SETUP)
        board_tool(self.board, "disk", "insert", "0")
        start = (board_clock(self.board) // 60) * 60 + 3600
        header, reply = self.command(pc, ADD_TASK, payload=box_request(task=record_task(start, start + 120, "cli")))
        self.assertEqual(header.status, 203, self.board.output()[-2000:])
        self.assertEqual(struct.unpack_from("<I", reply, 100)[0], 1)
        with open(self.board.path("/dvs/record.ini")) as f:
            self.assertIn("cli", f.read())
        _, info = self.command(pc, BOX_INFO)
        self.assertEqual((info[74], info[75], info[243], text_at(info, 244 + 42)), (1, 0, 1, "cli"))
        # Bad tasks are refused.
        for task in (record_task(start + 7200, start + 7200, "x"), record_task(start + 7200, start + 7300, "x", disk=10),
                     record_task(start + 7200, start + 7300, "x", source=1), record_task(start + 7200, start + 7300, "../x")):
            self.assertEqual(self.command(pc, ADD_TASK, payload=box_request(task=task))[0].status, 204)
        # The task records the camera from its start; the client moves the clock.
        self.set_clock(pc, start - 180)
        self.record_from(pc, start, "cli")
        # Two more tasks, and id 200 deletes them all.
        for hours in (5, 6):
            task = record_task(start + hours * 3600, start + hours * 3600 + 60, f"t{hours}")
            self.assertEqual(self.command(pc, ADD_TASK, payload=box_request(task=task))[0].status, 203)
        self.assertEqual(self.command(pc, DEL_TASK, payload=box_request(task_id=200))[0].status, 203)
        _, info = self.command(pc, BOX_INFO)
        self.assertEqual(info[243], 0)
        with open(self.board.path("/dvs/record.ini")) as f:
            self.assertEqual(f.read(), "")

    def test_the_client_on_the_tasks_channel_is_asked_and_only_its_release_counts(self):
        viewer = self.client(0, client_type=CLIENT_PC, source=3, size_code=1)
        self.assertEqual(viewer.reply.source, 3)  # the camera's channel
        other = self.client(1, client_type=CLIENT_EASY_SETUP)
        board_tool(self.board, "disk", "insert", "0")
        start = (board_clock(self.board) // 60) * 60 + 3600
        task = record_task(start, start + 120, "asked")
        self.assertEqual(self.command(other, ADD_TASK, payload=box_request(task=task))[0].status, 203)
        self.set_clock(other, start - 180)
        question = parse_wcp_header(viewer.ctl.recv_header(timeout=60))
        self.assertEqual((question.opcode, question.status, question.payload_len), (wcp_opcode(5, 7), 0, 0))
        # "Keep" from a client that was not asked changes nothing.
        self.assertEqual(self.command(other, CANCEL_REC, (1,))[0].status, 203)
        self.assertEqual(self.command(viewer, CANCEL_REC, (2,))[0].status, 203)
        viewer.logout()
        self.assertTrue(self.board.wait_for("One Use Release Chn for Rec", 60), self.board.output()[-3000:])
        self.record_from(other, start, "asked")


if __name__ == "__main__":
    unittest.main()
