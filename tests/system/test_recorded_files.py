"""Recorded files for a client on the LAN: a 72-second recording made with the RECORD key is listed as
the disk holds it, downloads byte for byte over the AV connection (and plays), also to a client that
stops reading for a while, a name that reaches outside the record folder is refused, a file is
deleted, and a cancel gives the client its live stream back. The recording also plays as a stream to
a PC and a phone client, from a seek before its begin (to the picture recorded 60 s after its first)
and again after its end; a logout in the middle frees the stream for the next client, and a pulled
disk ends it. A disk pulled in the middle of a download ends it early; put back, its recording
downloads and plays whole again."""
import hashlib
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from board import SOURCE, Board, board_tool, press_key
from test_playback import STARTED, check_recording, enable_desktop, power_on, record, seconds, shown

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import (CLIENT_PHONE, GET_USER_INFO, HEARTBEAT_EVERY, MediaClient, Netns, admin_password,  # noqa: E402
                        parse_wcp_header, wcp_opcode)

LIST, REQUEST, BEGIN, CANCEL, DELETE = (wcp_opcode(6, n) for n in (1, 2, 3, 4, 5))
VOD_REQUEST, VOD_BEGIN, VOD_CANCEL, VOD_SEEK = (wcp_opcode(7, n) for n in (1, 2, 3, 4))
RECORD_HEADER = struct.Struct("<BI15x")
SECONDS_RECORDED = 72


def entry(name, disk, seek_ms=0):
    """The parameter block of a request that names a file: its 38-byte entry first (and the seek
    target of video on demand at 70)."""
    block = bytearray(128)
    block[0:len(name)] = name.encode()
    block[37] = disk
    struct.pack_into("<i", block, 70, seek_ms)
    return bytes(block)


def decodes(data, fmt, store):
    """True when FFmpeg decodes the raw stream without an error."""
    path = os.path.join(store, "stream." + fmt)
    with open(path, "wb") as f:
        f.write(data)
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-f", fmt, "-i", path, "-f", "null", "-"],
                         capture_output=True, text=True, timeout=120)
    return run.returncode == 0 and not run.stderr, run.stderr


