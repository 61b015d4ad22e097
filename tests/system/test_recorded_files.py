"""Recorded files for a client on the LAN: a recording made with the RECORD key is listed as the disk
holds it, downloads byte for byte over the AV connection (and plays), a name that reaches outside
the record folder is refused, a file is deleted, and a cancel gives the client its live stream back."""
import hashlib
import os
import select
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from board import SOURCE, Board, board_tool, press_key
from test_playback import STARTED, check_recording, enable_desktop, power_on, record

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import MediaClient, Netns, admin_password, parse_wcp_header, wcp_opcode  # noqa: E402

LIST, REQUEST, BEGIN, CANCEL, DELETE = (wcp_opcode(6, n) for n in (1, 2, 3, 4, 5))
RECORD_HEADER = struct.Struct("<BI15x")


def entry(name, disk):
    """The parameter block of a request that names a file: its 38-byte entry first."""
    block = bytearray(128)
    block[0:len(name)] = name.encode()
    block[37] = disk
    return bytes(block)


class RecordedFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.store = tempfile.mkdtemp(prefix="dvs-files-")
        cls.board = Board()
        enable_desktop(cls.board)
        cls.board.start()
        assert cls.board.wait_for(STARTED), cls.board.output()[-3000:]
        power_on(cls.board)
        press_key(cls.board, "SOURCE")  # the camera, whose recordings are named CAM-...
        assert cls.board.wait_for("Set Audio by pass chnnle:4"), cls.board.output()[-3000:]
        board_tool(cls.board, "disk", "insert", "1")
        cls.part = os.path.basename(record(cls.board, 1, cls.store, 8)[3])

    @classmethod
    def tearDownClass(cls):
        cls.board.close()
        subprocess.run(["rm", "-rf", cls.store])

    def setUp(self):
        self.netns = Netns(self.board.proc.pid)
        self.addCleanup(self.netns.close)
        self.client = MediaClient(self.netns, 0, "admin", admin_password(self.board))
        self.addCleanup(self.client.close)
        self.assertEqual(self.client.login().status, 200, self.board.output()[-3000:])
        self.folder = self.board.path("/mnt/disk_1/record")

    def command(self, opcode, params=b""):
        self.client.ctl.request(opcode, params=params.ljust(128, b"\0"))
        header = parse_wcp_header(self.client.ctl.recv_header(timeout=30))
        self.assertEqual(header.opcode, opcode)
        payload = self.client.ctl.recv_exact(header.payload_len) if header.payload_len else b""
        return header, payload

    def records_until(self, last_type, timeout=60):
        """The AV connection's records (type, payload) up to one of `last_type`; live records before
        the transfer's first record are read past."""
        data, records, at = b"", [], 0
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while at + 20 <= len(data):
                kind, length = RECORD_HEADER.unpack_from(data, at)
                if at + 20 + length > len(data):
                    break
                records.append((kind, data[at + 20:at + 20 + length]))
                at += 20 + length
                if kind == last_type:
                    return records
            if select.select([self.client.av.sock], [], [], 0.5)[0]:
                chunk = self.client.av.sock.recv(1 << 16)
                self.assertTrue(chunk, self.board.output()[-2000:])
                data += chunk
        self.fail(f"no record of type {last_type}: {[r[0] for r in records][-10:]}\n" + self.board.output()[-2000:])

    def test_the_list_shows_what_the_disk_holds(self):
        with open(os.path.join(self.folder, "notes.mp4"), "wb"):
            pass
        os.symlink("/dvs/user_list.ini", os.path.join(self.folder, "LNK-20261217-000000_000.mp4"))
        os.mkdir(os.path.join(self.folder, "DIR-20261217-000000_000.mp4"))
        header, payload = self.command(LIST)
        self.assertEqual(header.status, 203, self.board.output()[-2000:])
        self.assertEqual(payload[0], 11)
        (count,) = struct.unpack_from("<I", payload, 1)
        entries = [struct.unpack_from("<33sHHB", payload, 5 + 38 * k) for k in range(count)]
        self.assertEqual([(e[0].rstrip(b"\0").decode(), e[1], e[2], e[3]) for e in entries], [(self.part, 0, 1, 1)])

    def test_a_download_carries_the_recording_byte_for_byte_and_a_cancel_brings_live_back(self):
        path = os.path.join(self.folder, self.part)
        size = os.path.getsize(path)
        header, _ = self.command(REQUEST, entry(self.part, 1))
        self.assertEqual(header.status, 203, self.board.output()[-2000:])
        self.assertEqual(struct.unpack_from("<I", header.params, 38)[0], size)
        self.assertEqual(self.command(BEGIN, entry(self.part, 1))[0].status, 203)
        records = self.records_until(14)
        first = next(i for i, r in enumerate(records) if r[0] == 11)
        transfer = records[first:]
        name = self.part.encode().ljust(33, b"\0")
        self.assertEqual(transfer[0][1], struct.pack("<B33sII", 11, name, size, 0))
        self.assertEqual(transfer[-1][1], struct.pack("<B33sII", 14, name, size, size))
        data = transfer[1:-1]
        self.assertEqual({r[0] for r in data}, {13})
        self.assertTrue(all(len(r[1]) == 1428 for r in data[:-1]))
        body = b"".join(r[1] for r in data)
        with open(path, "rb") as f:
            self.assertEqual(hashlib.sha256(body).hexdigest(), hashlib.sha256(f.read()).hexdigest())
        copy = os.path.join(self.store, "downloaded.mp4")
        with open(copy, "wb") as f:
            f.write(body)
        check_recording(copy)

        self.assertEqual(self.command(CANCEL)[0].status, 203)
        self.assertIn(15, [r[0] for r in self.records_until(15)])

    def test_a_name_outside_the_record_folder_is_refused_and_a_recording_is_deleted(self):
        for name, disk in (("../../../dvs/user_list.ini", 1), ("notes.mp4", 1), (self.part, 2)):
            self.assertEqual(self.command(REQUEST, entry(name, disk))[0].status, 204, name)
            self.assertEqual(self.command(DELETE, entry(name, disk))[0].status, 204, name)
        victim = "CAM-20261217-000000_001.mp4"
        with open(os.path.join(self.folder, victim), "wb") as f:
            f.write(b"x" * 3000)
        self.assertEqual(self.command(DELETE, entry(victim, 1))[0].status, 203)
        self.assertFalse(os.path.exists(os.path.join(self.folder, victim)))
        self.assertTrue(os.path.exists(os.path.join(self.folder, self.part)))


if __name__ == "__main__":
    unittest.main()
