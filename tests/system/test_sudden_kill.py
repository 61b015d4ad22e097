"""dvsd killed with SIGKILL at a random moment while it saves what a client or the remote changes, then
started again on the same board, round after round.

Each round boots dvsd, logs a client in and drives one kind of change, chosen by a seeded random
generator: the channel-table choice (config_chn.ini), the owner's password (user_list.ini), the
scheduled tasks (record.ini), the infrared tables (ir_stream, by uploads and by learning starts), the
channel table (TVChNo_table, by a PC client's sweeps), a recording from the RECORD key, split into
parts by moving the board clock on, or a firmware upload, which the kill cuts short: the next start
leaves nothing of it in /update. A timer kills dvsd at
a random moment of the driving. Each kind's commands run in a fixed cycle whose files are learned
once, before the first kill; so after each kill every file under /dvs must be byte for byte the one
of the last answered command or of the command in flight, and no other file may appear. Every part
closed before the kill must pass ffprobe and a full decode, and stay as it was in later rounds.
Then dvsd boots again, keeps the files as they are and takes a login (with the password the user
list holds).

DVS_KILL_SEED repeats a run (the seed is printed); DVS_KILL_ROUNDS changes the number of rounds."""
import contextlib
import glob
import hashlib
import os
import random
import re
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

from board import SOURCE, Board, board_clock_running, board_tool, press_key
from test_client_commands import board_clock
from test_playback import check_recording
from test_update import UPDATE, package, packets

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import (CLIENT_EASY_SETUP, MediaClient, Netns, account, admin_password, box_request,  # noqa: E402
                        ir_key_params, ir_length_params, parse_wcp_header, record_task, wcp_opcode)

CHANGE_USER, ADD_TASK, DEL_TASK = wcp_opcode(4, 3), wcp_opcode(5, 4), wcp_opcode(5, 5)
CHOOSE_TABLE, START_SCAN = wcp_opcode(8, 13), wcp_opcode(2, 2)
LEARN_START, LEARN_STOP, PUT_TABLES = wcp_opcode(3, 1), wcp_opcode(3, 2), wcp_opcode(3, 6)
LISTENING = "RTSP LISTEN ON PORT 574\n"
POWERED_ON = "[Kel_LocalOut_PowerOn]Audio by pass chnle"
TRACKS_SET = "Set MP4 Audio Params success!\n"
RECORD_END = "Record End...\n"
DRIVEN = {"table": "/dvs/config_chn.ini", "users": "/dvs/user_list.ini", "tasks": "/dvs/record.ini",
          "infrared": "/dvs/ir_stream", "channels": "/dvs/TVChNo_table"}
PASSWORDS = ["first1", "second2", "third3"]


def comparable(name, content):
    """A file's content as the checks compare it. A task's number is the next one free, which steps
    over the number of the task the scheduler holds at that moment: record.ini is compared without
    the numbers."""
    return re.sub(rb"(?m)^no +=\d+$", b"no=", content) if name == "record.ini" else content


def ir_form(tables):
    """An upload form: marker, table count, then per table its name and key records."""
    form = bytes([0x0A, len(tables)])
    for name, keys in tables:
        records = b"".join(struct.pack("<8I", key, 340, 170, 22, 22, 22, 65, 22).ljust(512, b"\0") for key in keys)
        form += bytes([len(name)]) + name.encode() + bytes([len(keys)]) + records
    return form


class Killed(Exception):
    """The connection ended because the round's timer killed dvsd."""


