"""TV channels on dvsd for a logged-in PC client on the CV source (tuner 0): a cable scan of the default
country with its notices and the table it leaves, no change of country while it runs and the tuner back on
its channel after it, sweeps, a stopped sweep, a sweep beyond the band refused, a scan killed half way that
leaves the table before it, tuning by frequency, a change of country with its module reloads and a scan of
the new country's plan, the last channel tuned again at the next start, and a stored country that is no
country."""
import os
import re
import signal
import struct
import sys
import time
import unittest

from board import SOURCE, Board, board_tool, start_serving

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import admin_client, parse_wcp_header, wcp_opcode  # noqa: E402

SET_CHAN, START_SCAN, STOP_SCAN, GET_TABLE, SET_COUNTRY = (wcp_opcode(2, n) for n in (1, 2, 3, 4, 5))
TABLE_NAME = b"CableTV Table".ljust(32, b"\0")


def scan_params(kind, country, table=b"\0", start=0, end=0):
    p = bytearray(128)
    p[4] = ord(kind)
    struct.pack_into("<I", p, 8, country)
    p[12] = ord(table)
    struct.pack_into("<II", p, 16, start, end)
    return bytes(p)


def table_bytes(records):
    out = struct.pack("<I", len(records)) + TABLE_NAME
    for channel, freq in records:
        out += struct.pack("<II", channel, freq) + f"CHN{channel}".encode().ljust(32, b"\0")
    return out


def read_text(path):
    """The file's text, "" when it does not exist."""
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def tuner_state(board):
    """{tuner: (freq, lock)} and the country from `dvs-board tuner`."""
    out = board_tool(board, "tuner")
    tuners = {int(t): (int(f), int(lock)) for t, f, lock in re.findall(r"tuner (\d) freq (\d+) lock (\d)", out)}
    return int(re.search(r"country (-?\d+)", out).group(1)), tuners


