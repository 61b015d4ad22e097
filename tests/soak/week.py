#!/usr/bin/env python3
"""A week on the board clock: dvsd on a fresh simulated board (tests/system/board.py) while the board
clock moves through seven days in steps, in a few minutes of real time.

The board starts on a Sunday at noon with two scheduled recordings of the camera input in
/dvs/record.ini: a daily one at 20:00 and a weekly one on Wednesdays at 02:55, which holds the nightly
reboot of that night back. A PC client logs in and out every board hour (at half past); on one night
a client is logged in when the reboot falls due, and logs out after the postponement. The clock
stops at each of these moments: 170 s before a recording (the scheduler takes the channel), its
start and its end, each client's hour and each of the reboot thread's checks. Each nightly "reboot"
ends dvsd with status 75, and the run starts it again, as the board does.

It checks: every scheduled recording happens on its days and only then (its part on the disk has
H.264 and AAC); the reboot thread reboots at each of its checks that finds nobody online and no
recording, and at none that does; record.ini holds, each noon and at the end, exactly the tasks still
to come; dvsd ends no boot (a board day) holding more descriptors or threads than it settled at in
its first hours and after its first recording, nor with its memory grown by more than RSS_GROWTH_MIB
(the figures are taken after each client's logout, once they hold still); /dvs holds the same files at
the end as at the start.
It ends with its figures and a list of what went wrong (exit status 1 when anything did).

    tests/soak/week.py [--days N]      (DVS_BUILD_DIR: the build, default ./build)
"""
import argparse
import calendar
import collections
import configparser
import glob
import os
import re
import signal
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
os.environ.setdefault("DVS_BUILD_DIR", os.path.join(SOURCE, "build"))
os.environ.setdefault("DVS_SOURCE_DIR", SOURCE)
sys.path[:0] = [os.path.join(SOURCE, "tests/system"), os.path.join(SOURCE, "tests/support")]
from board import Board, board_tool  # noqa: E402
from dvs_client import MediaClient, Netns, admin_password  # noqa: E402
from test_record import probe  # noqa: E402
from test_record_task import section, text  # noqa: E402

DAY, HOUR = 86400, 3600
WEEK_START = calendar.timegm((2027, 1, 3, 12, 0, 0))  # a Sunday, noon
CLIENT_MINUTE = 30         # each board hour's client logs in at half past
HELD_NIGHT = 5             # the morning (day of the run) when a client is online as the reboot falls due
POSTPONE = 600             # the reboot thread's wait after a postponement
PREPARE = 170              # the scheduler takes a task's channel up to 180 s before its start
RSS_GROWTH_MIB = 4         # what one boot's memory may grow by over its day
LISTENERS = 6              # the box's listening ports: RTSP, control and AV on the LAN and on the internet
SETTLE_S = 10              # how long a sample waits for the figures to hold still
BASELINE = 3               # a boot's first hours, whose figures the rest of its day is held to
CAMERA = 3                 # the video source of the camera input
# One malloc arena: glibc otherwise spreads the memory of each new thread (a recording, a client's
# sender) over per-thread arenas that keep their free pages, and the RSS figure creeps by a few MiB a
# recording with nothing held; with one arena it shows what dvsd holds.
ALLOCATOR = {"MALLOC_ARENA_MAX": "1"}
LOGOUT_LINE = "+++++#######1++++++######\n"  # the end of a PC client's logout


class Task:
    """A repeating scheduled recording of the camera input: its first start, length and weekday mask
    (bit 6 - weekday, Sunday 0)."""

    def __init__(self, tag, first, length, mark):
        self.tag, self.first, self.length, self.mark = tag, first, length, mark

    def starts(self, until):
        """Its starts from the first up to `until`."""
        return [t for t in range(self.first, until, DAY) if self.mark & (0x40 >> weekday(t))]

    def name(self, start):
        return time.strftime("CAM-%y%m%d-", time.gmtime(start)) + self.tag

    def fields(self, start):
        """What record.ini holds of the occurrence at `start` (all but the task number)."""
        return (text(start), text(start + self.length), self.name(start), str(self.mark))

    def section(self, index, start):
        return section(index, [index + 1, text(start), text(start + self.length), 0, self.name(start), 4, CAMERA,
                               0, 0, self.mark, 0, 1])


def weekday(t):
    return (time.gmtime(t).tm_wday + 1) % 7  # Sunday 0