def picture_clock(path, fmt):
    """The board clock (seconds of the day) drawn in the first picture FFmpeg decodes from `path`."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", fmt, "-i", path, "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60, check=True).stdout
    return seconds(shown([raw[y * 720 * 3:(y + 1) * 720 * 3] for y in range(576)])[1])


def starts_with_sps(sample):
    return len(sample) > 4 and sample[4] & 0x1F == 7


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
        cls.part = os.path.basename(record(cls.board, 1, cls.store, SECONDS_RECORDED)[3])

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
        self.pending = {}
        self.spoken = {}  # when each client last sent a command

    def command(self, opcode, params=b"", client=None):
        client = client or self.client
        self.spoken[id(client)] = time.monotonic()
        client.ctl.request(opcode, params=params.ljust(128, b"\0"))
        try:
            header = parse_wcp_header(client.ctl.recv_header(timeout=30))
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.board.output()[-6000:]}") from None
        self.assertEqual(header.opcode, opcode)
        payload = client.ctl.recv_exact(header.payload_len) if header.payload_len else b""
        return header, payload

    def records_until(self, last_type, client=None, timeout=60):
        """The AV connection's records (type, payload, whole record) up to one of `last_type`; for a
        phone client its packets (code, what follows the code, whole packet)."""
        client = client or self.client
        phone = client.client_type == CLIENT_PHONE
        data, records, at = self.pending.pop(id(client), b""), [], 0
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            # A long download on a busy machine would outlast the heartbeat time-out.
            if time.monotonic() - self.spoken.setdefault(id(client), time.monotonic()) > HEARTBEAT_EVERY:
                self.command(GET_USER_INFO, client=client)
            while True:
                if phone and at + 8 <= len(data):
                    (length,), (kind,) = struct.unpack_from(">I", data, at), struct.unpack_from("<I", data, at + 4)
                    size, body = 4 + length, 8
                elif not phone and at + 20 <= len(data):
                    kind, length = RECORD_HEADER.unpack_from(data, at)
                    size, body = 20 + length, 20
                else:
                    break
                if at + size > len(data):
                    break
                records.append((kind, data[at + body:at + size], data[at:at + size]))
                at += size
                if kind == last_type:
                    self.pending[id(client)] = data[at:]
                    return records
            if select.select([client.av.sock], [], [], 0.5)[0]:
                chunk = client.av.sock.recv(1 << 16)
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

    def download(self, name, stall=None):
        """Downloads `name` from disk 1 and checks its begin and end records, the data records' sizes
        and that they carry the file byte for byte; `stall` runs between the begin and the first read
        of the AV connection. The data records' payloads; the cancel then brings live back."""
        path = os.path.join(self.folder, name)
        size = os.path.getsize(path)
        header, _ = self.command(REQUEST, entry(name, 1))
        self.assertEqual(header.status, 203, self.board.output()[-2000:])
        self.assertEqual(struct.unpack_from("<I", header.params, 38)[0], size)
        self.assertEqual(self.command(BEGIN, entry(name, 1))[0].status, 203)
        if stall:
            stall()
        records = self.records_until(14)
        first = next(i for i, r in enumerate(records) if r[0] == 11)
        transfer = records[first:]
        packed = name.encode().ljust(33, b"\0")
        self.assertEqual(transfer[0][2], struct.pack("<BI15xB33sII", 11, 42, 11, packed, size, 0))
        self.assertEqual(transfer[-1][2], struct.pack("<BI15xB33sII", 14, 42, 14, packed, size, size))
        data = [r[1] for r in transfer[1:-1]]
        self.assertEqual({r[0] for r in transfer[1:-1]}, {13})
        self.assertTrue(all(len(r) == 1428 for r in data[:-1]))
        with open(path, "rb") as f:
            self.assertEqual(hashlib.sha256(b"".join(data)).hexdigest(), hashlib.sha256(f.read()).hexdigest())
        self.assertEqual(self.command(CANCEL)[0].status, 203)
        self.assertIn(15, [r[0] for r in self.records_until(15)])
        return data

    def test_a_download_carries_the_recording_byte_for_byte_and_a_cancel_brings_live_back(self):
        copy = os.path.join(self.store, "downloaded.mp4")
        with open(copy, "wb") as f:
            f.write(b"".join(self.download(self.part)))
        check_recording(copy)

    def test_a_pulled_disk_ends_a_download_early_and_put_back_it_downloads_whole(self):
        path = os.path.join(self.folder, self.part)
        size = os.path.getsize(path)
        self.small_window()
        self.assertEqual(self.command(REQUEST, entry(self.part, 1))[0].status, 203, self.board.output()[-2000:])
        self.assertEqual(self.command(BEGIN, entry(self.part, 1))[0].status, 203)
        records = self.records_until(13)
        board_tool(self.board, "disk", "remove", "1")
        self.addCleanup(board_tool, self.board, "disk", "insert", "1")
        records += self.records_until(14)
        transfer = records[next(i for i, r in enumerate(records) if r[0] == 11):]
        data = b"".join(r[1] for r in transfer if r[0] == 13)
        # The end record tells how much went, a part of the file, as it was on the disk.
        self.assertLess(len(data), size)
        self.assertEqual(transfer[-1][2], struct.pack("<BI15xB33sII", 14, 42, 14, self.part.encode().ljust(33, b"\0"),
                                                      size, len(data)))
        with open(self.board.path("/usb/disk_1/record/" + self.part), "rb") as f:
            self.assertEqual(f.read(len(data)), data)
        self.assertEqual(self.command(CANCEL)[0].status, 203)
        self.assertIn(15, [r[0] for r in self.records_until(15)])
        board_tool(self.board, "disk", "insert", "1")
        copy = os.path.join(self.store, "downloaded-again.mp4")
        with open(copy, "wb") as f:
            f.write(b"".join(self.download(self.part)))
        check_recording(copy)

    def small_window(self):
        """Keeps what the AV connection takes in while the client does not read small, so that the
        device soon holds what it sends: the ring and the sockets then hold a few seconds of video."""
        self.client.av.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)

    def test_a_client_that_stops_reading_holds_up_only_its_own_download(self):
        # The recording is several times the ring, so the transfer waits for the client.
        self.assertGreater(os.path.getsize(os.path.join(self.folder, self.part)), 4 << 20)
        self.small_window()
        sent_over = self.board.output().count("one file send over")

        def others_go_on():
            end = time.monotonic() + 8
            other = MediaClient(self.netns, 1, "admin", admin_password(self.board))
            self.addCleanup(other.close)
            # Both AV channels are taken (the TV's and this client's): the network loop answers so.
            self.assertEqual(other.login().status, 205, self.board.output()[-2000:])
            self.assertEqual(self.command(LIST)[0].status, 203)
            time.sleep(max(0.0, end - time.monotonic()))
            self.assertEqual(self.board.output().count("one file send over"), sent_over)

        self.download(self.part, stall=others_go_on)

    def test_a_name_outside_the_record_folder_is_refused_and_a_recording_is_deleted(self):
        for name, disk in (("../../../dvs/user_list.ini", 1), ("notes.mp4", 1), (self.part, 2)):
            self.assertEqual(self.command(REQUEST, entry(name, disk))[0].status, 204, name)
            self.assertEqual(self.command(DELETE, entry(name, disk))[0].status, 204, name)
        victim = "CAM-20261217-000000_001.mp4"
        with open(os.path.join(self.folder, victim), "wb") as f:
            f.write(bytes(range(250)) * 12)
        self.assertEqual([len(d) for d in self.download(victim)], [1428, 1428, 144])
        self.assertEqual(self.command(DELETE, entry(victim, 1))[0].status, 203)
        self.assertFalse(os.path.exists(os.path.join(self.folder, victim)))
        self.assertTrue(os.path.exists(os.path.join(self.folder, self.part)))


    def video_packets(self):
        """(time in s, key frame) of the recording's video samples, by ffprobe."""
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags",
                                "-of", "csv=p=0", os.path.join(self.folder, self.part)],
                               capture_output=True, text=True, timeout=60, check=True).stdout.split()
        return [(float(t), "K" in f) for t, f in (line.split(",") for line in probe)]

    def video_samples_from(self, seconds):
        """The video samples the stream carries after a seek to `seconds`: from the one before the
        first key frame at or after it up to the last but one of the file."""
        packets = self.video_packets()
        key = next(i for i, (t, k) in enumerate(packets) if k and t >= seconds - 0.001)
        return len(packets) - 1 - max(key - 1, 0)

    def vod_request(self, client, seek_ms=None):
        """Asks for the recording as a stream, seeks when asked before the begin, and begins; the size
        and the duration the request answered."""
        header, _ = self.command(VOD_REQUEST, entry(self.part, 1), client)
        self.assertEqual(header.status, 203, self.board.output()[-2000:])
        size, (width, height, rate, duration) = struct.unpack_from("<I", header.params, 38)[0], \
            struct.unpack_from("<4I", header.params, 54)
        self.assertEqual((size, width, height), (os.path.getsize(os.path.join(self.folder, self.part)), 720, 576))
        self.assertGreater(duration, 7000)
        # The part's own average: a recording made on a busy machine may hold 24 pictures a second.
        self.assertEqual(rate, round(len(self.video_packets()) * 1000 / duration))
        if seek_ms is not None:
            self.assertEqual(self.command(VOD_SEEK, entry("", 0, seek_ms), client)[0].status, 203)
        self.assertEqual(self.command(VOD_BEGIN, entry(self.part, 1), client)[0].status, 203)
        return size, duration

    def test_video_on_demand_as_a_pc_client_from_a_seek_and_again_after_the_end(self):
        size, duration = self.vod_request(self.client, seek_ms=60000)
        records = self.records_until(30)
        first = next(i for i, r in enumerate(records) if r[0] == 27)
        name = self.part.encode().ljust(33, b"\0")
        self.assertEqual(records[first][2], struct.pack("<BI15xB33sII", 27, 42, 27, name, size, 0))
        self.assertEqual(records[-1][2], struct.pack("<BI15xB33sII", 30, 42, 30, name, size, 0))
        stream = records[first + 1:-1]
        video = [r[1] for r in stream if r[0] == 31]
        # The stream starts one frame before the key frame at 60 s, whose picture was taken 60 s (and
        # at most a group of pictures, the clock drawn in whole seconds) after the part's first.
        self.assertTrue(starts_with_sps(video[1]) and not starts_with_sps(video[0]))
        self.assertEqual(len(video), self.video_samples_from(60.0))
        self.assertEqual(decodes(b"".join(video[1:]), "h264", self.store), (True, ""))
        keys = [t for t, k in self.video_packets() if k]
        gop = max(b - a for a, b in zip(keys, keys[1:]))
        late = picture_clock(os.path.join(self.store, "stream.h264"), "h264") - \
            picture_clock(os.path.join(self.folder, self.part), "mp4")
        self.assertTrue(59 <= late <= 61 + gop, (late, gop))
        self.assertEqual(decodes(b"".join(r[1] for r in stream if r[0] == 26), "aac", self.store), (True, ""))

        self.assertEqual(self.command(VOD_SEEK, entry("", 0, duration + 1))[0].status, 204)
        self.assertEqual(self.command(VOD_SEEK, entry("", 0, 0))[0].status, 203)
        video = [r[1] for r in self.records_until(30) if r[0] == 31]
        self.assertTrue(starts_with_sps(video[0]))
        self.assertEqual(decodes(b"".join(video), "h264", self.store), (True, ""))
        self.assertEqual(self.command(VOD_CANCEL)[0].status, 203)
        self.assertIn(15, [r[0] for r in self.records_until(15)])

    def test_video_on_demand_as_a_phone_client_marks_the_first_pass_after_a_seek(self):
        # Two AV channels: the TV holds the camera's, the PC client the other, which it gives up.
        gone = self.board.output().count("Avdt send thread return")
        self.client.logout()
        self.assertTrue(self.wait_count("Avdt send thread return", gone + 1), self.board.output()[-2000:])
        phone = MediaClient(self.netns, 1, "admin", admin_password(self.board), client_type=CLIENT_PHONE)
        self.addCleanup(phone.close)
        self.assertEqual(phone.login().status, 200, self.board.output()[-3000:])
        size, duration = self.vod_request(phone)
        packets = self.records_until(30, phone)
        first = next(i for i, p in enumerate(packets) if p[0] == 27)
        name = self.part.encode().ljust(33, b"\0")
        self.assertEqual(packets[first][2], struct.pack(">I", 46) + struct.pack("<IB33sII", 27, 27, name, size, 0))
        video = [p[1] for p in packets[first + 1:-1] if p[0] == 220]
        self.assertEqual({struct.unpack_from("<H", v, 16)[0] for v in video}, {0})
        self.assertEqual(decodes(b"".join(v[24:] for v in video), "h264", self.store), (True, ""))

        self.assertEqual(self.command(VOD_SEEK, entry("", 0, 6000), phone)[0].status, 203)
        stream = [p for p in self.records_until(30, phone) if p[0] in (220, 221)]
        marks = [struct.unpack_from("<H", p[1], 16 if p[0] == 220 else 8)[0] for p in stream]
        second_video = [i for i, p in enumerate(stream) if p[0] == 220][1]
        self.assertEqual(marks, [1] * second_video + [0] * (len(stream) - second_video))
        # A logout in the middle frees the transfer for the next client.
        ended = self.board.output().count("Thread Kel_RecLive_Start return")
        phone.logout()
        self.assertTrue(self.wait_count("Thread Kel_RecLive_Start return", ended + 1), self.board.output()[-2000:])
        pc = MediaClient(self.netns, 2, "admin", admin_password(self.board))
        self.addCleanup(pc.close)
        self.assertEqual(pc.login().status, 200, self.board.output()[-3000:])
        self.assertEqual(self.command(VOD_REQUEST, entry(self.part, 1), pc)[0].status, 203, self.board.output()[-2000:])
        self.assertEqual(self.command(VOD_CANCEL, b"", pc)[0].status, 203)

    def test_a_pulled_disk_ends_video_on_demand_the_list_then_finds_no_disk_and_put_back_it_plays(self):
        samples = len(self.video_packets())
        self.small_window()
        self.vod_request(self.client)
        self.records_until(27)
        video = [r for r in self.records_until(31) if r[0] == 31]
        board_tool(self.board, "disk", "remove", "1")
        self.addCleanup(board_tool, self.board, "disk", "insert", "1")
        records = self.records_until(30)
        # The stream ends before the file does (a whole pass is all samples but the last): the ring
        # and the sockets held only what had been read before the pull.
        video += [r for r in records if r[0] == 31]
        self.assertLess(len(video), samples - 1)
        self.assertEqual(self.command(VOD_CANCEL)[0].status, 203)
        self.assertIn(15, [r[0] for r in self.records_until(15)])
        header, _ = self.command(LIST)
        self.assertEqual((header.status, struct.unpack_from("<I", header.params, 0)[0]), (204, 1))
        # Put back, the disk plays the whole recording again.
        board_tool(self.board, "disk", "insert", "1")
        self.vod_request(self.client)
        self.assertEqual(len([r for r in self.records_until(30) if r[0] == 31]), samples - 1)
        self.assertEqual(self.command(VOD_CANCEL)[0].status, 203)
        self.assertIn(15, [r[0] for r in self.records_until(15)])

    def wait_count(self, text, count, timeout=30):
        end = time.monotonic() + timeout
        while self.board.output().count(text) < count:
            if time.monotonic() > end:
                return False
            time.sleep(0.1)
        return True


if __name__ == "__main__":
    unittest.main()
