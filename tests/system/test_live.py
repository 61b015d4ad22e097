"""Logins over WCP and the live stream on the AV connection, with dvsd's own encoders: a PC and a
phone client receive video and sound that FFmpeg decodes at the size the login asked for; refused
logins get their status codes; a client that vanishes is dropped after the heartbeat time-out and
its channel serves the next login."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from board import SOURCE, board_tool, start_serving

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import (CLIENT_EASY_SETUP, CLIENT_PC, CLIENT_PHONE, WCP_LOGIN, MediaClient,  # noqa: E402
                        Netns, WcpClient, admin_password, client_ip, login_block, parse_login_reply)

SOURCE_OF_CHANNEL = {0: 0, 3: 1}  # the reply's source code names the AV channel


def probe_and_decode(test, path, codec):
    """Asserts FFmpeg decodes the file without an error; returns the first stream's description."""
    run = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"],
                         capture_output=True, text=True, timeout=120)
    test.assertEqual((run.returncode, run.stderr), (0, ""), path)
    info = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                          capture_output=True, text=True, timeout=60, check=True)
    stream = json.loads(info.stdout)["streams"][0]
    test.assertEqual(stream["codec_name"], codec)
    return stream


class Live(unittest.TestCase):
    def setUp(self):
        self.board = start_serving(self)
        self.netns = Netns(self.board.proc.pid)
        self.addCleanup(self.netns.close)
        self.password = admin_password(self.board)
        self.dir = tempfile.mkdtemp(prefix="dvs-live-")

    def client(self, n, user="admin", password=None, **login):
        c = MediaClient(self.netns, n, user, self.password if password is None else password, **login)
        self.addCleanup(c.close)
        return c

    def save(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        self.addCleanup(os.remove, path)
        return path

    def check_media(self, name, video, audio, width, height):
        self.assertGreater(len(video), 1000)
        self.assertGreater(len(audio), 100)
        stream = probe_and_decode(self, self.save(name + ".h264", video), "h264")
        self.assertEqual((stream["width"], stream["height"]), (width, height))
        probe_and_decode(self, self.save(name + ".aac", audio), "aac")

    def check_pc(self, pc, name):
        records, video, audio = pc.collect(6)
        first = records[0]
        self.assertEqual((first["type"], first["nal"]), (15, 7))
        self.assertTrue(all(r["source"] == pc.reply.source and r["size"] == 1 for r in records))
        self.assertIn(10, {r["type"] for r in records})
        self.check_media(name, video, audio, 352, 288)

    def check_phone(self, phone, name):
        packets, video, audio = phone.collect(6)
        self.assertEqual((packets[0]["code"], packets[0]["kind"]), (210, "d"))
        self.assertIn("f", {p["kind"] for p in packets if p["code"] == 210})
        self.assertIn(211, {p["code"] for p in packets})
        indexes = [p["index"] for p in packets if p["code"] == 210]
        self.assertEqual(indexes, sorted(indexes))
        self.check_media(name, video, audio, 176, 144)

    def log_out(self, client):
        client.logout()
        self.assertTrue(client.av.closed_within(10), self.board.output())
        self.assertTrue(client.ctl.closed_within(10))

    def test_a_pc_and_then_a_phone_client_receive_live_video_and_sound_at_their_sizes(self):
        pc = self.client(0, client_type=CLIENT_PC, source=0, size_code=1)
        self.assertEqual(pc.login().status, 200, self.board.output())
        # The wanted source's channel, or the other one when the TV output holds it.
        self.assertIn(pc.reply.source, (0, 3))
        self.assertEqual(pc.reply.size_code, 1)
        self.check_pc(pc, "pc")
        self.log_out(pc)
        self.assertTrue(self.board.wait_for("Avdt send thread return\n", 20), self.board.output())

        phone = self.client(1, client_type=CLIENT_PHONE, source=3, size_code=0)
        self.assertEqual(phone.login().status, 200, self.board.output())
        self.assertEqual(phone.reply.size_code, 0)
        self.check_phone(phone, "phone")
        self.log_out(phone)

    def test_two_clients_at_once_each_get_a_channel_of_their_own_while_one_is_free(self):
        pc = self.client(0, client_type=CLIENT_PC, source=0, size_code=1)
        phone = self.client(1, client_type=CLIENT_PHONE, source=3, size_code=0)
        self.assertEqual(pc.login().status, 200, self.board.output())
        second = phone.login()
        if second.status == 205:
            # The TV output holds the other channel: the refusal counts who uses the two.
            self.assertEqual((second.live, second.local, second.recording), (1, 1, 0))
            return
        self.assertEqual(second.status, 200, self.board.output())
        self.assertEqual({pc.reply.source, phone.reply.source}, {0, 3})
        self.check_pc(pc, "pc2")
        self.check_phone(phone, "phone2")

    def test_refusals_get_their_status_codes(self):
        # Before its AV connection a client is refused with 209.
        bare = WcpClient(self.netns, client_ip(0))
        self.addCleanup(bare.close)
        bare.request(WCP_LOGIN, params=login_block("admin", self.password))
        self.assertEqual(parse_login_reply(bare.recv_header()).status, 209)
        for n, (user, password, status) in enumerate([("admin", "wrong!", 202), ("nobody", self.password, 201)],
                                                     start=1):
            with self.subTest(status=status):
                self.assertEqual(self.client(n, user=user, password=password).login().status, status)
        # The refused session stays and logs in with the right password.
        c = self.client(3, password="wrong!", client_type=CLIENT_EASY_SETUP)
        self.assertEqual(c.login().status, 202)
        c.set_password(self.password)
        self.assertEqual(c.login().status, 200)
        self.assertNotIn("wrong!", self.board.output())
        self.assertNotIn(self.password, self.board.output())

    def test_a_third_user_is_refused_with_205_and_the_user_limit(self):
        for n in (0, 1):
            self.assertEqual(self.client(n, client_type=CLIENT_EASY_SETUP).login().status, 200)
        third = self.client(2, client_type=CLIENT_PC).login()
        self.assertEqual((third.status, third.live, third.local, third.recording), (205, 2, 0, 0))

    def test_repeated_wrong_passwords_from_one_address_are_braked(self):
        c = self.client(0, password="wrong!")
        for _ in range(5):
            self.assertEqual(c.login().status, 202)
        # The next try from that address is dropped unanswered, with the right password too.
        late = self.client(0)
        late.ctl.request(0x0101003F)
        self.assertTrue(late.ctl.closed_within(10), self.board.output())
        self.assertTrue(self.board.wait_for("dropped: too many failed logins", 20), self.board.output())
        # Another address is not affected.
        self.assertEqual(self.client(1, client_type=CLIENT_EASY_SETUP).login().status, 200)

    def test_a_second_login_keeps_the_stream_and_the_channel_of_the_first(self):
        first = self.client(0, client_type=CLIENT_PC, source=3, size_code=0)
        self.assertEqual(first.login().status, 200, self.board.output())
        channel = first.reply.source
        self.assertTrue(first.collect(2)[0])
        # The AV connection is taken by the stream: the login is refused, the logged-in one stands.
        self.assertEqual(first.login(timeout=0).status, 209)
        first.av.recv_exact(1 << 24, timeout=2)  # what was on the way
        # The stream goes on (read as bytes: the records' boundaries were left behind).
        self.assertEqual(len(first.av.recv_exact(20000, timeout=20)), 20000, self.board.output())
        self.assertNotIn("Ring buffer not init", self.board.output())
        self.log_out(first)
        self.assertNotIn("Don't need release resource", self.board.output())
        # The logout released the channel: the next clients get the channels as before.
        second = self.client(1, client_type=CLIENT_PC, source=channel, size_code=0)
        self.assertEqual(second.login().status, 200, self.board.output())
        self.assertEqual(second.reply.source, channel)
        records, _, _ = second.collect(4)
        self.assertEqual((records[0]["type"], records[0]["nal"]), (15, 7))

    def test_a_frequency_outside_the_tuners_band_is_not_tuned(self):
        c = self.client(0, client_type=CLIENT_PC, source=0, size_code=1, frequency=0x80000000, tv_channel=99)
        self.assertEqual(c.login().status, 200, self.board.output())
        self.assertTrue(self.board.wait_for("Login frequency 2147483648 outside the tuner's band"))
        for freq in re.findall(r"freq (-?\d+)", board_tool(self.board, "tuner")):
            self.assertTrue(freq == "0" or 640 <= int(freq) <= 14560, freq)
        records, _, _ = c.collect(2)
        self.assertTrue(records)  # logged in as after a tuning that failed

    def test_a_vanished_client_is_dropped_after_the_heartbeat_and_its_channel_serves_again(self):
        first = self.client(0, client_type=CLIENT_PC, source=3, size_code=0)
        self.assertEqual(first.login().status, 200)
        channel = first.reply.source
        records, _, _ = first.collect(2)
        self.assertTrue(records)
        # The client stops talking, as one that was killed; its sockets stay open.
        board_tool(self.board, "clock", "advance", "60")
        self.assertTrue(first.av.closed_within(20), self.board.output())
        self.assertTrue(self.board.wait_for("heart bag timeout", 20), self.board.output())
        second = self.client(1, client_type=CLIENT_PC, source=channel, size_code=0)
        self.assertEqual(second.login().status, 200)
        self.assertEqual(second.reply.source, channel)
        records, _, _ = second.collect(4)
        self.assertEqual((records[0]["type"], records[0]["nal"]), (15, 7))


if __name__ == "__main__":
    unittest.main()
