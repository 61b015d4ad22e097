#!/usr/bin/env python3
"""A seeded storm over the whole box under the thread sanitizer: dvsd, built with -fsanitize=thread, on a
fresh simulated board (tests/system/board.py) while everything that reaches it from outside comes at once.

Three clients log in and out over and over (PC or phone, on either source, at any size) and, while they
take their stream, change sources, sizes, bit rates, the picture and the country, sweep and scan the
tuner, add and delete scheduled recordings, set the clock, answer the recorder's questions, list the
disks and play or download what is recorded. The remote presses keys over every page of the menu (its
RECORD key starts and stops immediate recordings); USB disks come and go; the board clock jumps on by
seconds to days and now and then back, so that scheduled recordings prepare, start, end and fall due
in the past, and the nightly reboot comes, after which dvsd starts again as the board does. Every choice
comes from a random generator seeded by --seed, one per actor (the machine's timing still differs from
run to run).

dvsd writes the sanitizer's reports to files (log_path, one per process) as they happen; at the end the
storm checks that the box still takes a login and a key, stops dvsd and reads the reports. It prints
"no problems" and ends with status 0 when there are none, else the summary line of each report (and
anything else that went wrong: dvsd ending by itself, a command left unanswered) and ends with 1.
The only suppressions are tests/tsan.supp's: the screens' pixels, which carry no lock by design.

    tests/soak/storm.py [--seconds N] [--seed S]
        N: how long the storm blows (STORM_SECONDS, default 180); S: the seed (STORM_SEED; printed;
        default random)
        DVS_BUILD_DIR: a build configured with -DDVS_SANITIZE=thread, default ./build-tsan
        (make soak-storm builds one and runs this)
"""
import argparse
import calendar
import collections
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import traceback

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
os.environ.setdefault("DVS_BUILD_DIR", os.path.join(SOURCE, "build-tsan"))
os.environ.setdefault("DVS_SOURCE_DIR", SOURCE)
sys.path[:0] = [os.path.join(SOURCE, "tests/system"), os.path.join(SOURCE, "tests/support")]
from board import BUILD, Board, board_tool, press_key  # noqa: E402
from dvs_client import (CLIENT_EASY_SETUP, CLIENT_PC, CLIENT_PHONE, GET_USER_INFO, WCP_HEADER_SIZE,  # noqa: E402
                        WCP_LOGIN, WCP_LOGOUT, MediaClient, Netns, admin_password, box_request, login_block,
                        parse_wcp_header, record_task, wcp_opcode)

SET_CHAN, START_SCAN, STOP_SCAN, _, SET_COUNTRY = (wcp_opcode(2, n) for n in range(1, 6))
SET_TIME, ADD_TASK, DEL_TASK, QUESTION, CANCEL_REC = (wcp_opcode(5, n) for n in (1, 4, 5, 7, 8))
LIST, DOWNLOAD, DOWNLOAD_BEGIN, DOWNLOAD_CANCEL = (wcp_opcode(6, n) for n in range(1, 5))
VOD_REQUEST, VOD_BEGIN, VOD_CANCEL, VOD_SEEK = (wcp_opcode(7, n) for n in range(1, 5))
SET_SOURCE, SET_AV_ATTR, SET_PICTURE = (wcp_opcode(8, n) for n in (3, 4, 5))

STARTED, LISTENING = "DIGTAL VIDEO SERVER START\n", "RTSP LISTEN ON PORT 574\n"
CLIENTS = 3
START = calendar.timegm((2027, 3, 7, 12, 0, 0))  # the board clock at the start: a Sunday, noon
COUNTRIES = 45                 # the tuner's countries; one beyond is refused
ANSWER_WAIT = 120              # the longest a command may wait for its answer on a loaded machine
SCAN_EVENT_AT = 24             # where a scan notice carries its event in the parameter block
SCAN_FINISHED, SCAN_REFUSED = 4, 5
# The remote's keys, with the weight of each in the random walk: mostly moves and choices, so that
# the walk goes deep into the pages; POWER now and then, which also closes whatever is open.
KEYS = {"UP": 6, "DOWN": 6, "LEFT": 5, "RIGHT": 5, "OK": 8, "MENU": 4, "BACKSPACE": 5, "RECORD": 4,
        "RECORD_LIST": 2, "PLAY_PAUSE": 2, "NEXT": 1, "SOURCE": 2, "PIP": 1, "PIP_SWAP": 1,
        "PIP_POSITION": 1, "INFO": 1, "MUTE": 1, "DELETE": 1, "POWER": 1,
        **{str(d): 1 for d in range(10)}}
