"""The infrared commands of a logged-in client on dvsd: an empty table set uploaded, a table added
when learning starts, the tables read and put back unchanged, keys of the external receiver's remote
learned from the receiver and sent on the transmitter as LIRC reads them, the refusals of a key
without a table, of an upload of no length and of a table past what the form carries, and an upload
that drips ended by its deadline while another client is served."""
import os
import shutil
import struct
import subprocess
import tempfile
import sys
import threading
import time
import unittest

from board import SOURCE, board_tool, press_key, start_serving

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import admin_client, ir_key_params, ir_length_params, parse_wcp_header, wcp_opcode  # noqa: E402

LEARN_START, LEARN_STOP, LEARN_KEY, SEND_KEY = (wcp_opcode(3, n) for n in (1, 2, 3, 4))
GET_TABLES, PUT_TABLES = wcp_opcode(3, 5), wcp_opcode(3, 6)
LIRC = os.path.join(SOURCE, "tests/system/lirc")
SLOT = 512  # a key slot of /dvs/ir_stream: the key number, then the runs up to a 0 word


class InfraredCommands(unittest.TestCase):
    def setUp(self):
        self.board = start_serving(self)
        self.client = admin_client(self, self.board)
        self.ctl = self.client.ctl

    def ask(self, opcode, params=b""):
        self.ctl.request(opcode, params=params.ljust(128, b"\0"))
        return parse_wcp_header(self.ctl.recv_header())

    def table_file(self):
        with open(self.board.path("/dvs/ir_stream"), "rb") as f:
            return f.read()

    def put(self, form):
        self.assertEqual(self.ask(PUT_TABLES, ir_length_params(len(form))).status, 203)
        self.ctl.send(form)
        # Commands run one after another: the next answer comes once the upload is stored.
        self.assertEqual(self.ask(LEARN_STOP).status, 203)

    def test_tables_are_uploaded_learned_into_read_and_put_back(self):
        self.put(b"\x0a\x00")
        self.assertEqual(self.table_file(), bytes(512))
        self.assertEqual(self.ask(LEARN_START, ir_key_params(0, "stb-1")).status, 203)
        self.assertEqual(self.ask(LEARN_STOP).status, 203)
        before = self.table_file()
        self.assertEqual(len(before), 512 + 22016)

        header = self.ask(GET_TABLES)
        self.assertEqual(header.status, 203)
        form = self.ctl.recv_exact(header.payload_len)
        self.assertEqual(form, b"\x0a\x01\x05stb-1\x00")
        self.assertEqual(struct.unpack_from("<I", header.params, 68)[0], len(form))
        self.put(form)
        self.assertEqual(self.table_file(), before)

    def learn(self, key, foreign_key):
        """Teaches `key` of table "stb-1" by pressing `foreign_key` once the command is waiting; a press
        that comes before the command is armed is dropped, so it is pressed again until the answer."""
        answer = []
        waiter = threading.Thread(target=lambda: answer.append(self.ask(LEARN_KEY, ir_key_params(key, "stb-1"))))
        waiter.start()
        self.assertTrue(self.board.wait_for(f"KEY: {key}\n"), self.board.output())
        for _ in range(5):
            board_tool(self.board, "foreign-key", foreign_key)
            waiter.join(3)
            if not waiter.is_alive():
                break
        waiter.join(20)
        self.assertEqual(answer[0].status, 203, self.board.output())

    def slot_runs(self, key):
        table = self.table_file()
        slot = table[512 + 512 + SLOT * (key - 1):][:SLOT]
        words = struct.unpack("<128I", slot)
        self.assertEqual(words[0], key)
        return list(words[1:words.index(0, 1)])

    @unittest.skipUnless(shutil.which("irsimreceive"), "LIRC's irsimreceive is not installed")
    def test_a_learned_key_is_sent_as_learned_and_lirc_reads_it(self):
        self.put(b"\x0a\x00")
        self.assertEqual(self.ask(LEARN_START, ir_key_params(0, "stb-1")).status, 203)
        for key, name in ((22, "POWER"), (27, "1"), (36, "0"), (31, "5")):
            self.learn(key, name)
        self.assertEqual(self.ask(LEARN_STOP).status, 203)
        runs = self.slot_runs(22)
        self.assertGreater(len(runs), 60)

        self.assertEqual(self.ask(SEND_KEY, ir_key_params(22, "stb-1")).status, 203)
        sent = board_tool(self.board, "ir-sent").splitlines()
        number, _, key, units, listed = sent[-1].split(" ")
        self.assertEqual((key, units), ("stb:POWER", "units"))
        self.assertEqual([int(u) for u in listed.split(",")], runs)
        mode2 = board_tool(self.board, "ir-sent", "--mode2", number)
        # irsimreceive leaves a file of its own in its working folder.
        with tempfile.TemporaryDirectory(prefix="dvs-lirc-") as scratch:
            decoded = subprocess.run(["irsimreceive", os.path.join(LIRC, "stb.lircd.conf"), "/dev/stdin"],
                                     input=mode2, capture_output=True, text=True, timeout=60, cwd=scratch)
        self.assertRegex(decoded.stdout, r"(?m)^\S+ 00 KEY_POWER stb$", mode2)

    def test_a_key_without_a_table_and_an_upload_of_no_length_are_refused(self):
        before = self.table_file()
        self.assertEqual(self.ask(SEND_KEY, ir_key_params(22, "nope")).status, 204)
        self.assertEqual(self.ask(PUT_TABLES, ir_length_params(0)).status, 204)
        self.assertEqual(self.ask(PUT_TABLES, ir_length_params(102401)).status, 204)
        self.assertEqual(self.table_file(), before)

    def test_remote_keys_pressed_while_a_client_sends_infrared_are_all_decoded(self):
        self.put(b"\x0a\x00")
        self.assertEqual(self.ask(LEARN_START, ir_key_params(0, "stb-1")).status, 203)
        self.learn(22, "POWER")
        self.assertEqual(self.ask(LEARN_STOP).status, 203)
        sending = threading.Event()
        sending.set()
        sends = []

        def send_in_a_loop():
            while sending.is_set():
                sends.append(self.ask(SEND_KEY, ir_key_params(22, "stb-1")).status)
        sender = threading.Thread(target=send_in_a_loop)
        sender.start()
        try:
            info = "Raw IR Code: 0xf30ced00\n"  # the box remote's INFO
            for _ in range(10):
                # The key is read before its line is printed: wait for this press's own line.
                mark = len(self.board.output())
                press_key(self.board, "INFO")
                self.assertTrue(self.board.wait_for(info, 30, since=mark), self.board.output()[-3000:])
            self.assertEqual(self.board.output().count(info), 10)
        finally:
            sending.clear()
            sender.join(30)
        self.assertGreater(len(sends), 10)
        self.assertEqual(set(sends), {203})

    def test_the_256th_table_is_refused_and_every_table_still_reads_back(self):
        form = bytes([0x0A, 255]) + b"".join(bytes([len(n), *n.encode(), 0]) for n in (f"t{i}" for i in range(255)))
        self.put(form)
        before = self.table_file()
        self.assertEqual(len(before), 512 + 255 * 22016)
        self.assertEqual(self.ask(LEARN_START, ir_key_params(0, "one-more")).status, 204)
        self.assertEqual(self.ask(LEARN_STOP).status, 203)
        self.assertEqual(self.ask(LEARN_START, ir_key_params(0, "t254")).status, 203)
        self.assertEqual(self.ask(LEARN_STOP).status, 203)
        self.assertEqual(self.table_file(), before)
        header = self.ask(GET_TABLES)
        self.assertEqual(header.status, 203, self.board.output()[-2000:])
        self.assertEqual(self.ctl.recv_exact(header.payload_len), form)

    def test_an_upload_that_drips_ends_by_its_deadline_and_holds_nobody_longer(self):
        # 2,000 bytes get 5 s and 2,000 / 16,384 s; one byte a second would take over half an hour.
        self.put(b"\x0a\x00")
        before = self.table_file()
        other = admin_client(self, self.board, 1)
        self.assertEqual(self.ask(PUT_TABLES, ir_length_params(2000)).status, 203)
        answered = threading.Event()

        def drip():
            for _ in range(120):
                if answered.wait(1):
                    return
                try:
                    self.ctl.send(b"\x0a")
                except OSError:
                    return

        dripping = threading.Thread(target=drip)
        dripping.start()
        self.addCleanup(dripping.join)
        self.addCleanup(answered.set)
        started = time.monotonic()
        other.ctl.request(LEARN_STOP, params=bytes(128))
        header = parse_wcp_header(other.ctl.recv_header(timeout=120))
        waited = time.monotonic() - started
        answered.set()
        self.assertEqual((header.opcode, header.status), (LEARN_STOP, 203))
        # The bound is the deadline; the rest is room for a loaded machine.
        self.assertLess(waited, 60, self.board.output()[-2000:])
        self.assertTrue(self.board.wait_for("IR table upload of 2000 bytes too slow"), self.board.output()[-2000:])
        self.assertEqual(self.table_file(), before)


if __name__ == "__main__":
    unittest.main()
