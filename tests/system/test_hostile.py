"""Hostile peers beside good clients: while a PC and a phone client stream live, a bounded crowd of
hostile peers in dvsd's namespace (hostile_peers.py: idle connections, cut and damaged headers,
payload lengths at and past the limit, every opcode with random bytes, a thousand failed logins, RTSP
requests of 64 KiB, search datagrams of every length, a reconnect storm) does its worst until it ends
by itself, and then a second crowd with other random bytes. The good clients' streams go on without a
gap and decode; after each crowd dvsd comes back to the descriptors, threads and sessions it held
before, and the second crowd leaves its memory where the first left it.

A gap is measured on the stream's own frame times, not on the wall clock: on a loaded machine (or
under the sanitizers) the test's reading thread may itself be held up for seconds, which says nothing
of dvsd, whereas frames that dvsd dropped or never sent leave a hole in the frame times.

Memory is the resident size. The allocator keeps what a full session table once took, so the first
crowd brings dvsd to that mark and a leak shows as growth over the second. The address sanitizer
keeps freed memory in a quarantine of up to 256 MB, which would show as growth too: its quarantine is
kept to 1 MB for this dvsd (no effect on a build without it)."""
import json
import os
import sys
import threading
import time
import unittest

from board import run_in_board, start_serving
from hostile_peers import FAILED_LOGINS
from test_live import probe_and_decode

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from dvs_client import CLIENT_PC, CLIENT_PHONE, GET_USER_INFO, HEARTBEAT_EVERY, MediaClient, Netns, admin_password  # noqa: E402

HOSTILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile_peers.py")
SEED = 28
LONGEST_GAP_MS = 2000
RSS_GROWTH_LIMIT_KB = 5 * 1024
SETTLE_S = 120
LAN_PORTS = {554, 564, 574, 8955}  # RTSP, control, AV, search


def asan_options():
    options = [os.environ["ASAN_OPTIONS"]] if os.environ.get("ASAN_OPTIONS") else []
    return ":".join(options + ["quarantine_size_mb=1", "thread_local_quarantine_size_kb=64"])


def internet_side(name):
    """Whether a descriptor is a socket of the internet side (registration, port tests, UPnP, the
    internet listeners on drawn ports), which opens and closes them on its own schedule: every socket
    on a port other than the LAN's."""
    return name.startswith(("tcp ", "udp ")) and int(name.split()[1].split(":")[1]) not in LAN_PORTS


def sockets(pid):
    """The inode of each TCP and UDP socket in dvsd's namespace -> "tcp local remote state"."""
    found = {}
    for kind in ("tcp", "udp"):
        with open(f"/proc/{pid}/net/{kind}") as f:
            for row in list(f)[1:]:
                cols = row.split()
                found[cols[9]] = f"{kind} {endpoint(cols[1])} {endpoint(cols[2])} {cols[3]}"
    return found


def endpoint(text):
    address, port = text.split(":")
    return ".".join(str(int(address[i:i + 2], 16)) for i in (6, 4, 2, 0)) + f":{int(port, 16)}"


def target(link, known):
    """What a descriptor link names (a socket by its ends), or "" when it was closed meanwhile."""
    try:
        name = os.readlink(link)
    except FileNotFoundError:
        return ""
    return known.get(name[len("socket:["):-1], name) if name.startswith("socket:[") else name


class Resources:
    """What dvsd holds: open descriptors, threads, client sessions (by its log lines) and resident memory."""

    def __init__(self, board):
        pid = board.proc.pid
        known = sockets(pid)
        self.fds = {fd: target(f"/proc/{pid}/fd/{fd}", known) for fd in os.listdir(f"/proc/{pid}/fd")}
        self.threads = len(os.listdir(f"/proc/{pid}/task"))
        out = board.output()
        # Every session made logs "... SESSION ONLINE ..."; every session closed "CLOSE RTSP SESSION".
        self.sessions = out.count("SESSION ONLINE") - out.count("CLOSE RTSP SESSION\n")
        with open(f"/proc/{pid}/status") as f:
            self.rss_kb = int(next(line.split()[1] for line in f if line.startswith("VmRSS:")))

    def held(self):
        return len([name for name in self.fds.values() if not internet_side(name)]), self.threads, self.sessions

    def __repr__(self):
        return f"descriptors {self.fds}, threads {self.threads}, sessions {self.sessions}, rss {self.rss_kb} kB"


class GoodClient:
    """A logged-in client whose AV connection a thread reads until the test ends, and which sends a
    heartbeat on its control connection meanwhile."""

    def __init__(self, test, client):
        self.client = client
        self.received = 0
        self.data = b""
        self._stop = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        test.addCleanup(self.stop)

    def _read(self):
        last_beat = time.monotonic()

        def done(data):
            nonlocal last_beat
            self.received = len(data)
            if time.monotonic() - last_beat > HEARTBEAT_EVERY:
                self.client.ctl.request(GET_USER_INFO)
                last_beat = time.monotonic()
            return self._stop.is_set()

        self.data = self.client.read_av(done)

    def stop(self):
        """Ends the reading; (records, h264, aac) of everything received."""
        self._stop.set()
        self._reader.join(30)
        return self.client.parse(self.data)