class SuddenKill(unittest.TestCase):
    def setUp(self):
        seed = int(os.environ.get("DVS_KILL_SEED", random.randrange(1 << 32)))
        print(f"\nkill loop seed {seed} (DVS_KILL_SEED={seed} runs it again)", flush=True)
        self.rng = random.Random(seed)
        self.rounds = int(os.environ.get("DVS_KILL_ROUNDS", 50))
        self.board = Board()
        # The desktop takes the remote's keys at once, without the first-configuration pages.
        self.board.set_config("firstconf", 1)
        self.board.set_config("def_language", 1)
        self.addCleanup(self.board.close)
        self.netns = self.client = self.viewer = None
        self.addCleanup(self.disconnect)
        self.killed = threading.Event()
        self.decoded = {}   # part path: its digest once it passed the decode
        self.torn = set()   # parts that may have been open at a kill

    # ---- booting and the client

    def boot(self):
        runs = self.board.output().count(LISTENING)
        self.killed.clear()
        self.board.start()
        end = time.time() + 120
        # The start-up's pauses are board seconds. The scheduled tasks lie a month ahead and a client
        # is logged in at the nightly reboot's checks, so some seconds more of board time change
        # nothing else.
        with board_clock_running(self.board):
            while self.board.output().count(LISTENING) <= runs:
                self.assertIsNone(self.board.proc.poll(), self.board.output()[-3000:])
                self.assertLess(time.time(), end, self.board.output()[-3000:])
                time.sleep(0.05)
        self.netns = Netns(self.board.proc.pid)
        self.client = MediaClient(self.netns, 0, "admin", self.password(), client_type=CLIENT_EASY_SETUP)
        self.assertEqual(self.client.login().status, 200, self.board.output()[-3000:])

    def password(self):
        users = self.file("/dvs/user_list.ini").decode()
        return next((p for p in PASSWORDS if f"= {p}\n" in users), None) or admin_password(self.board)

    def disconnect(self):
        for client in (self.client, self.viewer):
            if client:
                client.close()
        if self.netns:
            self.netns.close()
        self.netns = self.client = self.viewer = None

    @contextlib.contextmanager
    def unless_killed(self, *errors):
        """Turns `errors` into Killed when the round's timer has killed dvsd."""
        try:
            yield
        except errors:
            if self.killed.is_set():
                raise Killed()
            raise

    def ask(self, opcode, payload=b"", params=b""):
        """Sends a command and returns its answer's status; Killed when the timer ended dvsd meanwhile."""
        with self.unless_killed(OSError, AssertionError):
            self.client.ctl.request(opcode, payload, params=params.ljust(128, b"\0"))
            header = parse_wcp_header(self.client.ctl.recv_header(timeout=60))
            self.client.ctl.recv_exact(header.payload_len, timeout=60)
        self.assertEqual(header.opcode, opcode)
        return header.status

    def file(self, board_path):
        with open(self.board.path(board_path), "rb") as f:
            return f.read()

    def dvs_files(self):
        """The files under /dvs, each as the checks compare it."""
        return {name: comparable(name, self.file("/dvs/" + name)) for name in os.listdir(self.board.path("/dvs"))
                if os.path.isfile(self.board.path("/dvs/" + name))}

    def driven(self, kind):
        return comparable(os.path.basename(DRIVEN[kind]), self.file(DRIVEN[kind]))

    # ---- the cycles of changes: each step sends its commands and returns once dvsd answered

    def cycles(self):
        start = (board_clock(self.board) // 60) * 60 + 30 * 86400  # far beyond the recordings' clock moves
        tasks = [box_request(task=record_task(start + n * 3600, start + n * 3600 + 600, f"kill{n}")) for n in range(3)]
        form = ir_form([("stb-1", [22, 27]), ("tv-2", [5])])
        return {
            "table": [lambda a=a, o=o: self.expect(203, CHOOSE_TABLE, params=struct.pack("<II", a, o))
                      for a, o in ((1, 0), (3, 3), (5, 3))],
            "users": [lambda p=p: self.expect(203, CHANGE_USER, account(b"admin", p.encode())) for p in PASSWORDS],
            "tasks": [lambda: self.expect(203, DEL_TASK, box_request(task_id=200))] +
                     [lambda t=t: self.expect(203, ADD_TASK, t) for t in tasks],
            # An upload, a learning start that renames and empties a table of the same suffix, one
            # that adds a table, and an upload of no tables.
            "infrared": [lambda: self.upload(form), lambda: self.learn_start("box-1"),
                         lambda: self.learn_start("radio-3"), lambda: self.upload(ir_form([]))],
            # Sweeps over one station each: the table is saved whole at each one's end.
            "channels": [lambda: self.sweep(2780, 2830), lambda: self.sweep(3450, 3500)],
        }

    def sweep(self, start, end):
        """Sweeps tuner 0 for a PC client (an easy-setup client has no tuner) up to its finished notice."""
        if not self.viewer:
            self.viewer = MediaClient(self.netns, 1, "admin", self.password())
            with self.unless_killed(OSError, AssertionError):
                self.assertEqual(self.viewer.login().status, 200, self.board.output()[-3000:])
        params = struct.pack("<I", 0) + b"F" + bytes(3) + struct.pack("<IIII", 39, 0, start, end)
        with self.unless_killed(OSError, AssertionError):
            self.viewer.ctl.request(START_SCAN, params=params.ljust(128, b"\0"))
            while True:
                header = parse_wcp_header(self.viewer.ctl.recv_header(timeout=60))
                self.viewer.ctl.recv_exact(header.payload_len, timeout=60)
                if header.opcode == START_SCAN:
                    event = struct.unpack_from("<I", header.params, 24)[0]
                    self.assertIn((header.status, event), {(203, 1), (203, 3), (203, 2), (203, 4)})
                    if event == 4:
                        return

    def expect(self, status, opcode, payload=b"", params=b""):
        self.assertEqual(self.ask(opcode, payload, params), status, self.board.output()[-3000:])

    def upload(self, form):
        self.expect(203, PUT_TABLES, params=ir_length_params(len(form)))
        with self.unless_killed(OSError):
            self.client.ctl.send(form)
        self.expect(203, LEARN_STOP)  # answered once the upload is stored

    def learn_start(self, name):
        self.expect(203, LEARN_START, params=ir_key_params(0, name))
        self.expect(203, LEARN_STOP)

    def learn_cycles(self):
        """Runs each cycle once on the first boot; the file each step leaves, per kind."""
        self.steps = self.cycles()
        self.states = {}
        for kind, steps in self.steps.items():
            self.states[kind] = []
            for step in steps:
                step()
                self.states[kind].append(self.driven(kind))
        # Where each cycle stands: the index of the state its file holds.
        self.position = {kind: len(steps) - 1 for kind, steps in self.steps.items()}

    # ---- a round

    def wait_for_kill(self, timer):
        """Waits until the timer's kill has ended dvsd; a crash before it fails the round."""
        timer.join()
        self.assertEqual(self.board.proc.wait(), -signal.SIGKILL, self.board.output()[-3000:])

    def kill_after(self, seconds):
        def kill():
            self.killed.set()
            os.kill(self.board.proc.pid, signal.SIGKILL)
        timer = threading.Timer(seconds, kill)
        timer.start()
        self.addCleanup(timer.cancel)  # a round that failed before its kill
        return timer

    def drive(self, kind, window):
        """Runs `kind`'s cycle from where it stands until the kill; the indices of the last answered
        step's state and of the step in flight."""
        timer = self.kill_after(window)
        answered = self.position[kind]
        steps = self.steps[kind]
        # No check between the steps: dvsd is to spend the time saving.
        try:
            while True:
                step = (answered + 1) % len(steps)
                steps[step]()
                answered = step
        except Killed:
            pass
        self.wait_for_kill(timer)
        return answered, (answered + 1) % len(steps)

    def record(self, splits, stop, window):
        """Records from the RECORD key and moves the board clock on by half an hour at each part, so
        that the recorder closes it and opens the next. After `splits` parts the kill comes within
        `window` seconds, while the parts go on or, with `stop`, while the RECORD key ends the
        recording. The parts of this recording, and whether it ended before the kill."""
        before = set(glob.glob(self.board.path("/mnt/disk_0/record/*.mp4")))
        ended = self.board.output().count(RECORD_END)
        powered = self.board.output().count(POWERED_ON)
        press_key(self.board, "POWER")
        self.wait_log(POWERED_ON, powered + 1)
        tracks = self.board.output().count(TRACKS_SET)
        press_key(self.board, "RECORD")
        self.wait_log(TRACKS_SET, tracks + 1)
        for _ in range(splits):
            self.next_part()
        timer = self.kill_after(window)
        try:
            if stop:
                with self.unless_killed(AssertionError, subprocess.CalledProcessError):
                    press_key(self.board, "RECORD")
            while not self.killed.is_set():
                self.next_part()
        except Killed:
            pass
        self.wait_for_kill(timer)
        parts = sorted(set(glob.glob(self.board.path("/mnt/disk_0/record/*.mp4"))) - before)
        return parts, self.board.output().count(RECORD_END) > ended

    def upload_firmware(self, window):
        """A firmware upload that the kill cuts short: a large package sent a packet at a time."""
        data = packets(package({"dvs/big.bin": os.urandom(4 << 20)}))
        timer = self.kill_after(window)
        try:
            self.expect(203, UPDATE, params=struct.pack("<I", len(data)) + b"fw.tar.gz")
            for at in range(0, len(data), 1440):
                with self.unless_killed(OSError):
                    self.client.ctl.send(data[at:at + 1440])
                time.sleep(0.005)
            self.fail("the upload ended before the kill")
        except Killed:
            pass
        self.wait_for_kill(timer)

    def next_part(self):
        """Moves the clock on by half an hour and waits for the next part's tracks (or the kill)."""
        tracks = self.board.output().count(TRACKS_SET)
        board_tool(self.board, "clock", "advance", "1800", check=False)
        end = time.time() + 60
        while self.board.output().count(TRACKS_SET) <= tracks and not self.killed.is_set():
            self.assertTrue(self.board.proc.poll() is None or self.killed.is_set(), self.board.output()[-3000:])
            self.assertLess(time.time(), end, self.board.output()[-3000:])
            time.sleep(0.05)

    def wait_log(self, text, count):
        end = time.time() + 60
        while self.board.output().count(text) < count:
            self.assertIsNone(self.board.proc.poll(), self.board.output()[-3000:])
            self.assertLess(time.time(), end, f"{text!r}\n" + self.board.output()[-3000:])
            time.sleep(0.05)

    def check_files(self, allowed, what, killed=False):
        """Every file under /dvs is one of its allowed contents, and no other file is there; right
        after a kill, the temporary of a save cut short may be there too, until the next start."""
        files = self.dvs_files()
        if killed:
            files = {name: content for name, content in files.items()
                     if not re.fullmatch(r"(.+)\.new-[0-9A-Za-z]{6}", name) or name.rsplit(".", 1)[0] not in allowed}
        self.assertEqual(sorted(files), sorted(allowed), what)
        for name, content in files.items():
            self.assertIn(content, allowed[name], f"{what}: /dvs/{name} is neither the old nor the new file")

    def check_parts(self, what):
        """Every part known to be closed decodes once, and keeps its bytes in every later round."""
        for path in sorted(glob.glob(self.board.path("/mnt/disk_*/record/*.mp4"))):
            if path in self.torn:
                continue
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            if path not in self.decoded:
                try:
                    check_recording(path)
                except AssertionError as e:
                    self.fail(f"{what}: {os.path.basename(path)} does not decode: {e}")
                self.decoded[path] = digest
            self.assertEqual(self.decoded[path], digest, f"{what}: {os.path.basename(path)} changed")

    def test_every_file_is_old_or_new_and_closed_parts_decode_after_each_kill(self):
        # Each boot tunes the last channel and remembers it when the table holds it: the sweeps number
        # their channel 1, so the last channel is one they never find, and the file stays as it is.
        with open(self.board.path("/dvs/lastChn"), "w") as f:
            f.write("50")
        self.boot()
        board_tool(self.board, "disk", "insert", "0")
        self.learn_cycles()
        # Files that no step changes stay as they are now.
        allowed = {name: {content} for name, content in self.dvs_files().items()}
        kinds = sorted(self.steps) + ["record", "upload"]
        staged = sorted(os.listdir(self.board.path("/update")))
        started = time.time()
        counts, caught = {}, 0
        for n in range(self.rounds):
            kind = self.rng.choice(kinds)
            counts[kind] = counts.get(kind, 0) + 1
            what = f"round {n} ({kind})"
            if kind == "record":
                parts, ended = self.record(self.rng.randrange(3), self.rng.random() < 0.3, self.rng.uniform(0.0, 2.0))
                if parts and not ended:
                    self.torn.add(parts[-1])  # the part open at the kill, if any
                self.check_files(allowed, what, killed=True)
            elif kind == "upload":
                self.upload_firmware(self.rng.uniform(0.0, 1.5))
                self.check_files(allowed, what, killed=True)
            else:
                answered, in_flight = self.drive(kind, self.rng.uniform(0.0, 1.5))
                name = os.path.basename(DRIVEN[kind])
                states = self.states[kind]
                self.check_files(dict(allowed, **{name: {states[answered], states[in_flight]}}), what, killed=True)
                self.position[kind] = answered if self.driven(kind) == states[answered] else in_flight
                caught += any(re.fullmatch(re.escape(name) + r"\.new-\w{6}", f) for f in os.listdir(self.board.path("/dvs")))
            self.check_parts(what)
            self.disconnect()
            self.boot()
            for driven, index in self.position.items():
                allowed[os.path.basename(DRIVEN[driven])] = {self.states[driven][index]}
            self.check_files(allowed, what + " after the restart")
            self.assertEqual(sorted(os.listdir(self.board.path("/update"))), staged, what + ": /update after the restart")
        print(f"{self.rounds} rounds ({', '.join(f'{k} {v}' for k, v in sorted(counts.items()))}) in "
              f"{time.time() - started:.0f} s; {len(self.decoded)} closed parts decoded, {len(self.torn)} parts "
              f"open at a kill, {caught} kills caught a save", flush=True)


if __name__ == "__main__":
    unittest.main()
