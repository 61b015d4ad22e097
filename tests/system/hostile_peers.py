"""A bounded crowd of hostile peers of dvsd, run inside the board's network namespace (from
test_hostile): every part runs at once in threads of its own, with seeded random bytes, from the
namespace's own loopback addresses (127.0.1.1 and up; the good clients use 127.0.0.x) and eth0's own
address. The parts that send a fixed set once run a second time when the idle connections have gone,
since those may fill dvsd's sessions at first. Every socket waits at most a few seconds and every part
has a fixed count or time, so the crowd ends by itself. Prints what each part did as JSON.

    python3 hostile_peers.py SEED"""
import json
import os
import random
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from dvs_client import (PORT_AVDT, PORT_RTSP, PORT_WCP, WCP_HEADER_SIZE, WCP_LOGIN, login_block,  # noqa: E402
                        wcp_header, wcp_opcode)

DEVICE = "127.0.0.1"
LAN_ADDRESS = "10.77.0.2"  # eth0 of the namespace
PORTS = (PORT_WCP, PORT_RTSP, PORT_AVDT)
PORT_SEARCH = 8955
MAX_PAYLOAD = 16384 - WCP_HEADER_SIZE  # the most a request may carry behind its header
MAX_UDP = 65507
ETHERNET_UDP = 1472  # the longest datagram that one Ethernet frame carries
WAIT = 3.0  # the longest a socket operation waits
PART_LIMIT = 90.0  # seconds a part that needs a session of its own may try to get one
RETRY_AFTER = 0.2  # seconds before a connection the device dropped is made again

IDLE_CONNECTIONS = 200
IDLE_HOLD = 8.0  # seconds the idle connections stay open
FAILED_LOGINS = 1000
STORM_RATE, STORM_SECONDS = 50, 20
RTSP_REQUEST = 64 * 1024


def address(block, n):
    """Hostile source address n of `block` (1..4): 127.0.<block>.<1 + n % 250>."""
    return f"127.0.{block}.{1 + n % 250}"


