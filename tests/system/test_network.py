"""The network loop, client sessions and the WCP message layer, driven by clients on the board's LAN.

Every client binds its own source address (sessions are keyed by address). Byte fixtures are written
from the header table: magic at 0, mask at 8, opcode at 9, reserved at 13, status at 21, parameter
block at 25, payload length at 153, four reserved bytes at 157; little-endian."""
import os
import re
import resource
import signal
import sys
import time
import unittest

from board import SOURCE, Board, board_tool

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import (GET_USER_INFO, PORT_AVDT, PORT_RTSP, PORT_WCP, Connection, Netns, WcpClient,  # noqa: E402
                        client_ip, parse_wcp_header, wcp_header)

# A 4.2 request as a client sends it, field by field.
REQUEST = (b"WCP1.0\x00\x33"            # magic, its NUL, byte 7 (not examined)
           + b"\x05"                     # mask
           + bytes.fromhex("3f000204")   # opcode 0x0402003F
           + bytes(range(1, 9))          # reserved
           + bytes.fromhex("01000000")   # status as the client left it
           + bytes(range(128))           # parameter block
           + bytes(4)                    # payload length 0
           + b"\xee" * 4)                # reserved
# The answer: the same header with status 219, the last four bytes zero.
ANSWER_219 = REQUEST[:21] + bytes.fromhex("db000000") + REQUEST[25:157] + bytes(4)


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def wait_until(condition, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


class NetworkTest(unittest.TestCase):
    def start(self, pass_fds=()):
        self.board = Board()
        self.addCleanup(self.board.close)
        self.board.start(pass_fds=pass_fds)
        self.assertTrue(self.board.wait_for("RTSP LISTEN ON PORT 574\n"), self.board.output())
        self.netns = Netns(self.board.proc.pid)
        self.addCleanup(self.netns.close)

    def wcp(self, n, **kw):
        client = WcpClient(self.netns, client_ip(n), **kw)
        self.addCleanup(client.close)
        return client

    def connection(self, port, n):
        conn = Connection(self.netns, port, client_ip(n))
        self.addCleanup(conn.close)
        return conn

    def assert_answered_219(self, client):
        client.request(GET_USER_INFO)
        self.assertEqual(parse_wcp_header(client.recv_header()).status, 219, self.board.output())


class Loop(NetworkTest):
    def setUp(self):
        self.start()

    def test_listens_on_the_three_ports_of_eth0_and_answers_219_before_a_login(self):
        out = self.board.output()
        for port in (PORT_RTSP, PORT_WCP, PORT_AVDT):
            self.assertIn(f">Info     : RTSP LISTEN ON PORT {port}\n", out)
        router = WcpClient(self.netns, "10.77.0.1", dst="10.77.0.2")
        self.addCleanup(router.close)
        router.send(REQUEST)
        self.assertEqual(router.recv_header(), ANSWER_219)
        av = Connection(self.netns, PORT_AVDT, "10.77.0.1", dst="10.77.0.2")
        self.addCleanup(av.close)
        self.assertTrue(self.board.wait_for("[WCP]Connect AV-Port Successful IP:10.77.0.1 !\n"))
        rtsp = Connection(self.netns, PORT_RTSP, "10.77.0.1", dst="10.77.0.2")
        self.addCleanup(rtsp.close)
        self.assertTrue(self.board.wait_for("HAVE 1 SESSION ONLINE\n"), self.board.output())

    def test_malformed_headers_are_refused_without_harm_to_another_client(self):
        bad, good = self.wcp(0), self.wcp(1)
        bad.send(b"WCP1.1" + REQUEST[6:])
        self.assertTrue(self.board.wait_for("[WCP MODULE]Parse a command error\n"))
        self.assertTrue(bad.silent_for(1))
        self.assert_answered_219(good)
        bad.send(REQUEST)  # the session stayed
        self.assertEqual(bad.recv_header(), ANSWER_219)

        bad.send(wcp_header(GET_USER_INFO, payload_len=16224))  # more than the receive buffer holds
        self.assertTrue(bad.closed_within(10), self.board.output())
        self.assertTrue(self.board.wait_for("[WCP]Receiver CMD Error Close Session !"))
        self.assert_answered_219(good)

    def test_a_half_sent_header_holds_up_nobody(self):
        slow, other = self.wcp(0), self.wcp(1)
        slow.send(REQUEST[:80])
        self.assert_answered_219(other)
        slow.send(REQUEST[80:])  # two pieces are a whole header
        self.assertEqual(slow.recv_header(), ANSWER_219)

    def test_pipelined_requests_each_get_their_own_reply_while_another_client_is_served(self):
        busy, other = self.wcp(0), self.wcp(1)
        count = 40
        busy.send(b"".join(wcp_header(GET_USER_INFO, reserved=bytes([i]) * 8) for i in range(count)))
        self.assert_answered_219(other)
        replies = [parse_wcp_header(busy.recv_header()) for _ in range(count)]
        self.assertEqual([r.reserved for r in replies], [bytes([i]) * 8 for i in range(count)])
        self.assertTrue(all(r.status == 219 for r in replies))

    def test_a_silent_client_is_dropped_after_the_heartbeat_time_out(self):
        silent = self.wcp(0)
        self.assert_answered_219(silent)
        self.assertTrue(silent.silent_for(4))  # more than one idle pass: still connected
        board_tool(self.board, "clock", "advance", "46")
        self.assertTrue(silent.closed_within(15), self.board.output())
        self.assertTrue(self.board.wait_for(
            ">Debug    : The user: heart bag timeout. system auto disconnect with it\n"))
        self.assert_answered_219(self.wcp(1))

    def test_an_av_connection_joins_the_session_of_its_address_or_is_closed(self):
        stray = self.connection(PORT_AVDT, 3)
        self.assertTrue(stray.closed_within(10))
        self.assertTrue(self.board.wait_for(">Error    : [AVDT MODULE]ADD AVDT TARGET ERROR\n"))
        client = self.wcp(4)
        av = self.connection(PORT_AVDT, 4)
        self.assertTrue(self.board.wait_for(f"[WCP]Connect AV-Port Successful IP:{client_ip(4)} !\n"))
        self.assertTrue(av.silent_for(1))
        client.close()  # the session goes, and its AV connection with it
        self.assertTrue(av.closed_within(10), self.board.output())

    def test_clients_coming_and_going_leave_no_descriptor_or_session_behind(self):
        pid = self.board.proc.pid

        def visit(i):
            # Even visits begin with RTSP (the session is made there), odd ones with the control port.
            n = i % 5
            conns = [self.connection(PORT_RTSP, n)] if i % 2 == 0 else []
            client = self.wcp(n)
            conns += [client, self.connection(PORT_AVDT, n)]
            self.assert_answered_219(client)
            for conn in (conns if i % 3 else reversed(conns)):
                conn.close()

        visit(0)
        self.assertTrue(wait_until(lambda: self.board.output().count("CLOSE RTSP SESSION\n") == 1))
        baseline = fd_count(pid)
        for i in range(20):
            visit(i)
        self.assertTrue(wait_until(lambda: self.board.output().count("CLOSE RTSP SESSION\n") == 21),
                        self.board.output())
        made = re.findall(r"HAVE -?\d+ SESSION ONLINE", self.board.output())
        self.assertEqual(len(made), 21)
        # The registration's exchanges open a socket of their own now and then: one may be open at
        # either count, so the count may fall below the baseline but never stay above it.
        self.assertTrue(wait_until(lambda: fd_count(pid) <= baseline),
                        f"{fd_count(pid)} descriptors, {baseline} before")


class Crowding(NetworkTest):
    """Connections that one address holds, or descriptors used up, hold up no other client."""

    def setUp(self):
        self.start()

    def test_a_flood_from_one_address_is_refused_and_another_client_is_served(self):
        flood = [self.connection(PORT_RTSP, 3) for _ in range(12)]
        self.assertTrue(flood[-1].closed_within(10), self.board.output())
        self.assertTrue(self.board.wait_for(f"Connection from {client_ip(3)} refused: too many sessions"),
                        self.board.output())
        self.assertTrue(flood[0].silent_for(1))  # the first ones stay
        self.assert_answered_219(self.wcp(1))

    def test_av_connections_that_no_session_takes_hold_up_no_client(self):
        good = self.wcp(1)
        self.assert_answered_219(good)
        # Stopped, dvsd finds the strays waiting in the AV listener's backlog (10) and the client's
        # request together, all in its first pass.
        pid = self.board.proc.pid
        os.kill(pid, signal.SIGSTOP)
        try:
            strays = [self.connection(PORT_AVDT, 3) for _ in range(8)]
            good.send(b"WCP1.1" + REQUEST[6:])
        finally:
            os.kill(pid, signal.SIGCONT)
        self.assertTrue(self.board.wait_for("[WCP MODULE]Parse a command error\n"), self.board.output())
        out = self.board.output()
        refused = out[:out.index("[WCP MODULE]Parse a command error\n")].count("[AVDT MODULE]ADD AVDT TARGET ERROR")
        # Each pass takes one connection per listener; a refused one must not end the pass.
        self.assertLess(refused, len(strays), out)
        self.assertTrue(strays[-1].closed_within(10))

    def test_with_descriptors_used_up_the_clients_are_served_and_heartbeats_checked(self):
        other, silent = self.wcp(1), self.wcp(2)
        self.assert_answered_219(other)
        pid = self.board.proc.pid
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        # No descriptor number above those in use: the flood takes the free ones below, and then
        # every accept fails while its last connection waits in the backlog.
        held = [int(fd) for fd in os.listdir(f"/proc/{pid}/fd")]
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (max(held) + 1, hard))
        flood = [self.wcp(3 + i) for i in range(max(held) + 2 - len(held))]
        self.assertTrue(self.board.wait_for("ACCEPT ERROR"), self.board.output())
        self.assert_answered_219(other)
        board_tool(self.board, "clock", "advance", "46")
        self.assertTrue(silent.closed_within(15), self.board.output())
        self.assertTrue(self.board.wait_for("heart bag timeout"))
        # With descriptors again the listener is watched again.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        self.assert_answered_219(flood[-1])


