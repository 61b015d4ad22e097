"""Device search on UDP 8955, driven by datagrams from inside the board's network namespace.

The answer is checked byte for byte against the answer table: '<' at 0, the base ID and its NUL at 1,
"%d*%d" of the LAN control and AV ports at 8, the MAC text at 24, the IPv4 text at 42, the LAN RTSP
port at 58 and the HTTP port at 62 (32-bit little-endian), every other byte zero."""
import json
import struct
import sys
import unittest

from board import run_in_board, start_serving

# Runs inside the namespace: sends each datagram from its source, then reads until the last one's
# `expected` answers have come. The last datagram is always answered and the device answers in order,
# so an answer owed to an earlier datagram would have come before it.
_EXCHANGE = r"""
import json, select, socket, sys, time
plan = json.loads(sys.argv[1])
socks = {}
for src, _ in plan:
    if src not in socks:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((src, 40000))
        socks[src] = s
for src, hexdata in plan:
    socks[src].sendto(bytes.fromhex(hexdata), ("10.77.0.2", 8955))
got, end = [], time.monotonic() + 60
while len(got) < int(sys.argv[2]) and time.monotonic() < end:
    for s in select.select(list(socks.values()), [], [], 1)[0]:
        data, peer = s.recvfrom(65536)
        got.append([s.getsockname()[0], data.hex()])
import fcntl, struct
hw = fcntl.ioctl(socks[plan[0][0]].fileno(), 0x8927, struct.pack("256s", b"eth0"))[18:24]  # SIOCGIFHWADDR
mac = ":".join("%02X" % b for b in hw)
print(json.dumps({"answers": got, "mac": mac}))
"""


def base_id(board):
    with open(board.path("/dvs/SN"), "rb") as f:
        sn = f.read(18)
    return bytes(sn[i] ^ sn[12 + i] for i in range(6))


def request(kind, ident=b"", size=16):
    return (bytes([kind]) + ident).ljust(size, b"\0")[:size]


class DeviceSearch(unittest.TestCase):
    def setUp(self):
        self.board = start_serving(self)

    def exchange(self, plan, expected):
        out = run_in_board(self.board, sys.executable, "-c", _EXCHANGE,
                           json.dumps([[src, data.hex()] for src, data in plan]), str(expected))
        self.assertEqual(out.returncode, 0, out.stderr)
        result = json.loads(out.stdout)
        return [(src, bytes.fromhex(data)) for src, data in result["answers"]], result["mac"]

    def test_answers_kind_one_and_its_own_id_from_the_lan_and_nothing_else(self):
        ident = base_id(self.board)
        lan, outside = "10.77.0.1", "127.0.0.2"
        plan = [
            (lan, request(0, b"zzzzzz")),                     # another device's ID
            (lan, request(1, size=15)),                       # too short
            (lan, request(2, ident)),                         # unknown kind
            (lan, request(0, b"zzzzzz", size=65000)),         # long: judged by its first 16 bytes
            (outside, request(1)),                            # not from eth0's subnet
            (lan, request(0, ident, size=20)),
            (lan, request(1)),
        ]
        answers, mac = self.exchange(plan, expected=2)
        expected = (b"<" + ident + b"\0" + b"564*574".ljust(16, b"\0") + mac.encode().ljust(18, b"\0")
                    + b"10.77.0.2".ljust(16, b"\0") + struct.pack("<II", 554, 80))
        self.assertEqual(len(expected), 66)
        self.assertEqual(answers, [(lan, expected), (lan, expected)], self.board.output())
        # The lines came before the answers; the output may reach the test a moment later.
        for line in (">Info     : RECEIVE INVALID MESSAGE!\n", ">Error    : Intranet listen receive error\n",
                     f">Info     : Get SN: {ident.decode()}\n"):
            self.assertTrue(self.board.wait_for(line), line)

    def test_short_datagrams_do_not_hold_up_the_next_search(self):
        # A resting thread would answer the last one 20 s later; it is to be answered at once, so 10 s
        # leaves a loaded machine plenty of room without waiting as long as the rest would have.
        plan = [("10.77.0.1", request(1, size=15))] * 20 + [("10.77.0.1", request(1))]
        out = run_in_board(self.board, sys.executable, "-c", _TIMED, json.dumps([data.hex() for _, data in plan]))
        self.assertEqual(out.returncode, 0, out.stderr)
        answered_after = float(out.stdout)
        self.assertLess(answered_after, 10, self.board.output()[-3000:])


# Runs inside the namespace: sends the datagrams from 10.77.0.1 and prints the seconds until the
# first answer (60 when none came).
_TIMED = r"""
import json, select, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.77.0.1", 40001))
start = time.monotonic()
for hexdata in json.loads(sys.argv[1]):
    s.sendto(bytes.fromhex(hexdata), ("10.77.0.2", 8955))
answered = select.select([s], [], [], 60)[0]
print(time.monotonic() - start if answered else 60)
"""


if __name__ == "__main__":
    unittest.main()