TASKS = [Task("d", WEEK_START + 8 * HOUR, 120, 0x7F),                   # every day 20:00 to 20:02
         Task("w", WEEK_START + 3 * DAY - 9 * HOUR - 5 * 60, 600, 0x08)]  # Wednesdays 02:55 to 03:05


def first_wait(boot):
    """When the reboot thread of a boot at board time `boot` first checks (its first wait ignores the
    minutes: from 06:00 on it wakes at 03:xx, before then a day later)."""
    hour = time.gmtime(boot).tm_hour
    return boot + ((27 - hour) * HOUR if hour >= 6 else DAY)


class Sample:
    """dvsd's descriptors by kind (listening TCP sockets apart: the box opens up to three on the
    internet side once it finds its way out, some hours after a boot), threads by name and memory."""

    def __init__(self, boot, recorded, pid):
        self.boot, self.recorded = boot, recorded
        listening = set()
        for table in ("tcp", "tcp6"):
            with open(f"/proc/{pid}/net/{table}") as f:
                listening |= {row.split()[9] for row in list(f)[1:] if row.split()[3] == "0A"}
        kinds = (re.sub(r"^socket:\[(\d+)\]$", lambda m: "listener" if m[1] in listening else "socket", target)
                 for target in map(readlink, glob.glob(f"/proc/{pid}/fd/*")))
        self.files = collections.Counter(kind for kind in kinds if kind)
        self.fds = sum(self.files.values())
        # The simulated encoder's threads are named by the channel they serve, which changes.
        self.names = collections.Counter(re.sub(r" \d+$", "", name) for name in
                                         map(read, glob.glob(f"/proc/{pid}/task/*/comm")) if name)
        self.threads = sum(self.names.values())
        with open(f"/proc/{pid}/status") as f:
            self.rss_kib = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

    def same(self, other):
        return (self.files, self.names) == (other.files, other.names)

    def __str__(self):
        return f"{self.fds} descriptors, {self.threads} threads, RSS {self.rss_kib / 1024:.1f} MiB"


def readlink(path):
    """Where a descriptor leads, or "" once it is closed."""
    try:
        return os.readlink(path)
    except OSError:
        return ""


def read(path):
    """A thread's name, or "" once it ended."""
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def dvs_files(board):
    """{path under /dvs: size} of the board's /dvs."""
    root = board.path("/dvs")
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, root)] = os.path.getsize(path)
    return files