class WaitForTheNetwork(unittest.TestCase):
    def test_start_up_waits_for_the_interface_that_netway_names(self):
        board = Board()
        self.addCleanup(board.close)
        with open(board.path("/dvs/netway.txt"), "w") as f:
            f.write("wifi")
        board.start()
        self.assertTrue(board.wait_for("rausb0"), board.output())  # the Wi-Fi adapter is missing
        self.assertFalse(board.wait_for("DIGTAL VIDEO SERVER START", timeout=3))
        netns = Netns(board.proc.pid)
        self.addCleanup(netns.close)
        netns.run("ip", "link", "add", "rausb0", "type", "veth", "peer", "name", "rausb0peer")
        netns.run("ip", "addr", "add", "10.78.0.2/24", "dev", "rausb0")
        netns.run("ip", "link", "set", "rausb0", "up")
        self.assertTrue(board.wait_for("DIGTAL VIDEO SERVER START"), board.output())

    def test_without_netway_the_ethernet_port_is_used(self):
        board = Board()
        self.addCleanup(board.close)
        os.remove(board.path("/dvs/netway.txt"))
        board.start()
        self.assertTrue(board.wait_for("DIGTAL VIDEO SERVER START"), board.output())
        self.assertIn(">File     : src/app/kel_internet_link\n>Function : Wait_Net_Link\n", board.output())
        self.assertIn(">Error    : GET net type error\n", board.output())


class HighDescriptors(NetworkTest):
    def test_a_client_on_a_descriptor_above_1023_is_served(self):
        # dvsd inherits 1030 open descriptors, so its connections soon get numbers above 1023,
        # where select() could not watch them. (A few low numbers stay free, where the test
        # process itself had descriptors open.)
        fillers = 1030
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        need = fillers + 256
        if hard != resource.RLIM_INFINITY and hard < need:
            self.skipTest(f"descriptor limit {hard}")
        if soft != resource.RLIM_INFINITY and soft < need:
            resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        held = [os.open("/dev/null", os.O_RDONLY) for _ in range(fillers)]
        try:
            self.start(pass_fds=held)
        finally:
            for fd in held:
                os.close(fd)

        def sockets():
            return [int(s) for s in re.findall(r"wcp_socket:(\d+)", self.board.output())]

        clients = []
        while not any(s > 1023 for s in sockets()) and len(clients) < 100:
            clients.append(self.wcp(len(clients)))
            self.assertTrue(wait_until(lambda: len(sockets()) == len(clients)), self.board.output())
        self.assertGreater(sockets()[-1], 1023)
        for client in (clients[-1], clients[0]):
            self.assert_answered_219(client)


if __name__ == "__main__":
    unittest.main()