# Now and then, in place of a key: back to the desktop (control 0), then RECORD, which starts or ends an
# immediate recording.
DESKTOP, DESKTOP_RECORD_WEIGHT = 0, 3
SUPPRESSIONS = os.path.join(SOURCE, "tests/tsan.supp")


class Lost(Exception):
    """The client's connection ended, or dvsd is rebooting: the client starts over."""


class Storm:
    def __init__(self, seconds, seed):
        self.seconds, self.seed = seconds, seed
        self.reports = os.path.join(BUILD, "storm")  # the sanitizer's files; kept after the run
        shutil.rmtree(self.reports, ignore_errors=True)
        os.makedirs(self.reports)
        self.board = Board()
        # The desktop takes the remote's keys at once, without the first-configuration pages.
        self.board.set_config("firstconf", 1)
        self.board.set_config("def_language", 1)
        self.stop = threading.Event()
        self.up = threading.Event()    # set while dvsd runs and listens
        self.boot_count = 0            # which boot runs: each actor's namespace helper is for one
        self.problems = []
        self.done = collections.Counter()
        self._lock = threading.Lock()  # guards problems and done

    def rng(self, actor):
        return random.Random(f"{self.seed}/{actor}")

    def problem(self, what):
        print(f"!! {what}", flush=True)
        with self._lock:
            self.problems.append(what)

    def count(self, what, n=1):
        with self._lock:
            self.done[what] += n

    def running(self):
        return self.up.is_set() and self.board.proc.poll() is None

    def sleep(self, seconds):
        """Waits `seconds`, or less when the storm ends; False then."""
        return not self.stop.wait(seconds)

    # ---- dvsd

    def boot(self):
        since = len(self.board.output())
        options = (f"log_path={self.reports}/tsan halt_on_error=0 second_deadlock_stack=1 "
                   f"suppressions={SUPPRESSIONS}")
        self.board.start(env={"TSAN_OPTIONS": options})
        if not self.board.wait_for(LISTENING, 180, since):
            raise SystemExit(f"dvsd did not start\n{self.board.output()[-3000:]}")
        self.boot_count += 1
        self.up.set()

    def keep_running(self):
        """While the storm blows: starts dvsd again after its nightly reboot (status 75), as the board
        does; any other end is a problem and ends the storm."""
        end = time.monotonic() + self.seconds
        while time.monotonic() < end:
            status = self.board.proc.poll()
            if status == 75:
                self.up.clear()
                self.count("reboots")
                self.board.proc.wait()
                self.boot()
            elif status is not None:
                self.up.clear()
                self.problem(f"dvsd ended with status {status}\n{self.board.output()[-3000:]}")
                return
            time.sleep(0.2)

    # ---- the actors: each runs until the storm ends

    def actor(self, name, body, *args):
        """A thread running `body`; a fault of the storm itself shows as a problem, not as silence."""
        def guarded():
            try:
                body(*args)
            except Exception:
                self.problem(f"the {name} actor failed:\n{traceback.format_exc()}")
        return threading.Thread(target=guarded, name=name)

    def client(self, n):
        rng, helper = self.rng(f"client {n}"), None
        while not self.stop.is_set():
            if not self.up.wait(1):
                continue
            if helper is None or helper[0] != self.boot_count:
                if helper:
                    helper[1].close()
                helper = (self.boot_count, Netns(self.board.proc.pid))
            try:
                Session(self, helper[1], n, rng).run()
            except Lost:
                self.count("connections lost")
            except OSError:
                if self.running():
                    self.count("connections refused")
            self.sleep(rng.uniform(0, 1))
        if helper:
            helper[1].close()

    def keys(self):
        rng = self.rng("keys")
        choices, weights = list(KEYS) + [None], list(KEYS.values()) + [DESKTOP_RECORD_WEIGHT]
        key = "POWER"  # the TV on first
        while self.sleep(rng.uniform(0.05, 0.6)):
            if not self.up.wait(1):
                continue
            try:
                if key:
                    self.press(key)
                else:
                    for _ in range(5):
                        if board_tool(self.board, "focus", check=False).strip() == str(DESKTOP):
                            break
                        self.press("BACKSPACE")
                    self.press("RECORD")
                key = rng.choices(choices, weights)[0]
            except (AssertionError, subprocess.SubprocessError) as e:
                if self.running():
                    self.problem(f"key {key or 'RECORD'}: {str(e)[:300]}")

    def press(self, key):
        press_key(self.board, key, timeout=ANSWER_WAIT)
        self.count("keys")

    def disks(self):
        rng, inserted = self.rng("disks"), {0}
        self.board_tool("disk", "insert", "0")
        while self.sleep(rng.uniform(3, 20)):
            disk = rng.randrange(2)
            if disk in inserted:
                words = ["remove", str(disk)]
                inserted.discard(disk)
            else:
                # Now and then a disk about to fill up.
                words = ["insert", str(disk)] + (["--free-mb", "40"] if rng.random() < 0.2 else [])
                inserted.add(disk)
            self.board_tool("disk", *words)
            self.count("disk changes")

    def clock(self):
        rng = self.rng("clock")
        # Mostly short steps, so that the tasks the clients add prepare, start and end; now and then a
        # jump that leaves tasks in the past, or a step back.
        steps = [20, 30, 60, 120, 170, 600, 3600, 86400, -300, -3600]
        weights = [12, 12, 12, 8, 8, 4, 2, 1, 2, 1]
        while self.sleep(rng.uniform(2, 12)):
            self.board_tool("clock", "advance", str(rng.choices(steps, weights)[0]))
            self.count("clock moves")

    def board_tool(self, *words):
        """A dvs-board verb that may meet a reboot or a slow board."""
        try:
            board_tool(self.board, *words, check=False)
        except subprocess.TimeoutExpired:
            self.problem(f"dvs-board {' '.join(words)} took more than a minute")

    # ---- the run

    def run(self):
        print(f"storm seed {self.seed} ({self.seconds} s; --seed {self.seed} runs the same choices again); "
              f"sanitizer reports and dvsd.log in {self.reports}", flush=True)
        board_tool(self.board, "clock", "set", str(START))
        self.boot()
        actors = [self.actor(f"client {n}", self.client, n) for n in range(CLIENTS)]
        actors += [self.actor(f.__name__, f) for f in (self.keys, self.disks, self.clock)]
        for actor in actors:
            actor.start()
        try:
            self.keep_running()
        finally:
            self.stop.set()
            for actor in actors:
                actor.join(ANSWER_WAIT + 60)
                if actor.is_alive():
                    self.problem(f"the {actor.name} actor is still waiting at the end")
        if self.running():
            self.still_serving()

    def still_serving(self):
        """After the storm the box takes a login and the menu a key."""
        netns = Netns(self.board.proc.pid)
        try:
            # An easy-setup client, which needs no encoder channel: a recording may hold them.
            session = Session(self, netns, CLIENTS, self.rng("after"), CLIENT_EASY_SETUP)
            status = session.login()
            session.client.close()
            if status != 200:
                self.problem(f"a login after the storm answered {status}")
            press_key(self.board, "BACKSPACE", timeout=ANSWER_WAIT)
        except (OSError, AssertionError, Lost) as e:
            self.problem(f"the box does not serve after the storm: {e!r}"[:300])
        finally:
            netns.close()

    def end_dvsd(self):
        """SIGTERM, then SIGKILL when dvsd does not end within a minute; the reports are written as they
        happen, so either leaves them whole."""
        proc = self.board.proc
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(60)
            except subprocess.TimeoutExpired:
                print("dvsd did not end within 60 s of SIGTERM: killed", flush=True)
        self.board.close()

    def read_reports(self):
        """The summary line of every sanitizer report, and the other things the sanitizer said."""
        summaries, other = [], []
        for name in sorted(n for n in os.listdir(self.reports) if n.startswith("tsan.")):
            with open(os.path.join(self.reports, name), errors="replace") as f:
                text = f.read()
            found = re.findall(r"(?m)^SUMMARY: ThreadSanitizer: .*$", text)
            summaries += found
            if not found and text.strip():
                other.append(f"{name}: {text.strip()[:500]}")
        return summaries, other

    def finish(self, started):
        summaries, other = self.read_reports()
        output = self.board.output()
        with open(os.path.join(self.reports, "dvsd.log"), "w") as f:
            f.write(output)
        print(f"\n{time.monotonic() - started:.0f} s, seed {self.seed}")
        print(", ".join(f"{what}: {n}" for what, n in sorted(self.done.items())))
        print(f"recordings: {output.count('reserved record...')} scheduled, "
              f"{output.count('immediate record...')} immediate, {output.count('Record End...')} ended")
        for line, n in collections.Counter(summaries).most_common():
            self.problem(f"{n} x {line}")
        for text in other:
            self.problem(f"the sanitizer said: {text}")
        if summaries or other:
            print(f"the whole reports and dvsd's output: {self.reports}")
        print("problems:" if self.problems else "no problems")
        for p in self.problems:
            print(f"  {p.splitlines()[0]}")


