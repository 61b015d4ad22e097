"""The RTSP front door on port 554: real clients (curl's OPTIONS, FFmpeg's whole dialogue) and the
answers' exact bytes through the tests' own connections.

Every answer begins "RTSP/1.0 <code> <phrase>\\r\\n", "CSeq: <n>\\r\\n",
"Server: Kelvane Streaming Server V1.0\\r\\n"; its header block ends in one empty line, except PLAY's,
which ends after its last port line."""
import json
import os
import sys
import unittest

from board import SOURCE, run_in_board, start_serving

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import PORT_RTSP, Connection, Netns, client_ip  # noqa: E402

SERVER = b"Server: Kelvane Streaming Server V1.0\r\n"


def head(code, phrase, cseq):
    return b"RTSP/1.0 %d %s\r\nCSeq: %d\r\n" % (code, phrase, cseq) + SERVER


class Rtsp(unittest.TestCase):
    def setUp(self):
        self.board = start_serving(self)
        self.netns = Netns(self.board.proc.pid)
        self.addCleanup(self.netns.close)

    def client(self, n):
        conn = Connection(self.netns, PORT_RTSP, client_ip(n))
        self.addCleanup(conn.close)
        return conn

    def ask(self, conn, request, expected):
        conn.send(request)
        got = conn.recv_exact(len(expected), timeout=30)
        self.assertEqual(got, expected, self.board.output()[-3000:])

    def test_curl_options_and_ffprobe_dialogue(self):
        curl = run_in_board(self.board, "curl", "-sS", "--max-time", "60", "-o", "/dev/null", "-w", "%{response_code}",
                                 "rtsp://10.77.0.2/")
        self.assertEqual((curl.returncode, curl.stdout), (0, "200"), curl.stderr)
        probe = run_in_board(self.board, "ffprobe", "-v", "error", "-rtsp_transport", "udp", "-show_streams", "-of", "json",
                                  "rtsp://10.77.0.2/h264.mp4")
        streams = json.loads(probe.stdout or "{}").get("streams", [])
        kinds = {s["codec_type"]: s for s in streams}
        self.assertEqual(kinds["video"]["codec_name"], "h264", probe)
        self.assertEqual((kinds["audio"]["sample_rate"], kinds["audio"]["channels"]), ("8000", 1), probe)
        for line in ("Client want to setup video,chn: 0, Track: 0. \n", "Client want to setup audio, chn: 0, Track: 1. \n"):
            self.assertTrue(self.board.wait_for(line), line)

    def test_answers_byte_for_byte(self):
        c = self.client(0)
        self.ask(c, b"OPTIONS rtsp://10.77.0.2/ RTSP/1.0\r\nCSeq: 2\r\n\r\n",
                 head(200, b"OK", 2) + b"Public: DESCRIBE, SETUP, TEARDOWN, PLAY\r\n\r\n")
        # A request without CSeq is answered with the last one.
        self.ask(c, b"TEARDOWN rtsp://10.77.0.2/ RTSP/1.0\r\n\r\n", head(200, b"OK", 2) + b"\r\n")
        sdp = (b"v=0\r\no=StreamingServer 3331435948 1116907222000 IN IP4 127.0.0.1\r\ns=h264.mp4\r\n"
               b"c=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=0\r\n"
               b"a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1; sprop-parameter-sets=\r\n"
               b"m=audio 0 RTP/AVP 97\r\na=control:trackID=1\r\na=rtpmap:97 G726/8000/1\r\n"
               b"a=fmtp:97 packetization-mode=1\r\n")
        self.ask(c, b"DESCRIBE rtsp://127.0.0.1/h264.mp4 RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n\r\n",
                 head(200, b"OK", 3) + b"Content-Type:application/sdp\r\nContent-length: %d\r\n" % len(sdp)
                 + b"Content-Base: rtsp://127.0.0.1/h264.mp4/\r\n\r\n" + sdp)
        self.ask(c, b"DESCRIBE rtsp://127.0.0.1/h264.mp4 RTSP/1.0\r\nCSeq: 4\r\nAccept: text/html\r\n\r\n",
                 head(551, b"Invalid Method", 4) + b"\r\n")
        setup = b"SETUP rtsp://127.0.0.1/h264.mp4/trackID=%d RTSP/1.0\r\nCSeq: %d\r\nTransport: %s\r\n\r\n"
        c.send(setup % (0, 5, b"RTP/AVP;unicast;client_port=6970-6971"))
        answer = c.recv_exact(4096, timeout=5)
        self.assertTrue(answer.startswith(head(200, b"OK", 5) + b"Session: "), answer)
        sid = answer[len(head(200, b"OK", 5)) + 9:].split(b"\r\n")[0]
        self.assertRegex(sid, rb"^[0-9]{8}$")
        self.assertEqual(answer, head(200, b"OK", 5) + b"Session: " + sid + b"\r\n"
                         b"Transport: RTP/AVP;unicast;client_port=6970-6971; source=127.0.0.1; ssrc=00004E87\r\n\r\n")
        # Without "-" the second port is the first + 1; the audio line has its own spacing.
        self.ask(c, setup % (1, 6, b"RTP/AVP;unicast;client_port=7000"),
                 head(200, b"OK", 6) + b"Session: " + sid + b"\r\n"
                 b"Transport: RTP/AVP;unicast;client_port=7000-7001;   source=127.0.0.1;ssrc=00004E87\r\n\r\n")
        self.ask(c, b"SETUP rtsp://127.0.0.1/h264.mp4/trackID=0 RTSP/1.0\r\nCSeq: 7\r\n\r\n",
                 head(406, b"Not Acceptable", 7) + b"Require: Transport settings of rtp/udp;port=nnnn. \r\n\r\n")
        self.ask(c, b"SETUP rtsp://127.0.0.1/h264.mp4 RTSP/1.0\r\nCSeq: 8\r\nTransport: RTP/AVP;client_port=1-2\r\n\r\n",
                 head(406, b"Not Acceptable", 8) + b"Require: Transport settings of rtp/udp;port=nnnn.\r\n\r\n")
        self.ask(c, b"PAUSE rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 9\r\n\r\n",
                 head(455, b"Method Not Valid In This State", 9) + b"Accept: OPTIONS, SETUP, PLAY,   TEARDOWN\r\n\r\n")
        self.ask(c, b"GET_PARAMETER rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 10\r\n\r\n",
                 head(501, b"Not Implemented", 10) + b"Accept: OPTIONS, SETUP, PLAY, TEARDOWN\n\r\n")
        # A client's text that reads as an answer is told 501 and stays.
        self.ask(c, b"RTSP/1.0 200 OK\r\nCSeq: 11\r\n\r\n",
                 head(501, b"Not Implemented", 11) + b"Accept: OPTIONS, SETUP, PLAY, TEARDOWN\n\r\n")
        # PLAY: the LAN ports for "nNetType:1", then the three internet ports, and no empty line.
        c.send(b"PLAY rtsp://127.0.0.1/h264.mp4 RTSP/1.0\r\nCSeq: 12\r\nnNetType:1\r\n\r\n")
        lan = c.recv_exact(4096, timeout=5)
        self.assertTrue(lan.startswith(head(200, b"OK", 12) + b"wcp_ports:564;\r\navdt_port:574;\r\nwan_wcpports:"), lan)
        self.assertRegex(lan[len(head(200, b"OK", 12)):],
                         rb"^wcp_ports:564;\r\navdt_port:574;\r\nwan_wcpports:(\d+);\r\nwan_avdtport:(\d+);\r\n"
                         rb"wan_rtspport:\d+;\r\n$")
        wan = lan.split(b"wan_wcpports:")[1].split(b";")[0], lan.split(b"wan_avdtport:")[1].split(b";")[0]
        c.send(b"PLAY rtsp://127.0.0.1/h264.mp4 RTSP/1.0\r\nCSeq: 13\r\nnNetType:2\r\n\r\n")
        inet = c.recv_exact(4096, timeout=5)
        self.assertTrue(inet.startswith(head(200, b"OK", 13) + b"wcp_ports:%s;\r\navdt_port:%s;\r\n" % wan), inet)
        self.assertTrue(self.board.wait_for("rtsp intranet\n"))

    def test_bad_requests_drop_only_their_client_and_idle_ones_stall_nobody(self):
        idle = self.client(0)
        half = self.client(1)
        half.send(b"OPTIONS rtsp://10.77.0.2/ RTSP/1.0\r\nCSe")  # one receive is one request: answered
        self.assertEqual(half.recv_exact(26, timeout=30), b"RTSP/1.0 200 OK\r\nCSeq: 0\r\n")
        for n, request in ((2, b"FETCH rtsp://10.77.0.2/ RTSP/1.0\r\nCSeq: 1\r\n\r\n"),
                           (3, b"SETUP rtsp://10.77.0.2/h264.mp4/trackID=2 RTSP/1.0\r\nCSeq: 1\r\n"
                               b"Transport: RTP/AVP;unicast;client_port=6970-6971\r\n\r\n"),
                           (4, bytes(range(256)) * 8)):
            bad = self.client(n)
            bad.send(request)
            self.assertTrue(bad.closed_within(30), (request[:40], self.board.output()[-2000:]))
        good = self.client(5)
        self.ask(good, b"OPTIONS rtsp://10.77.0.2/ RTSP/1.0\r\nCSeq: 7\r\n\r\n",
                 head(200, b"OK", 7) + b"Public: DESCRIBE, SETUP, TEARDOWN, PLAY\r\n\r\n")
        self.assertTrue(idle.silent_for(0.5))
        for line in (">Error    : METHOD REQUESTED WAS INVALID METHOD = FETCH\n",
                     "Client want to setup.chn: 0, but trackid 2 is wrong.\n"):
            self.assertTrue(self.board.wait_for(line), line)


if __name__ == "__main__":
    unittest.main()
