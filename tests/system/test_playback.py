"""Playback on the TV: the viewer opens the list of recordings with PLAY, plays them with pause and
trick play, moves between files and disks, and gets the live picture back. The recordings are made
by the box itself at the start; a screenshot tells which recording and which second of it the TV
shows (the test picture carries its source's name and the board clock of the moment it was
recorded), and the audio output's meter which tone is heard."""
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from board import SOURCE, Board, board_tool, menu_queue_length, press_key
from screen import near, picture_colour, pixel, read_png
from test_record_task import section, text

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import admin_client, parse_wcp_header, wcp_opcode  # noqa: E402

VOD_REQUEST, VOD_CANCEL = wcp_opcode(7, 1), wcp_opcode(7, 3)
BAR_PICTURES = ["/comm/playback_" + name + ".jpg" for name in
                ("play", "pause", "forward2", "forward4", "forward6", "backward2", "backward4", "backward6", "stop",
                 "last", "next")]

STARTED = "DIGTAL VIDEO SERVER START\n"
POWERED_ON = "[Kel_LocalOut_PowerOn]Audio by pass chnle"
UNABLE = "read mp4 header info failure!!!"
CANNOT_OPEN = "create mp4 read handle failure!!!"

# The test picture's 5 x 7 glyphs, one number a row, 0x10 the leftmost column.
GLYPHS = {
    "0": (0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), "1": (0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    "2": (0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), "3": (0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E),
    "4": (0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02), "5": (0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),
    "6": (0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E), "7": (0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
    "8": (0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E), "9": (0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C),
    ":": (0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00), "C": (0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),
    "V": (0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04), "A": (0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),
    "M": (0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),
}


def read_screen(path):
    """The screenshot's rows of RGB bytes, decoded by FFmpeg: quick enough to catch a trick-play step."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=60, check=True).stdout
    return [raw[y * 720 * 3:(y + 1) * 720 * 3] for y in range(576)]


def read_text(rows, x, y, scale, count, glyph_rows):
    """The characters of the test picture's text at (x, y) drawn at `scale`, read from the glyph rows
    `glyph_rows` only (the position display covers the top rows of the source's name)."""
    text = ""
    for i in range(count):
        bits = []
        for row in glyph_rows:
            value = 0
            for col in range(5):
                px, py = x + (1 + i * 6 + col) * scale + scale // 2, y + (1 + row) * scale + scale // 2
                value |= (0x10 >> col) if sum(rows[py][px * 3:px * 3 + 3]) // 3 > 128 else 0
            bits.append(value)
        found = [c for c, g in GLYPHS.items() if tuple(g[r] for r in glyph_rows) == tuple(bits)]
        text += found[0] if len(found) == 1 else "?"
    return text


def shown(rows):
    """(source name, clock) of the full-screen test picture on the screen."""
    name = read_text(rows, 36, 36, 8, 3, range(3, 7)).rstrip("?")
    return name, read_text(rows, 36, 504, 4, 8, range(7))


def seconds(clock):
    h, m, s = (int(v) for v in clock.split(":"))
    return h * 3600 + m * 60 + s


class Playback(unittest.TestCase):
    """Recordings of the camera input made by the box: one on disk 0, one on disk 1 an hour later, and a
    short one on disk 2 that goes on in a second part half an hour on."""

    @classmethod
    def setUpClass(cls):
        cls.store = tempfile.mkdtemp(prefix="dvs-playback-")
        board = Board()
        try:
            enable_desktop(board)
            board.start()
            assert board.wait_for(STARTED), board.output()[-3000:]
            power_on(board)
            press_key(board, "SOURCE")  # the camera: its picture says CAM, its tone is 660 Hz
            assert board.wait_for("Set Audio by pass chnnle:4"), board.output()[-3000:]
            cls.recordings = []
            for disk in (0, 1):
                board_tool(board, "disk", "insert", str(disk))
                cls.recordings.append(record(board, disk, cls.store, 40))
                board_tool(board, "disk", "remove", str(disk))
                board_tool(board, "clock", "advance", "3600")
            # A short one, for the tests that play many files, whose recording goes on in a second part.
            board_tool(board, "disk", "insert", "2")
            cls.clip, cls.second_part = record(board, 2, cls.store, 3, second_part=14)
        finally:
            board.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.store, ignore_errors=True)

    def setUp(self):
        self.board = Board()
        self.addCleanup(self.board.close)
        self.tmp = tempfile.mkdtemp(prefix="dvs-shots-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        enable_desktop(self.board)

    # ---- helpers

    def start(self):
        self.board.start()
        self.wait(lambda: STARTED in self.board.output(), "start-up")
        power_on(self.board)

    def disk(self, number, files):
        """Disk `number` holding `files` ({name: path of the content, or bytes}) in its record folder."""
        folder = self.board.path(f"/mnt/disk_{number}/record")
        os.makedirs(folder, exist_ok=True)
        for name, content in files.items():
            target = os.path.join(folder, name)
            if isinstance(content, bytes):
                with open(target, "wb") as f:
                    f.write(content)
            else:
                shutil.copy(content, target)
        return folder

    def insert(self, number):
        board_tool(self.board, "disk", "insert", str(number))

    def wait(self, condition, what, timeout=90):
        end = time.time() + timeout
        while time.time() < end:
            value = condition()
            if value:
                return value
            self.assertIsNone(self.board.proc.poll(), self.board.output()[-3000:])
            time.sleep(0.1)
        self.fail(f"waited in vain for {what}\n" + self.board.output()[-4000:])

    def count(self, text):
        return self.board.output().count(text)

    def wait_count(self, text, more_than, what=None):
        self.wait(lambda: self.count(text) > more_than, what or text)

    def focus(self):
        return int(board_tool(self.board, "focus").split()[-1])

    def screen(self):
        shot = os.path.join(self.tmp, "shot.png")
        board_tool(self.board, "screenshot", shot)
        return shown(read_screen(shot))

    def ao(self):
        """(frames taken, tone) of audio output 0, channel 0."""
        words = board_tool(self.board, "ao").splitlines()[0].split()
        return int(words[words.index("frames") + 1]), int(words[words.index("hz") + 1])

    def playing(self, recording):
        """Waits until the TV shows `recording` ((name, first clock, last clock)); its shown second."""
        name, first, last = recording

        def check():
            source, clock = self.screen()
            if source == name and "?" not in clock and first <= seconds(clock) <= last:
                return seconds(clock)
            return None
        return self.wait(check, f"{name} recorded from {first} to {last} on the TV")

    def refused(self):
        """How many files the player could not play."""
        return self.count(UNABLE) + self.count(CANNOT_OPEN)

    def open_list(self):
        press_key(self.board, "PLAY_PAUSE")
        self.wait(lambda: self.focus() == 65, "the playback list")

    # ---- tests

    def test_play_pause_trick_play_next_disk_stop_and_the_live_picture_again(self):
        cam0, cam1 = self.recordings
        self.disk(0, {os.path.basename(cam0[3]): cam0[3], "A_empty.mp4": b""})
        self.disk(1, {os.path.basename(cam1[3]): cam1[3]})
        self.start()
        self.insert(0)
        self.insert(1)
        self.open_list()
        # The empty file sorts first: the cannot-play notice, then the first recording.
        press_key(self.board, "OK")
        self.wait(self.refused, "the cannot-play notice")
        at = self.playing(cam0[:3])
        self.wait(lambda: self.ao()[1] in range(640, 681), "the camera's tone")
        self.assertIn(" port 5\n", board_tool(self.board, "audio"))
        self.wait(lambda: self.playing(cam0[:3]) > at, "the picture moving on")
        self.assertEqual(self.focus(), 66)

        # Paused: the same second stays on the screen and the sound stops being taken.
        press_key(self.board, "PLAY_PAUSE")
        self.wait(lambda: self.ao()[0] == self.ao_after(1.0), "the sound to stop")
        held = self.playing(cam0[:3])
        time.sleep(1.5)
        self.assertEqual(self.playing(cam0[:3]), held)
        press_key(self.board, "PLAY_PAUSE")
        self.wait(lambda: self.playing(cam0[:3]) > held, "play again")

        # Each backward speed runs back to the start of the file, where its first frames repeat; from
        # there, played again, each forward speed jumps ahead by 4 s steps. A speed key steps through
        # its three speeds, starting from the first.
        start = cam0[1] + 1
        for speed in (1, 2, 3):
            for _ in range(speed):
                press_key(self.board, "PIP_SWAP")
            self.wait(lambda: self.playing(cam0[:3]) <= start + 3, f"backward speed {speed} at the start")
            press_key(self.board, "PLAY_PAUSE")
            reference = self.playing(cam0[:3])
            for _ in range(speed):
                press_key(self.board, "PIP_POSITION")
            self.wait(lambda: self.playing(cam0[:3]) >= reference + 4, f"forward speed {speed} jumping")
        # The third forward speed runs on to the end of the file within a few seconds, and the next
        # file plays: disk 1's recording, an hour later. Backward from there reaches its start.
        self.playing(cam1[:3])
        press_key(self.board, "PIP_SWAP")
        self.wait(lambda: self.playing(cam1[:3]) <= cam1[1] + 1 + 3, "backward at the start of the next file")
        press_key(self.board, "PLAY_PAUSE")
        frames = self.ao()[0]
        self.wait(lambda: self.ao()[0] > frames + 30, "sound after trick play")

        # Stop: the list again; MENU: the live picture (source 0, CV, today's clock) and its sound.
        press_key(self.board, "PIP")
        self.wait(lambda: self.focus() == 65, "the list after stop")
        press_key(self.board, "MENU")
        self.wait(lambda: self.focus() == 0, "the desktop")
        self.wait(lambda: self.screen()[0] == "CV", "the live picture")
        self.wait(lambda: self.ao()[1] in range(420, 461), "the live sound")
        self.assertIn(" port 3\n", board_tool(self.board, "audio"))

    def test_backward_goes_back_from_wherever_it_starts_down_to_the_start_of_the_part(self):
        cam0, part = self.recordings[0][:3], self.second_part[:3]
        self.play_a_recording(others={"b.mp4": self.second_part[3]})
        # A forward trick cut short, play again, a pause; then backward to the start of the file.
        press_key(self.board, "PIP_POSITION")
        seeks = self.count("seek ts:")
        press_key(self.board, "PLAY_PAUSE")
        # Play seeks the reader on to where the trick read, while the pictures from before the jump
        # still show: the pause waits until those are gone, so that the reader is where the picture is.
        self.wait_count("seek ts:", seeks)
        moving = self.playing(cam0)
        self.wait(lambda: self.playing(cam0) > moving + 1, "play after the forward trick")
        # (The recording's first picture comes up to two seconds after its file is made.)
        self.assertGreater(self.backward_to_the_start(cam0, cam0[1] + 3), cam0[1] + 6)
        press_key(self.board, "PLAY_PAUSE")
        self.wait(lambda: self.playing(cam0) > cam0[1] + 1 + 3, "play from the start")

        # The second part of a recording, from its middle: back to the start of the part, where
        # its own first frames repeat.
        press_key(self.board, "NEXT")
        start = self.playing(part)
        self.wait(lambda: self.playing(part) >= start + 5, "the middle of the second part")
        self.backward_to_the_start(part, start)

    def backward_to_the_start(self, recording, start):
        """Pauses the recording playing and presses backward: after the pictures already decoded (less
        than a second) the picture steps back, never later than where it was held, down to the second
        `start`, where the file's first frames repeat. The second held."""
        press_key(self.board, "PLAY_PAUSE")
        self.wait(lambda: self.ao()[0] == self.ao_after(1.0), "the sound to stop")
        held = self.playing(recording)
        press_key(self.board, "PIP_SWAP")
        seen = []

        def at_the_start():
            seen.append(self.playing(recording))
            return seen[-1] <= start + 1
        self.wait(at_the_start, f"backward from {held} to {start}")
        seen += [self.playing(recording) for _ in range(3)]
        self.assertLessEqual(max(seen), held + 1, seen)
        self.assertLessEqual(max(seen[-4:]), start + 1, seen)
        return held

    def ao_after(self, delay):
        time.sleep(delay)
        return self.ao()[0]

    def played(self, name):
        """How many times the player started the file called `name`."""
        return self.count("/record/" + name + "\n")

    def test_bad_files_and_odd_names_are_passed_over_and_a_pulled_disk_ends_with_a_notice_and_plays_put_back(self):
        with open(self.recordings[0][3], "rb") as f:
            good = f.read()
        odd = "5 it's \"q\" %d%s%n $(reboot) \xe9 " + "x" * 40 + ".mp4"
        folder = self.disk(0, {
            "0_truncated.mp4": good[:len(good) // 2],  # the index (moov) comes last: cut off
            "1_damaged.mp4": b"\0" * 64 + good[64:],
            "2_text.mp4": b"not a recording\n",
            "3_empty.mp4": b"",
            odd: self.recordings[0][3],
        })
        os.mkdir(os.path.join(folder, "4_dir.mp4"))
        os.symlink(os.path.join(folder, odd), os.path.join(folder, "4_link.mp4"))
        self.start()
        self.insert(0)
        self.open_list()
        press_key(self.board, "OK")
        # Each bad file gets the notice in turn (the folder and the link without a player), and
        # the odd name plays.
        self.playing(self.recordings[0][:3])
        self.assertEqual(self.refused(), 4, self.board.output()[-3000:])
        self.assertEqual(self.played(odd), 1)
        for name in ("4_dir.mp4", "4_link.mp4"):
            self.assertEqual(self.played(name), 0)
        self.assertEqual(self.count("mp4 file:"), 5)
        self.assertNotIn("reboot", board_tool(self.board, "commands"))

        # The disk pulled: a read error (of the video or the sound, whichever reads first) ends the
        # file; the no-device notice, then the list again (empty).
        opened = self.count("sleep for wait for the player pthread has stop")
        board_tool(self.board, "disk", "remove", "0")
        self.wait(lambda: self.count("mp4 read video frame error!!!") + self.count("mp4 read audio frame error!!!"),
                  "a read error")
        self.wait_count("no storage device!", 0)
        self.wait(lambda: self.count("sleep for wait for the player pthread has stop") > opened, "the player's end")
        self.wait(lambda: self.focus() == 65, "the list again")
        # Live TV under the list: source 0's sound, and the picture's clock is today's again.
        self.wait(lambda: self.ao()[1] in range(420, 461), "the live sound")
        self.wait(lambda: "?" not in self.screen()[1] and seconds(self.screen()[1]) > self.recordings[0][2],
                  "the live picture")
        self.assertIn(" port 3\n", board_tool(self.board, "audio"))
        # Put back, the disk's recording plays again from a list opened anew.
        self.insert(0)
        press_key(self.board, "MENU")
        self.wait(lambda: self.focus() == 0, "the desktop")
        self.open_list()
        press_key(self.board, "OK")
        self.playing(self.recordings[0][:3])

    def test_play_modes_pages_and_the_ends_of_the_list(self):
        clips = {f"clip_{i:02}.mp4": self.clip[3] for i in range(11)}
        self.disk(0, clips)
        self.start()
        self.insert(0)
        self.open_list()
        # Two pages; the second holds one row, and DOWN stays on it.
        press_key(self.board, "RIGHT")
        press_key(self.board, "DOWN")
        press_key(self.board, "DOWN")
        press_key(self.board, "OK")
        # Play mode 0 on the last file of the last page: the end of the list, focused on that file.
        self.wait_count("all file has play end!!!!11", 0)
        self.wait(lambda: self.focus() == 65, "the list after the last file")
        self.assertEqual([self.played(n) for n in clips], [0] * 10 + [1])

        # Mode 1 repeats the file until NEXT, which plays the next one; stop ends in the list.
        press_key(self.board, "LEFT")
        press_key(self.board, "0")
        press_key(self.board, "OK")
        self.wait(lambda: self.played("clip_00.mp4") >= 2, "the file again")
        press_key(self.board, "NEXT")
        self.wait(lambda: self.played("clip_01.mp4") >= 1, "the next file")
        press_key(self.board, "PIP")
        self.wait(lambda: self.focus() == 65, "the list after stop")

        # Mode 2 plays the file the list is on (the one played last) once.
        press_key(self.board, "0")
        ends = self.count("End the thread OK")
        press_key(self.board, "OK")
        self.wait(lambda: self.played("clip_01.mp4") >= 2, "the file once more")
        self.wait(lambda: self.count("End the thread OK") > ends and self.focus() == 65, "the list after one file")
        self.assertEqual(self.played("clip_02.mp4"), 0)

        # PREVIOUS on the first file of the first page: back to the list.
        press_key(self.board, "0")  # mode 0
        press_key(self.board, "UP")
        played = self.played("clip_00.mp4")
        press_key(self.board, "OK")
        self.wait(lambda: self.played("clip_00.mp4") > played, "the first file")
        ends = self.count("all file has play end!!!!11")
        press_key(self.board, "RECORD_LIST")
        self.wait_count("all file has play end!!!!11", ends, "the start of the list")
        self.wait(lambda: self.focus() == 65, "the list")

    def play_a_recording(self, names=("a.mp4",), others=None):
        """Starts the board with the first recording on disk 0 under each of `names`, beside the files of
        `others` ({name: path}), and plays the first."""
        self.disk(0, {**{name: self.recordings[0][3] for name in names}, **(others or {})})
        self.start()
        self.insert(0)
        self.open_list()
        press_key(self.board, "OK")
        self.playing(self.recordings[0][:3])

    def bar_icon_shown(self):
        """Whether a picture of the playback bar shows at its place on the screen."""
        shot = os.path.join(self.tmp, "bar.png")
        board_tool(self.board, "screenshot", shot)
        _, _, rows = read_png(shot)
        colours = [picture_colour(p) for p in BAR_PICTURES]
        return any(near(pixel(rows, x, y), c) for x, y in ((470, 35), (490, 55)) for c in colours)

    def test_power_off_during_playback_gives_the_tv_back(self):
        self.play_a_recording(("a.mp4", "b.mp4"))
        # Keys that draw the bar's icon as the file changes: nothing of it stays after POWER.
        press_key(self.board, "PLAY_PAUSE")
        press_key(self.board, "NEXT")
        self.wait(lambda: self.played("b.mp4") == 1, "the next file")
        press_key(self.board, "PLAY_PAUSE")
        press_key(self.board, "POWER")
        self.wait_count("exit mp4 play control pthread!!!!", 0)
        # In standby the keys are the desktop's again, and the TV shows source 0 with its sound.
        self.wait(lambda: self.focus() == 0, "the desktop")
        self.assertIn(" port 3\n", board_tool(self.board, "audio"))
        self.wait(lambda: self.screen()[0] == "CV", "the live picture")
        self.assertFalse(self.bar_icon_shown())
        power_on(self.board)
        self.assertFalse(self.bar_icon_shown())
        self.open_list()  # the desktop takes the keys: PLAY opens the list again

    def test_a_storm_of_playback_keys_with_power_among_them_leaves_the_desktop_taking_keys(self):
        self.disk(0, {"a.mp4": self.recordings[0][3], "b.mp4": self.clip[3]})
        self.start()
        self.insert(0)
        keys = ["PLAY_PAUSE", "PIP_POSITION", "PIP_SWAP", "NEXT", "RECORD_LIST", "PIP", "OK", "0", "MUTE", "RIGHT"]
        for seed in (36, 37):
            rng = random.Random(seed)
            self.open_list()
            press_key(self.board, "OK")
            self.wait(lambda: self.focus() == 66, "playback")
            storm = [rng.choice(keys) for _ in range(30)]
            power_at = rng.randrange(5, 25)
            for i, key in enumerate(storm):
                if i == power_at:
                    press_key(self.board, "POWER")  # once the menu has taken the keys before it
                board_tool(self.board, "key", key, check=False)  # as fast as the remote goes
            # In standby only POWER counts: the keys after it leave the desktop waiting for it.
            self.wait(lambda: menu_queue_length(self.board) == 0 and self.focus() == 0,
                      f"the storm of seed {seed} to end: {storm} with POWER before key {power_at}", timeout=120)
            power_on(self.board)
            self.assertFalse(self.bar_icon_shown())

    def test_a_clients_video_on_demand_during_the_tvs_start_is_refused(self):
        name = os.path.basename(self.recordings[0][3])
        self.disk(0, {name: self.recordings[0][3]})
        self.start()
        self.insert(0)
        self.open_list()
        client = admin_client(self, self.board)
        block = bytearray(128)
        block[0:len(name)] = name.encode()

        def vod_request():
            client.ctl.request(VOD_REQUEST, params=bytes(block))
            return parse_wcp_header(client.ctl.recv_header(timeout=30)).status
        started = self.count("mp4 file:")
        board_tool(self.board, "key", "OK")
        time.sleep(0.15)
        self.assertNotEqual(vod_request(), 203)
        self.wait(lambda: self.count("mp4 file:") > started, "the TV's playback")
        self.playing(self.recordings[0][:3])
        # With the TV's playback stopped the same request is taken.
        press_key(self.board, "PIP")
        self.wait(lambda: self.focus() == 65, "the list after stop")
        self.assertEqual(vod_request(), 203, self.board.output()[-3000:])
        client.ctl.request(VOD_CANCEL)
        self.assertEqual(parse_wcp_header(client.ctl.recv_header(timeout=30)).status, 203)

    def test_a_scheduled_recording_takes_the_box_from_the_playback(self):
        start = (int(time.time()) // 60) * 60 + 3600
        with open(self.board.path("/dvs/record.ini"), "w") as f:
            f.write(section(0, [1, text(start), text(start + 120), 0, "CAM-task", 4, 3, 0, 0, 0, 0, 1]))
        self.play_a_recording()
        board_tool(self.board, "clock", "set", str(start - 170))
        # The viewer is asked on page 90 where it exists; 2 (or no answer) lets the recording go first.
        end = time.time() + 30
        while time.time() < end and self.focus() != 90 and "exit mp4 play control" not in self.board.output():
            time.sleep(0.2)
        if self.focus() == 90:
            press_key(self.board, "2")
        self.wait_count("exit mp4 play control pthread!!!!", 0)
        self.wait_count("source: 3 ", 0)
        board_tool(self.board, "clock", "set", str(start))
        self.wait_count("Set MP4 Audio Params success!\n", 0)
        time.sleep(3)
        board_tool(self.board, "clock", "set", str(start + 120))
        self.wait_count("Record End...\n", 0)
        parts = glob.glob(self.board.path("/mnt/disk_0/record/CAM-task*_000.mp4"))
        self.assertEqual(len(parts), 1, os.listdir(self.board.path("/mnt/disk_0/record")))
        check_recording(parts[0])


def enable_desktop(board):
    """A box whose first configuration is done and whose menu language was chosen: the desktop takes
    the keys."""
    board.set_config("firstconf", 1)
    board.set_config("def_language", 1)


def power_on(board):
    count = board.output().count(POWERED_ON)
    press_key(board, "POWER")
    end = time.time() + 90
    while board.output().count(POWERED_ON) <= count:
        assert time.time() < end, board.output()[-3000:]
        time.sleep(0.1)


def check_recording(path):
    """The part has an H.264 and an AAC stream (ffprobe) and decodes without an error (FFmpeg)."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path],
                           capture_output=True, text=True, timeout=60)
    assert sorted(probe.stdout.split()) == ["aac", "h264"], probe.stdout + probe.stderr
    check_decodes(path)


def check_decodes(path):
    """FFmpeg decodes the file without an error."""
    decode = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"],
                            capture_output=True, text=True, timeout=300)
    assert decode.returncode == 0, decode.stderr


def record(board, disk, store, seconds_long=40, second_part=0):
    """Records the TV's source to `disk` for some seconds; (name, first clock, last clock, copy). With
    `second_part` seconds, the board clock then moves on half an hour, so that the recording goes on in a
    second part from its next key frame on, for about that long: the two parts' tuples."""
    pattern = board.path(f"/mnt/disk_{disk}/record/CAM-*_000.mp4")
    ends = board.output().count("Record End...\n")
    press_key(board, "RECORD")
    end = time.time() + 90
    while not glob.glob(pattern):
        assert time.time() < end, board.output()[-3000:]
        time.sleep(0.2)
    time.sleep(seconds_long)
    if second_part:
        board_tool(board, "clock", "advance", "1800")
        while not glob.glob(pattern.replace("_000", "_001")):
            assert time.time() < end + seconds_long, board.output()[-3000:]
            time.sleep(0.2)
        time.sleep(second_part)
    press_key(board, "RECORD")
    while board.output().count("Record End...\n") <= ends:
        assert time.time() < end + seconds_long + second_part, board.output()[-3000:]
        time.sleep(0.2)
    part = glob.glob(pattern)[0]
    started = re.search(r"-\d{6}-(\d\d)(\d\d)(\d\d)_000", part).groups()
    first = int(started[0]) * 3600 + int(started[1]) * 60 + int(started[2])
    parts = [("CAM", first - 1, first + seconds_long + 5, keep(part, store))]
    if not second_part:
        return parts[0]
    # The second part starts at the first key frame (4 s apart) after the clock's move.
    split = first + seconds_long + 1800
    parts.append(("CAM", split - 1, split + 4 + second_part + 5, keep(part.replace("_000", "_001"), store)))
    return parts


def keep(part, store):
    """A copy in `store` of the recorded part, which plays (ffprobe and FFmpeg)."""
    check_recording(part)
    copy = os.path.join(store, os.path.basename(part))
    shutil.copy(part, copy)
    return copy


if __name__ == "__main__":
    unittest.main()