def wait_until(condition, timeout):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.5)
    return True


class CrowdCase(unittest.TestCase):
    """A board serving clients, with the helpers of the hostile tests."""

    def setUp(self):
        # The desktop takes the keys, for the recording; the TV stays off until it is powered on.
        self.board = start_serving(self, env={"ASAN_OPTIONS": asan_options()},
                                   config=(("firstconf", 1), ("def_language", 1)))
        self.netns = Netns(self.board.proc.pid)
        self.addCleanup(self.netns.close)

    def log_in(self, n, **login):
        client = MediaClient(self.netns, n, "admin", admin_password(self.board), **login)
        self.addCleanup(client.close)
        self.assertEqual(client.login().status, 200, self.board.output()[-3000:])
        return GoodClient(self, client)

    def assert_receives(self, good, more, what):
        start = good.received
        self.assertTrue(wait_until(lambda: good.received > start + more, 60),
                        f"{what}: {good.received - start} bytes\n{self.board.output()[-3000:]}")

    def assert_served(self, good, name, video_times):
        records, video, audio = good.stop()
        times = video_times(records)
        self.assertGreater(len(times), 100, name)
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(all(0 <= gap <= LONGEST_GAP_MS for gap in gaps),
                        f"{name}: frame times go back or jump by {min(gaps)} .. {max(gaps)} ms")
        directory = os.path.dirname(self.board.root)
        for kind, data, codec in (("h264", video, "h264"), ("aac", audio, "aac")):
            path = os.path.join(directory, f"{os.path.basename(self.board.root)}-{name}.{kind}")
            with open(path, "wb") as f:
                f.write(data)
            self.addCleanup(os.remove, path)
            probe_and_decode(self, path, codec)

    def run_crowd(self, seed, login_status=205):
        """Lets a crowd loose and waits for it to end; what its parts did. Every failed login is to be
        answered with `login_status`."""
        crowd = run_in_board(self.board, sys.executable, HOSTILE, str(seed), timeout=600)
        self.assertEqual(crowd.returncode, 0, crowd.stderr)
        done = json.loads(crowd.stdout)
        self.assertIsNone(self.board.proc.poll(), self.board.output()[-3000:])
        # The crowd reached dvsd: the parts that wait for answers got them.
        self.assertEqual(done["failed logins"].get(f"status {login_status}"), FAILED_LOGINS, done)
        self.assertGreater(done["opcodes"].get("answered after login", 0), 0, done)
        self.assertGreater(done["search"].get("answered", 0), 0, done)
        self.assertGreater(done["storm"].get("connected", 0), 500, done)
        return done

    def assert_settles(self, before, done):
        """dvsd comes back to the descriptors, threads and sessions it held `before`; what it holds."""
        now = []
        settled = wait_until(lambda: now.append(Resources(self.board)) or now[-1].held() == before.held(), SETTLE_S)
        self.assertTrue(settled, f"before: {before}\nafter: {now[-1]}\ncrowd: {done}")
        return now[-1]

    def assert_no_sanitizer_report(self):
        for crash in ("AddressSanitizer", "runtime error:"):
            self.assertNotIn(crash, self.board.output())


class HostileClients(CrowdCase):
    def test_good_clients_are_served_through_a_hostile_crowd_and_dvsd_gives_back_what_it_took(self):
        pc = self.log_in(0, client_type=CLIENT_PC, source=0, size_code=1)
        phone = self.log_in(1, client_type=CLIENT_PHONE, source=3, size_code=0)
        goods = ((pc, "pc"), (phone, "phone"))
        # Both streams flow before the count: their buffers are taken.
        for good, name in goods:
            self.assert_receives(good, 100_000, f"{name} before the crowd")
        before = Resources(self.board)
        # Every login is refused as full while the two good users are logged in. The first crowd also
        # takes the session table to its cap once: the allocator keeps what that took (about 4 MB), so
        # memory is compared from its end to the end of a second crowd.
        warm = self.assert_settles(before, self.run_crowd(SEED))
        after = self.assert_settles(before, self.run_crowd(SEED + 1))
        self.assertLess(after.rss_kb - warm.rss_kb, RSS_GROWTH_LIMIT_KB, f"before: {before}\nafter the first "
                        f"crowd: {warm}\nafter the second: {after}")

        for good, name in goods:
            self.assert_receives(good, 100_000, f"{name} after the crowds")
        self.assert_served(pc, "pc", pc_video_times)
        self.assert_served(phone, "phone", lambda packets: [p["ms"] for p in packets if p["code"] == 210])
        self.assert_no_sanitizer_report()


def pc_video_times(records):
    return [r["ms"] for r in records if r["type"] == 15]


if __name__ == "__main__":
    unittest.main()