def connect(src, port):
    """A connection from `src` to the device, or None when it is refused or does not come."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(WAIT)
    try:
        s.bind((src, 0))
        s.connect((DEVICE, port))
        return s
    except OSError:
        s.close()
        return None


def drain(s, seconds):
    """Reads what comes for `seconds`; the bytes, and whether the device closed the connection."""
    got, end = 0, time.monotonic() + seconds
    while select.select([s], [], [], max(0.0, end - time.monotonic()))[0]:
        try:
            chunk = s.recv(65536)
        except OSError:
            return got, True
        if not chunk:
            return got, True
        got += len(chunk)
    return got, False


def recv_exact(s, n):
    """Up to `n` bytes: fewer when the connection ends or nothing comes within the wait."""
    got, end = b"", time.monotonic() + WAIT
    while len(got) < n and select.select([s], [], [], max(0.0, end - time.monotonic()))[0]:
        try:
            chunk = s.recv(n - len(got))
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def send(s, data):
    """Sends `data`; False when the device closed the connection or did not read within the wait."""
    try:
        s.sendall(data)
        return True
    except OSError:
        return False


class Tally:
    """What the parts did, by part and outcome; shared by the threads."""

    def __init__(self):
        self._lock = threading.Lock()
        self.counts = {}

    def add(self, part, outcome, n=1):
        with self._lock:
            self.counts.setdefault(part, {}).setdefault(outcome, 0)
            self.counts[part][outcome] += n


def idle_connections(tally, rng):
    """Connections that never send, to every port, eight from an address, held a while."""
    held = []
    for n in range(IDLE_CONNECTIONS):
        s = connect(address(1, n // 8), PORTS[n % 3])
        tally.add("idle", "connected" if s else "not connected")
        if s:
            held.append(s)
    time.sleep(IDLE_HOLD)
    for s in held:
        tally.add("idle", "closed by the device" if drain(s, 0)[1] else "open at the end")
        s.close()


def wcp_exchange(tally, part, src, requests, linger=1.0):
    """Sends each request on a control connection of its own from `src`, then reads for `linger`."""
    for request in requests:
        s = connect(src, PORT_WCP)
        if not s:
            tally.add(part, "not connected")
            continue
        sent = send(s, request)
        got, closed = drain(s, linger)
        tally.add(part, "closed by the device" if closed or not sent else "answered" if got else "silent")
        s.close()


def random_header(rng, opcode, payload_len, magic=None):
    extra = {} if magic is None else {"magic": magic}
    return wcp_header(opcode, mask=rng.randrange(256), status=rng.getrandbits(32), params=rng.randbytes(128),
                      payload_len=payload_len, reserved=rng.randbytes(8), **extra)


def half_headers(tally, rng):
    """Headers cut at a random byte, then nothing more."""
    requests = [random_header(rng, WCP_LOGIN, 0)[:rng.randrange(1, WCP_HEADER_SIZE)] for _ in range(30)]
    wcp_exchange(tally, "half header", address(2, 0), requests, linger=2.0)


def wrong_magic(tally, rng):
    """Whole headers whose magic is one byte off, or random."""
    magics = [b"WCP1.1\0\0", b"wcp1.0\0\0", b"WCP1.0\0", b"\0" * 8] + [rng.randbytes(8) for _ in range(26)]
    requests = [random_header(rng, WCP_LOGIN, 0, magic.ljust(8, b"X")) for magic in magics]
    wcp_exchange(tally, "wrong magic", address(2, 1), requests)


def payload_lengths(tally, rng):
    """Payload lengths at the limit (the payload sent whole) and past it (only the header)."""
    requests = []
    for length in (MAX_PAYLOAD - 1, MAX_PAYLOAD, MAX_PAYLOAD + 1, 16384, 1 << 20, 0x7FFFFFFF, 0xFFFFFFFF):
        opcode = wcp_opcode(rng.randrange(1, 11), rng.randrange(1, 19))
        payload = rng.randbytes(length) if length <= MAX_PAYLOAD else b""
        requests.append(random_header(rng, opcode, length) + payload)
    wcp_exchange(tally, "payload length", address(2, 2), requests)


def every_opcode(tally, rng):
    """Every opcode of classes 1 to 10, commands 1 to 18 (the known ones and the gaps between), with
    random parameters and payloads, on one connection before a login and again after one. A connection
    refused while the sessions are full is made again."""
    opcodes = [wcp_opcode(c, n) for c in range(1, 11) for n in range(1, 19)]
    end = time.monotonic() + PART_LIMIT
    while time.monotonic() < end:
        s, av = connect(address(2, 3), PORT_WCP), connect(address(2, 3), PORT_AVDT)
        swept = s is not None and sweep(tally, rng, s, opcodes)
        for c in (s, av):
            if c:
                c.close()
        if swept:
            return
        tally.add("opcodes", "refused")
        time.sleep(RETRY_AFTER)


def sweep(tally, rng, s, opcodes):
    """Sends the opcodes on `s` before and after a login; False when the device closed it."""
    for phase in ("before login", "after login"):
        if phase == "after login":
            send(s, wcp_header(WCP_LOGIN, params=login_block("admin", rng.randbytes(6).hex())))
            tally.add("opcodes", "login answered" if drain(s, WAIT)[0] else "login unanswered")
        for opcode in rng.sample(opcodes, len(opcodes)):
            payload = rng.randbytes(rng.choice((0, rng.randrange(1, 2048))))
            sent = send(s, random_header(rng, opcode, len(payload)) + payload)
            got, closed = drain(s, 0.05)
            if closed or not sent:
                return False
            tally.add("opcodes", f"answered {phase}" if got else f"sent {phase}")
    return True


def failed_logins(tally, rng):
    """Logins with wrong passwords from one address until FAILED_LOGINS are answered, each waiting for
    its answer; a connection the device drops or refuses is made again."""
    s, answered, end = None, 0, time.monotonic() + PART_LIMIT
    while answered < FAILED_LOGINS and time.monotonic() < end:
        s = s or connect(address(3, 0), PORT_WCP)
        if s is None:
            tally.add("failed logins", "not connected")
            time.sleep(RETRY_AFTER)
            continue
        send(s, wcp_header(WCP_LOGIN, params=login_block("admin", f"wrong{answered}")))
        got = recv_exact(s, WCP_HEADER_SIZE)
        if len(got) == WCP_HEADER_SIZE:
            answered += 1
            tally.add("failed logins", f"status {struct.unpack_from('<I', got, 21)[0]}")
        else:
            tally.add("failed logins", "unanswered")
            s.close()
            s = None
            time.sleep(RETRY_AFTER)
    if s:
        s.close()


def long_rtsp(tally, rng):
    """RTSP requests of 64 KiB: a long header line, a long URL, and random bytes."""
    def fill(head, tail, byte):
        return head + byte * (RTSP_REQUEST - len(head) - len(tail)) + tail

    requests = [fill(b"DESCRIBE rtsp://10.77.0.2/h264.mp4 RTSP/1.0\r\nX-Fill: ", b"\r\nCSeq: 1\r\n\r\n", b"a"),
                fill(b"OPTIONS rtsp://10.77.0.2/", b" RTSP/1.0\r\nCSeq: 1\r\n\r\n", b"b"),
                rng.randbytes(RTSP_REQUEST)]
    for n in range(12):
        s = connect(address(3, 1 + n), PORT_RTSP)
        if not s:
            tally.add("rtsp 64 KiB", "not connected")
            continue
        sent = send(s, requests[n % len(requests)])
        closed = drain(s, 1.0)[1]
        tally.add("rtsp 64 KiB", "closed by the device" if closed or not sent else "open")
        s.close()


def answers(tally, socks, seconds):
    """Counts the search answers that come within `seconds`."""
    while ready := select.select(socks, [], [], seconds)[0]:
        for s in ready:
            s.recv(65536)
            tally.add("search", "answered")


def search_datagrams(tally, rng):
    """Search datagrams of every length up to an Ethernet frame's, and longer ones up to the largest,
    from eth0's subnet (answered when they ask) and from loopback (never answered). The longest go
    first: the device rests a second after each datagram too short to read."""
    lan = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    lan.bind((LAN_ADDRESS, 0))
    loop = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    loop.bind((address(4, 0), 0))
    for length in [MAX_UDP, 32768, 8192, 4096, *range(ETHERNET_UDP, -1, -1)]:
        data = bytes([rng.randrange(3)]) + rng.randbytes(length - 1) if length else b""
        for s, target in ((lan, LAN_ADDRESS), (loop, DEVICE)):
            try:
                s.sendto(data, (target, PORT_SEARCH))
                tally.add("search", "sent")
            except OSError:
                tally.add("search", "not sent")
        answers(tally, [lan, loop], 0)
    answers(tally, [lan, loop], WAIT)
    lan.close()
    loop.close()


def reconnect_storm(tally, rng):
    """STORM_RATE connections a second for STORM_SECONDS, to every port in turn, each closed at once
    or after a random byte or a cut header."""
    start = time.monotonic()
    for n in range(STORM_RATE * STORM_SECONDS):
        time.sleep(max(0.0, start + n / STORM_RATE - time.monotonic()))
        s = connect(address(4, 1 + n), PORTS[n % 3])
        if not s:
            tally.add("storm", "not connected")
            continue
        tally.add("storm", "connected")
        what = rng.randrange(3)
        if what == 1:
            send(s, rng.randbytes(1))
        elif what == 2:
            send(s, random_header(rng, WCP_LOGIN, 0)[:rng.randrange(1, WCP_HEADER_SIZE)])
        s.close()


def once_the_idle_ones_left(part):
    """`part` again once the idle connections are closed: at the start they may fill the sessions."""
    def run(tally, rng):
        time.sleep(IDLE_HOLD + 1)
        part(tally, rng)

    run.__name__ = f"{part.__name__}_again"
    return run


ONE_SHOT = (half_headers, wrong_magic, payload_lengths, long_rtsp)
PARTS = (idle_connections, *ONE_SHOT, *map(once_the_idle_ones_left, ONE_SHOT), every_opcode, failed_logins,
         search_datagrams, reconnect_storm)


def main():
    seed = int(sys.argv[1])
    tally = Tally()
    failed = []

    def run(part):
        try:
            part(tally, random.Random(f"{seed}-{part.__name__}"))
        except Exception as e:  # the crowd's own fault: the test must not pass on a part that did not run
            failed.append(f"{part.__name__}: {e!r}")

    threads = [threading.Thread(target=run, args=(part,)) for part in PARTS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps(tally.counts, sort_keys=True))
    sys.exit("\n".join(failed) if failed else 0)


if __name__ == "__main__":
    main()