class TvChannels(unittest.TestCase):
    def setUp(self):
        self.board = start_serving(self)
        self.login()

    def login(self):
        self.client = admin_client(self, self.board)
        self.ctl = self.client.ctl

    def ask(self, opcode, params=b""):
        self.ctl.request(opcode, params=params.ljust(128, b"\0"))
        return self.answer()

    def answer(self, timeout=60):
        data = self.ctl.recv_header(timeout)
        h = parse_wcp_header(data)
        payload = self.ctl.recv_exact(h.payload_len, timeout) if h.payload_len else b""
        return h, payload

    def scan(self, params, while_running=None):
        """Starts a scan and reads its notices up to the finished one: (found, progress, others), where
        found lists (channel, frequency) and others the answers to requests sent meanwhile."""
        h, _ = self.ask(START_SCAN, params)
        self.assertEqual((h.status, struct.unpack_from("<I", h.params, 24)[0]), (203, 1), self.board.output()[-2000:])
        found, progress, others = [], 0, []
        if while_running:
            while_running()
        while True:
            h, _ = self.answer()
            event = struct.unpack_from("<I", h.params, 24)[0]
            if h.opcode != START_SCAN or h.status != 203:
                others.append(h)
            elif event == 2:
                found.append(struct.unpack_from("<II", h.params, 28))
            elif event == 3:
                progress += 1
            elif event == 4:
                return found, progress, others
            else:
                others.append(h)

    def table_file(self):
        with open(self.board.path("/dvs/TVChNo_table"), "rb") as f:
            return f.read()

    def test_cable_scan_of_the_default_country_and_the_table_it_leaves(self):
        h, _ = self.ask(SET_CHAN, struct.pack("<I", 2804) + bytes(24) + struct.pack("<I", 7))
        self.assertEqual(h.status, 203)
        second = scan_params("C", 39, b"C")

        def meanwhile():
            self.ctl.request(START_SCAN, params=second)
            self.ctl.request(SET_COUNTRY, params=struct.pack("<I", 2).ljust(128, b"\0"))

        found, progress, others = self.scan(second, meanwhile)
        self.assertEqual(found, [(2, 884), (4, 1076), (7, 2804), (23, 3476)])
        self.assertEqual(progress, 122)
        # The second start, sent while the scan ran, was refused with event 5, and so was the change of
        # country, which would have mixed two countries' plans in one table.
        self.assertEqual([(h.opcode, h.status, struct.unpack_from("<I", h.params, 24)[0]) for h in others],
                         [(START_SCAN, 204, 5), (SET_COUNTRY, 204, 0)])
        self.assertEqual(tuner_state(self.board), (39, {0: (2804, 1), 1: tuner_state(self.board)[1][1]}))
        expected = table_bytes(found)
        self.assertEqual(len(expected), 196)
        self.assertEqual(self.table_file(), expected)
        h, payload = self.ask(GET_TABLE)
        self.assertEqual((h.status, h.payload_len, payload), (203, 196, expected))

    def test_sweeps_and_a_stopped_sweep(self):
        # A range whose steps would wrap past the top of an unsigned frequency, and ranges beyond the band.
        for start, end in ((0xFFFFFFF0, 0xFFFFFFFF), (100, 3600), (2700, 20000)):
            h, _ = self.ask(START_SCAN, scan_params("F", 39, start=start, end=end))
            self.assertEqual((h.status, struct.unpack_from("<I", h.params, 24)[0]), (204, 5), (start, end))
        found, progress, _ = self.scan(scan_params("F", 39, start=2700, end=3600))
        self.assertEqual([n for n, _ in found], [1, 2])
        for (_, freq), carrier in zip(found, (2804, 3476)):
            self.assertLessEqual(abs(freq - carrier), 4)
        self.assertGreater(progress, 0)

        # The whole band, stopped after a while: finished, with what was found so far.
        def stop_later():
            time.sleep(2)
            self.ctl.request(STOP_SCAN, params=bytes(128))

        found, _, others = self.scan(scan_params("F", 39), stop_later)
        data = self.table_file()
        self.assertEqual(struct.unpack_from("<I", data)[0], len(found))
        self.assertEqual(data, table_bytes(found))
        # The stop's answer may come before or after the finished notice.
        if not others:
            others.append(self.answer()[0])
        self.assertEqual([(h.opcode, h.status) for h in others], [(STOP_SCAN, 203)])

    def test_a_scan_killed_half_way_leaves_the_table_before_it(self):
        found, _, _ = self.scan(scan_params("F", 39, start=2780, end=2830))
        self.assertEqual(len(found), 1)
        first = table_bytes(found)
        self.assertEqual(self.table_file(), first)
        h, _ = self.ask(START_SCAN, scan_params("C", 39, b"C"))
        self.assertEqual(h.status, 203)
        while struct.unpack_from("<I", self.answer()[0].params, 24)[0] != 2:
            pass
        os.kill(self.board.proc.pid, signal.SIGKILL)
        self.board.proc.wait()
        self.assertEqual(self.table_file(), first)
        self.client.close()
        since = len(self.board.output())
        self.board.start()
        self.assertTrue(self.board.wait_for("RTSP LISTEN ON PORT 574\n", since=since), self.board.output()[-3000:])
        self.login()
        h, payload = self.ask(GET_TABLE)
        self.assertEqual((h.status, payload), (203, first))

    def test_tuning_by_frequency_and_a_change_of_country(self):
        h, _ = self.ask(SET_CHAN, struct.pack("<I", 2804) + bytes(24) + struct.pack("<I", 7))
        self.assertEqual(h.status, 203)
        self.assertEqual(tuner_state(self.board)[1][0], (2804, 1))

        commands = self.board.path("/run/commands.log")
        before = read_text(commands)
        h, _ = self.ask(SET_COUNTRY, struct.pack("<I", 45))
        self.assertEqual(h.status, 204)
        self.assertEqual(read_text(commands), before)

        h, _ = self.ask(SET_COUNTRY, struct.pack("<I", 2))
        self.assertEqual(h.status, 203, self.board.output()[-3000:])
        self.assertEqual(struct.unpack_from("<I", h.params, 4)[0], 1)
        ran = [line.split("\t")[0] for line in read_text(commands)[len(before):].splitlines()]
        self.assertEqual([c for c in ran if "mod " in c],
                         ["/sbin/rmmod avchip.ko", "/sbin/rmmod tuner.ko", "/sbin/insmod /driver/tuner.ko gCountry=2",
                          "/sbin/insmod /driver/avchip.ko"])
        self.assertEqual(tuner_state(self.board)[0], 2)
        self.assertRegex(read_text(self.board.path("/dvs/config_chn.ini")), r"(?m)^country *= *2$")

        found, progress, _ = self.scan(scan_params("C", 2, b"C"))
        self.assertEqual(found, [(3, 883), (8, 3139), (25, 8051), (75, 2131)])
        self.assertEqual(progress, 112 - 4)

        # At the next start both tuners go to the last channel, 8, of the table the scan left.
        with open(self.board.path("/dvs/lastChn"), "w") as f:
            f.write("8")
        self.client.close()
        self.board.proc.kill()
        self.board.proc.wait()
        self.board.start()
        end = time.monotonic() + 60
        while self.board.output().count("RTSP LISTEN ON PORT 574\n") < 2 and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(self.board.output().count("RTSP LISTEN ON PORT 574\n"), 2, self.board.output()[-3000:])
        country, tuners = tuner_state(self.board)
        self.assertEqual((country, tuners[0], tuners[1]), (2, (3139, 1), (3139, 1)))


class StoredCountry(unittest.TestCase):
    def test_a_stored_country_that_is_no_country_is_the_default(self):
        board = Board()
        self.addCleanup(board.close)
        board.set_config("country", 99)
        board.start()
        self.assertTrue(board.wait_for("RTSP LISTEN ON PORT 574\n"), board.output())
        self.assertIn(">Error    : Stored TV country is not 0..44, taking 39\n", board.output())
        self.assertEqual(tuner_state(board)[0], 39)


if __name__ == "__main__":
    unittest.main()