class Week:
    def __init__(self, days):
        self.days, self.end = days, WEEK_START + days * DAY
        self.board = Board()
        self.netns = None
        self.problems = []
        self.boots = []             # board time of each boot
        self.reboots, self.postponed, self.logins, self.recorded = 0, 0, 0, 0
        self.samples = []           # one per client's hour
        self.next_check = None      # board time of the reboot thread's next check
        self.held_night_done = False

    # ---- the board ----

    def problem(self, what):
        print(f"!! {time.strftime('%a %H:%M:%S', time.gmtime(self.now()))}: {what}", flush=True)
        self.problems.append(what)

    def now(self):
        return int(board_tool(self.board, "clock"))

    def clock(self, t):
        """Moves the board clock to `t`; never back: real time runs on the board clock meanwhile."""
        if t > self.now():
            board_tool(self.board, "clock", "set", str(t))

    def mark(self):
        return len(self.board.output())

    def wait(self, line, since, timeout=60):
        if self.board.wait_for(line, timeout, since):
            return True
        self.problem(f"no {line.strip()!r} within {timeout} s")
        return False

    def running(self):
        status = self.board.proc.poll()
        if status is None:
            return True
        self.problem(f"dvsd ended with status {status}")
        return False

    def boot(self):
        since = self.mark()
        if self.netns:
            self.netns.close()
            self.netns = None
        self.board.start(env=ALLOCATOR)
        if not (self.wait("DIGTAL VIDEO SERVER START\n", since) and self.wait("RTSP LISTEN ON PORT 574\n", since)):
            raise SystemExit(f"dvsd did not start\n{self.board.output()[-3000:]}")
        line = self.board.output()[since:].split("system time is ")[1].split("-------")[0]
        boot = calendar.timegm(time.strptime(line, "%Y-%m-%d %H:%M:%S"))
        self.boots.append(boot)
        self.next_check = first_wait(boot)
        self.netns = Netns(self.board.proc.pid)

    # ---- what happens on the board ----

    def login(self):
        client = MediaClient(self.netns, 0, "admin", admin_password(self.board))
        status = client.login().status
        self.logins += 1
        if status != 200:
            self.problem(f"login answered {status}")
        elif not client.collect(0.2, first_within=20):
            self.problem("a logged-in client received no live stream")
        return client

    def logout(self, client):
        since = self.mark()
        client.logout()
        self.wait(LOGOUT_LINE, since)
        client.close()

    def client_hour(self, t):
        self.clock(t)
        self.logout(self.login())
        self.sample()

    def sample(self):
        """The figures of dvsd once they hold still for half a second (or SETTLE_S passed)."""
        end = time.monotonic() + SETTLE_S
        s = Sample(len(self.boots), self.recorded, self.board.proc.pid)
        while time.monotonic() < end:
            time.sleep(0.5)
            s, before = Sample(len(self.boots), self.recorded, self.board.proc.pid), s
            if s.same(before):
                break
        self.samples.append(s)

    def recording(self, t, task):
        """`t`: PREPARE seconds before the task's start."""
        since = self.mark()
        self.clock(t)
        self.wait(f"source: {CAMERA} ", since)
        since = self.mark()
        self.clock(t + PREPARE)
        if self.wait("reserved record...\n", since) and self.wait("Set MP4 Audio Params success!\n", since):
            self.recorded += 1
        time.sleep(2)  # a couple of seconds of pictures in the part

    def recording_end(self, t, task):
        """`t`: the task's end; the task then moves on to its next day."""
        since = self.mark()
        self.clock(t)
        self.wait("Record End...\n", since)
        following = min(s for s in task.starts(t + 8 * DAY) if s > t)
        self.wait(f"new file name: {task.name(following)}\n", since)

    def recording_at(self, t):
        return any(s <= t < s + task.length for task in TASKS for s in task.starts(self.end))

    def reboot_checks_until(self, t):
        """Takes the board clock through the reboot thread's checks up to `t`."""
        while self.next_check <= t:
            check = self.next_check
            held = not self.held_night_done and check >= WEEK_START + HELD_NIGHT * DAY - 12 * HOUR
            client = None
            if held:
                self.held_night_done = True
                self.clock(check - 10)
                client = self.login()
            since = self.mark()
            self.clock(check + 5)
            if client or self.recording_at(check + 5):
                if self.wait("There is somebody online, reboot later\n", since):
                    self.postponed += 1
                if client:
                    self.logout(client)
                if "Will reboot box now" in self.board.output()[since:] or not self.running():
                    self.problem("rebooted while a client or a recording was active")
                    return
                self.next_check = check + 5 + POSTPONE
            else:
                if not self.wait("Will reboot box now!!!!!\n", since):
                    return
                status = self.board.wait_exit()
                if status != 75:
                    self.problem(f"the nightly reboot ended dvsd with status {status}")
                self.reboots += 1
                self.boot()

    def noon(self, t):
        """record.ini holds the tasks still to come, in start order."""
        self.clock(t)
        self.check_record_ini(t)

    def check_record_ini(self, t):
        expected = sorted((min(s for s in task.starts(t + 8 * DAY) if s + task.length > t), task) for task in TASKS)
        parser = configparser.ConfigParser()
        parser.read(self.board.path("/dvs/record.ini"))
        held = [(s["start_time"], s["end_time"], s["filename"], s["mark"]) for s in map(parser.__getitem__,
                                                                                          parser.sections())]
        if held != [task.fields(s) for s, task in expected]:
            self.problem(f"record.ini holds {held}")

    # ---- the run ----

    def run(self):
        started = time.monotonic()
        board_tool(self.board, "clock", "set", str(WEEK_START))
        with open(self.board.path("/dvs/record.ini"), "w") as f:
            f.write("".join(task.section(i, task.first) for i, task in enumerate(TASKS)))
        self.boot()
        board_tool(self.board, "disk", "insert", "0")
        dvs_start = dvs_files(self.board)
        events = [(t + CLIENT_MINUTE * 60, self.client_hour) for t in range(WEEK_START, self.end, HOUR)]
        events += [(t, self.noon) for t in range(WEEK_START + DAY, self.end + 1, DAY)]
        for task in TASKS:
            for s in task.starts(self.end):
                events += [(s - PREPARE, self.recording, task), (s + task.length, self.recording_end, task)]
        for t, action, *args in sorted(events, key=lambda e: e[0]):
            self.reboot_checks_until(t)
            if not self.running():
                break
            began = time.monotonic()
            action(t, *args)
            figures = f"; dvsd: {self.samples[-1]}" if action == self.client_hour else ""
            print(f"{time.strftime('%a %H:%M:%S', time.gmtime(t))} {action.__name__} "
                  f"({time.monotonic() - began:.1f} s){figures}", flush=True)
        self.finish(dvs_start, time.monotonic() - started)

    def finish(self, dvs_start, seconds):
        self.check_record_ini(self.now())
        expected = sorted(f"{task.name(s)}_000.mp4" for task in TASKS for s in task.starts(self.end))
        parts = sorted(os.path.basename(p) for p in glob.glob(self.board.path("/mnt/disk_0/record/*")))
        if parts != expected:
            self.problem(f"the disk holds {parts}, not {expected}")
        for part in parts:
            streams = [s[0] for s in probe(self.board.path(f"/mnt/disk_0/record/{part}"))]
            if streams != ["h264", "aac"]:
                self.problem(f"{part} has the streams {streams}")
        nights = self.days
        if self.reboots != nights:
            self.problem(f"{self.reboots} nightly reboots in {nights} nights")
        for boot in sorted({s.boot for s in self.samples}):
            self.check_growth(boot, [s for s in self.samples if s.boot == boot])
        dvs_end = dvs_files(self.board)
        if sorted(dvs_end) != sorted(dvs_start):
            self.problem(f"/dvs held {sorted(dvs_start)} and now {sorted(dvs_end)}")

        first, last = self.samples[0], self.samples[-1]
        print(f"\n{self.days} board days in {seconds:.0f} s of real time")
        print(f"scheduled recordings: {self.recorded} recorded, {len(expected)} due; parts on the disk: {len(parts)}")
        print(f"nightly reboots: {self.reboots} in {nights} nights, {self.postponed} postponed "
              f"(boots at {', '.join(time.strftime('%a %H:%M:%S', time.gmtime(b)) for b in self.boots)})")
        print(f"client logins: {self.logins}")
        print(f"dvsd after the first hour's client: {first}")
        print(f"dvsd after the last hour's client:  {last}")
        peak = max(self.samples, key=lambda s: s.rss_kib)
        print(f"largest RSS: {peak.rss_kib / 1024:.1f} MiB (boot {peak.boot}); most descriptors "
              f"{max(s.fds for s in self.samples)}, most threads {max(s.threads for s in self.samples)}")
        print(f"/dvs: {len(dvs_start)} files, {sum(dvs_start.values())} bytes at the start; "
              f"{len(dvs_end)} files, {sum(dvs_end.values())} bytes at the end")
        print("problems:" if self.problems else "no problems")
        for p in self.problems:
            print(f"  {p}")

    def check_growth(self, boot, samples):
        """A boot's last figures against the most of its first BASELINE hours and of the hour after
        its first recording (which sizes the encoder's buffers for the recording's picture). Listening
        sockets only count beyond the box's six ports."""
        if len(samples) <= BASELINE:
            return
        last = samples[-1]
        head = samples[:BASELINE] + [s for s in samples if s.recorded > samples[0].recorded][:1]
        names, files = collections.Counter(), collections.Counter()
        for s in head:
            names |= s.names
            files |= s.files
        files["listener"] = LISTENERS
        threads, fds = last.names - names, last.files - files
        if fds or threads or last.rss_kib - max(s.rss_kib for s in head) > RSS_GROWTH_MIB * 1024:
            self.problem(f"boot {boot} grew over its {len(samples)} hours: from {head[0]} to {last}"
                         f"{'; more threads: ' + str(dict(threads)) if threads else ''}"
                         f"{'; more descriptors: ' + str(dict(fds)) if fds else ''}")

    def close(self):
        if self.netns:
            self.netns.close()
        self.board.close()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # so that the board is closed
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--days", type=int, default=7, help="board days to run (default 7)")
    days = parser.parse_args().days
    week = Week(days)
    try:
        week.run()
    finally:
        if week.problems:
            print(week.board.output()[-4000:])
        week.close()
    return 1 if week.problems else 0


if __name__ == "__main__":
    sys.exit(main())
