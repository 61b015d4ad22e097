"""A scheduled recording on the board clock: dvsd prepares it, records the camera input from the start
to a USB disk, and the part passes ffprobe and a full FFmpeg decode with the duration recorded."""
import os
import struct
import subprocess
import time
import unittest

from board import Board, board_tool
from test_record_task import section, text


def probe(path):
    """codec_name,duration of each stream, as ffprobe sees them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,duration", "-of",
                          "csv=p=0", path], capture_output=True, text=True, timeout=60)
    return [line.split(",") for line in out.stdout.split()]


# The test pictures' 5 x 7 glyphs of the source names, one number a row, 0x10 the leftmost column.
GLYPHS = {(0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E): "C", (0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04): "V",
          (0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11): "A", (0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11): "M"}


def source_name(path):
    """Reads the source name that the test picture draws at its top left corner, from the first frame."""
    size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height",
                           "-of", "csv=p=0", path], capture_output=True, text=True, timeout=60).stdout.split(",")
    width, height = int(size[0]), int(size[1])
    frame = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                            "-pix_fmt", "gray", "-"], capture_output=True, timeout=60).stdout
    margin, scale = height // 16, max(1, height // 72)
    name = ""
    for i in range(3):
        rows = []
        for row in range(7):
            bits = 0
            for col in range(5):
                x = margin + (1 + i * 6 + col) * scale + scale // 2
                y = margin + (1 + row) * scale + scale // 2
                bits |= (0x10 >> col) if frame[y * width + x] > 128 else 0
            rows.append(bits)
        name += GLYPHS.get(tuple(rows), "")
    return name


class ScheduledRecording(unittest.TestCase):
    def setUp(self):
        self.board = Board()

    def tearDown(self):
        self.board.close()

    def wait(self, text, timeout=60):
        self.assertTrue(self.board.wait_for(text, timeout), self.board.output()[-3000:])

    def schedule(self, name, source, channel=0, mark=0):
        """Starts dvsd with a task on `source` an hour ahead (one-time unless `mark` names weekdays) and a
        disk inserted; returns the task's start."""
        start = (int(time.time()) // 60) * 60 + 3600
        with open(self.board.path("/dvs/record.ini"), "w") as f:
            f.write(section(0, [1, text(start), text(start + 120), 0, name, 4, source, channel, 0, mark, 0, 1]))
        self.board.start()
        self.wait("DIGTAL VIDEO SERVER START\n")
        board_tool(self.board, "disk", "insert", "0")
        return start

    def record_camera(self, name="CAM-test", mark=0):
        """Starts dvsd with a task on the camera input (one-time unless `mark` names weekdays), moves the
        board clock to its start and returns, once the part has both tracks, the task's start and the
        host times just before the clock was moved and when the tracks were seen."""
        start = self.schedule(name, 3, mark=mark)
        # 170 s before the start the scheduler takes the camera channel and waits for the start.
        board_tool(self.board, "clock", "set", str(start - 170))
        self.wait("source: 3 ")
        starting = time.time()
        board_tool(self.board, "clock", "set", str(start))
        self.wait("reserved record...\n")
        self.wait("Set MP4 Audio Params success!\n")
        return start, starting, time.time()

    def assert_playable(self, shortest, longest):
        """The part plays, shows the camera and lasts as long as the recording ran: between `shortest`
        and `longest` seconds. Its pictures pass through queues before they are written, which on a
        busy machine may hold seconds of them: the part may begin well before its tracks are seen,
        though not before the clock reached the start."""
        path = self.board.path("/mnt/disk_0/record/CAM-test_000.mp4")
        streams = probe(path)
        self.assertEqual([s[0] for s in streams], ["h264", "aac"])
        # The part ends at the first record after the stop, at most a moment after it was asked.
        self.assertGreaterEqual(float(streams[0][1]), shortest - 1.0)
        self.assertLessEqual(float(streams[0][1]), longest + 1.0)
        decode = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual((decode.returncode, decode.stderr), (0, ""))
        self.assertEqual(source_name(path), "CAM")

    def test_records_the_camera_input_from_its_start_and_drops_the_task_at_its_end(self):
        start, starting, began = self.record_camera()
        self.assertIn("3 activity flashing\n", board_tool(self.board, "leds"))
        time.sleep(10)
        # The tool and then the part's closing may each take a while on a busy machine.
        asking = time.time()
        board_tool(self.board, "clock", "set", str(start + 120))
        asked = time.time()
        self.wait("Record End...\n")
        self.assert_playable(asking - began, asked - starting)
        # A one-time task leaves the queue and the file when its recording is over.
        with open(self.board.path("/dvs/record.ini")) as f:
            self.assertEqual(f.read(), "")
        self.assertIn("3 activity on\n", board_tool(self.board, "leds"))

    def test_a_daily_task_moves_on_to_the_next_day_after_its_recording(self):
        day = time.strftime("%y%m%d", time.gmtime(time.time() + 3600))
        start, _, _ = self.record_camera(f"CAM-{day}-d", 127)
        board_tool(self.board, "clock", "set", str(start + 120))
        self.wait("Record End...\n")
        self.assertTrue(os.path.exists(self.board.path(f"/mnt/disk_0/record/CAM-{day}-d_000.mp4")))
        following = start + 86400
        date = time.strftime("%y%m%d", time.gmtime(following))
        with open(self.board.path("/dvs/record.ini")) as f:
            self.assertEqual(f.read(), section(0, [1, text(following), text(following + 120), 0, f"CAM-{date}-d", 4, 3,
                                                   0, 0, 127, 0, 1]))

    def test_a_stop_request_closes_the_part_first(self):
        _, starting, began = self.record_camera()
        time.sleep(5)
        stopped = time.time()
        self.board.proc.terminate()
        self.board.wait_exit()
        self.assertIn("Record End...\n", self.board.output())
        self.assert_playable(stopped - began, stopped - starting)

    def test_a_task_on_a_source_without_a_channel_is_dropped_untouched(self):
        start = self.schedule("TV-test", 2)
        board_tool(self.board, "clock", "set", str(start - 170))
        self.wait("No AVEncChn for assignment\n")
        self.wait("no record task!\n")
        with open(self.board.path("/dvs/record.ini")) as f:
            self.assertEqual(f.read(), "")
        self.assertNotIn("source: ", self.board.output())

    def test_a_task_on_the_tv_input_wakes_the_external_receiver_and_sends_its_channel(self):
        # The external receiver's table: its power key and the digits 1, 0 and 5, as its remote sends them.
        slots = {22: 0x0A, 27: 1, 36: 0, 31: 5}
        table = b"stb-1".ljust(512, b"\0") + b"".join(
            struct.pack(f"<{68}I", k, *stb_frame_units(slots[k])).ljust(512, b"\0") if k in slots else bytes(512)
            for k in range(1, 43))
        with open(self.board.path("/dvs/ir_stream"), "wb") as f:
            f.write(struct.pack("<I", 1).ljust(512, b"\0") + table)
        start = self.schedule("TV-test", 0, channel=105)
        board_tool(self.board, "signal", "3", "off")
        board_tool(self.board, "clock", "set", str(start - 170))
        self.wait("source: 0 0\n")
        board_tool(self.board, "clock", "set", str(start))
        self.wait("reserved record...\n")
        out = self.board.output()
        woken = out.index("source: 0 0\n")
        tuned = out.index("Rec Channel: 105\n")
        # The power key before the channel, then one key a digit, each from the first table.
        self.assertEqual(out[woken:tuned].count("find mobile table\n"), 1, out[woken:])
        self.assertEqual(out[tuned:].count("find mobile table\n"), 3, out[tuned:])
        # What the transmitter sent, read on its line: the receiver's power key, then the channel.
        self.wait_for_ir_sent("channel 105")
        sent = [line.split()[2] if line[0].isdigit() else line for line in ir_sent(self.board)]
        self.assertEqual(sent, ["stb:POWER", "stb:1", "stb:0", "stb:5", "channel 105"])

    def wait_for_ir_sent(self, line):
        end = time.monotonic() + 60
        while line not in ir_sent(self.board) and time.monotonic() < end:
            time.sleep(0.1)
        self.assertIn(line, ir_sent(self.board), self.board.output()[-3000:])


def ir_sent(board):
    return board_tool(board, "ir-sent").splitlines()


def stb_frame_units(command):
    """The runs of one key of the external receiver's remote, in 13 us units: a 9 ms burst, a 4.5 ms
    pause, then address 0x08 0xF7, the command and its complement, each byte least significant bit
    first (560 us bursts, 565 or 1690 us pauses), and a closing burst."""
    bits = [(byte >> i) & 1 for byte in (0x08, 0xF7, command, ~command & 0xFF) for i in range(8)]
    us = [9000, 4500] + [d for bit in bits for d in (560, 1690 if bit else 565)] + [560]
    return [round(d / 13) for d in us]

if __name__ == "__main__":
    unittest.main()