class Session:
    """One login of a client and a random run of its commands, then its logout (or a dropped
    connection). A reader thread takes its stream."""

    def __init__(self, storm, netns, n, rng, client_type=None):
        self.storm, self.rng = storm, rng
        login = dict(client_type=client_type or rng.choice([CLIENT_PC, CLIENT_PC, CLIENT_PHONE, CLIENT_EASY_SETUP]),
                     source=rng.choice([0, 3]), size_code=rng.randrange(5))
        self.client = MediaClient(netns, n, "admin", admin_password(storm.board), **login)
        self.block = login_block("admin", admin_password(storm.board), **login)
        self.reader = threading.Thread(target=self.read_stream, name=f"stream {n}")

    def run(self):
        try:
            self.reader.start()
            status = self.login()
            if status == 200:
                for _ in range(self.rng.randrange(1, 12)):
                    if self.storm.stop.is_set():
                        break
                    action = self.rng.choices(list(self.ACTIONS), list(self.ACTIONS.values()))[0]
                    action(self)
                    self.storm.count(action.__name__)
                    self.storm.sleep(self.rng.uniform(0, 1.5))
                if self.rng.random() < 0.8:
                    self.client.ctl.request(WCP_LOGOUT)
        except OSError:
            raise Lost()
        finally:
            self.client.close()
            self.reader.join()

    def login(self):
        """Logs in; 209 (the AV connection not yet taken) is tried again. The answer's status."""
        end = time.monotonic() + ANSWER_WAIT
        while True:
            status = self.ask(WCP_LOGIN, self.block)[0].status
            if status != 209 or time.monotonic() > end:
                self.storm.count(f"logins answered {status}")
                return status
            time.sleep(0.05)

    def read_stream(self):
        """Takes what the AV connection carries until it is closed."""
        sock = self.client.av.sock
        try:
            while True:
                if select.select([sock], [], [], 1)[0] and not sock.recv(65536):
                    return
        except (OSError, ValueError):  # closed here or reset by dvsd
            return

    def ask(self, opcode, params=b"", payload=b"", until=None):
        """Sends a command; its answer (header, payload)."""
        try:
            self.client.ctl.request(opcode, payload, params=params.ljust(128, b"\0"))
        except OSError:
            raise Lost()
        return self.answer(opcode, until)

    def answer(self, opcode, until=None):
        """The first answer with `opcode` for which `until` holds, as (header, payload). Questions of the
        recorder that come meanwhile are answered at random. A problem when dvsd says nothing for
        ANSWER_WAIT seconds (a scan's notices keep coming while it runs)."""
        while True:
            end = time.monotonic() + ANSWER_WAIT
            h = parse_wcp_header(self.receive(WCP_HEADER_SIZE, end, opcode))
            body = self.receive(h.payload_len, end, opcode) if h.payload_len else b""
            if h.opcode == QUESTION:
                self.storm.count("questions")
                self.client.ctl.request(CANCEL_REC, params=self.words(self.rng.choice([1, 2])).ljust(128, b"\0"))
            elif h.opcode == opcode and (until is None or until(h)):
                return h, body

    def receive(self, n, end, opcode):
        data = b""
        while len(data) < n:
            left = end - time.monotonic()
            if left <= 0:
                if self.storm.running() and not self.storm.stop.is_set():
                    self.storm.problem(f"no answer to command {opcode:#x} within {ANSWER_WAIT} s")
                raise Lost()
            try:
                if not select.select([self.client.ctl.sock], [], [], left)[0]:
                    continue
                chunk = self.client.ctl.sock.recv(n - len(data))
            except OSError:
                chunk = b""
            if not chunk:
                raise Lost()
            data += chunk
        return data

    def words(self, *values):
        return struct.pack(f"<{len(values)}I", *values)

    # ---- the commands, chosen at random

    def heartbeat(self):
        self.ask(GET_USER_INFO)

    def source(self):
        self.ask(SET_SOURCE, self.rng.choice([b"C", b"D"]))

    def av_attr(self):
        """Automatic or fixed rates (sometimes out of range), with or without a new size."""
        rng = self.rng
        kbps, fps = rng.choice([10, 128, 512, 1500, 4000, 30000]), rng.choice([2, 10, 25, 30])
        self.ask(SET_AV_ATTR, self.words(kbps, fps, rng.randrange(2), rng.randrange(5), rng.randrange(2), 0))

    def picture(self):
        self.ask(SET_PICTURE, self.words(*(self.rng.randrange(256) for _ in range(4))))

    def country(self):
        self.ask(SET_COUNTRY, self.words(self.rng.randrange(COUNTRIES + 1)))

    def tune(self):
        self.ask(SET_CHAN, self.words(self.rng.randrange(500, 8000)) + bytes(24) + self.words(self.rng.randrange(100)))

    def scan(self):
        """A sweep of part of the band or a cable scan of a whole country, stopped half way now and
        then; it ends with its finished notice (or its refusal while another scan runs)."""
        rng = self.rng
        kind = rng.choice([b"F", b"C"])
        low = rng.randrange(500, 8000)
        params = (self.words(0) + kind + bytes(3) +
                  self.words(rng.randrange(COUNTRIES), 0, low, low + rng.randrange(20, 400)))
        if kind == b"C":
            params = params[:12] + b"C" + params[13:16] + bytes(8)

        def started(h):
            return h.status != 203 or struct.unpack_from("<I", h.params, SCAN_EVENT_AT)[0] == 1

        h, _ = self.ask(START_SCAN, params, until=started)
        if h.status != 203:
            return
        if rng.random() < 0.3:
            self.storm.sleep(rng.uniform(0, 3))
            self.client.ctl.request(STOP_SCAN, params=bytes(128))  # its answer passes by below
        self.answer(START_SCAN, lambda h: h.status != 203 or struct.unpack_from("<I", h.params, SCAN_EVENT_AT)[0]
                    in (SCAN_FINISHED, SCAN_REFUSED))

    def task(self):
        """A scheduled recording from a few minutes on, of either source, on either disk."""
        rng = self.rng
        now = int(board_tool(self.storm.board, "clock"))
        start = (now // 60) * 60 + 60 * rng.randrange(1, 20)
        task = record_task(start, start + 60 * rng.randrange(1, 5), f"st{rng.randrange(1000)}",
                           disk=rng.randrange(2), size_code=rng.randrange(5), source=rng.choice([0, 3]))
        self.ask(ADD_TASK, payload=box_request(task=task))

    def delete_tasks(self):
        self.ask(DEL_TASK, payload=box_request(task_id=200))

    def set_time(self):
        now = int(board_tool(self.storm.board, "clock")) + self.rng.choice([-3600, 600, 3600])
        self.ask(SET_TIME, payload=box_request(time.strftime("%Y:%m:%d:%H:%M", time.gmtime(now))))

    def recorded(self):
        """Lists the disks' recordings, then plays one as video on demand (seeking now and then) or
        downloads it, and cancels after a while."""
        h, body = self.ask(LIST)
        count = struct.unpack_from("<I", body, 1)[0] if h.status == 203 and len(body) >= 5 else 0
        if not count:
            return
        k = self.rng.randrange(count)
        name, _, _, disk = struct.unpack_from("<33sHHB", body, 5 + 38 * k)
        block = bytearray(128)
        block[0:33], block[37] = name, disk
        vod = self.rng.random() < 0.6
        request, begin, cancel = (VOD_REQUEST, VOD_BEGIN, VOD_CANCEL) if vod else \
            (DOWNLOAD, DOWNLOAD_BEGIN, DOWNLOAD_CANCEL)
        if self.ask(request, bytes(block))[0].status != 203:
            return
        self.ask(begin, bytes(block))
        self.storm.sleep(self.rng.uniform(0, 4))
        if vod and self.rng.random() < 0.5:
            struct.pack_into("<i", block, 70, self.rng.randrange(0, 60000))
            self.ask(VOD_SEEK, bytes(block))
            self.storm.sleep(self.rng.uniform(0, 2))
        self.ask(cancel)

    # Each command with its weight: tasks often and their deletion seldom, so that recordings happen.
    ACTIONS = {heartbeat: 2, source: 4, av_attr: 4, picture: 2, country: 2, tune: 2, scan: 2, task: 6,
               delete_tasks: 1, set_time: 1, recorded: 3}


def tsan_build():
    """Whether DVS_BUILD_DIR was configured with the thread sanitizer."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            return any(re.match(r"DVS_SANITIZE:\w+=.*thread", line) for line in f)
    except OSError:
        return False


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # so that the board is closed
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=int, default=int(os.environ.get("STORM_SECONDS", 180)))
    parser.add_argument("--seed", type=int, default=int(os.environ.get("STORM_SEED", random.randrange(1 << 32))))
    args = parser.parse_args()
    if not tsan_build():
        sys.exit(f"{BUILD} is not a thread-sanitizer build (cmake -DDVS_SANITIZE=thread; make soak-storm builds one)")
    storm = Storm(args.seconds, args.seed)
    started = time.monotonic()
    try:
        storm.run()
    finally:
        storm.end_dvsd()
    storm.finish(started)
    return 1 if storm.problems else 0


if __name__ == "__main__":
    sys.exit(main())
