"""Registration with the P2P, CMS and dynamic CMS servers, against fake servers on the router side of
the board's LAN (fake_cms.py, scripts/gateway-netns) beside the real miniupnpd, with the shipped
settings (UPnP mode 1, drawn ports, every server at 10.77.0.1): the device learns its P2P server from
the CMS server, ignoring a spoofed answer, registers there and keeps it; its ports test reachable
through their mappings and the internet LED lights; it answers busy queries, re-registers after a
logout, and obeys a force logout only from its P2P server."""
import json
import os
import re
import shutil
import socket
import struct
import sys
import tempfile
import time
import unittest

from board import SOURCE, Board, board_tool, run_in_board
from relay_board import set_net_way
from test_upnp import EXTERNAL_ADDRESS, MINIUPNPD_CONF, NFT_TABLE

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import (CLIENT_EASY_SETUP, Connection, MediaClient, Netns, client_ip, parse_wcp_header,  # noqa: E402
                        wcp_opcode)

HERE = os.path.dirname(os.path.abspath(__file__))
HEAD = 0x00DD8808
REGISTER, UNREGISTER, ACK, FORCE_LOGOUT = 0xDF8065, 0xDF807B, 0xDF8067, 0xDF812E
BUSY_QUERY, FREE, BUSY = 0xDF8141, 0xDF8142, 0xDF8143
ANSWER_PORT = "10.77.0.2:2068"  # the drawn RTSP port 2060 + 8
RELAY_ID = "Rel4yId007"  # a relayed client's identifier: the first 10 characters of its password
USED, PUBLIC = 0xDD8863, 0xDD8861


def message(kind, text=b""):
    m = bytearray(100)
    struct.pack_into("<II", m, 0, HEAD, kind)
    m[8:8 + len(text)] = text
    return bytes(m)


@unittest.skipUnless(shutil.which("miniupnpd") and shutil.which("nft"), "needs miniupnpd-nftables and nftables")
class RegistrationBoard(unittest.TestCase):
    """A board on the LAN of the fake servers and miniupnpd."""
    servers = {}  # net_way.ini's server keys set otherwise than the shipped file's

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dvs-cms-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.board = Board()
        self.addCleanup(self.board.close)
        with open(self.board.path("/dvs/user_list.ini"), "w") as f:
            f.write(f"[user_0]\nuser_name = admin\npassword = {RELAY_ID}-rest\n")
        if self.servers:
            set_net_way(self.board, self.servers)
        for name, text in (("gw.nft", NFT_TABLE), ("miniupnpd.conf", MINIUPNPD_CONF)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        router = (f"ip addr add 10.77.0.3/24 dev gw0 && ip addr add 10.77.0.4/24 dev gw0 && "
                  f"ip addr add 10.77.0.5/24 dev gw0 && "
                  f"ip link add wan0 type veth peer name wan1 && ip link set wan0 up && ip link set wan1 up && "
                  f"nft -f {self.dir}/gw.nft && "
                  f"{{ miniupnpd -d -f {self.dir}/miniupnpd.conf -o {EXTERNAL_ADDRESS} -P {self.dir}/miniupnpd.pid "
                  f"2>{self.dir}/miniupnpd.log & }} && exec python3 {HERE}/fake_cms.py {self.dir}")
        self.board.start(router=router)

    def received(self):
        """What the servers received so far: (at, sender, bytes)."""
        try:
            with open(os.path.join(self.dir, "received")) as f:
                lines = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [(r["at"].split(":")[0], r["from"].split(":")[0], bytes.fromhex(r["hex"])) for r in lines]

    def registers_at(self, server, kind=REGISTER):
        return [data for at, _, data in self.received()
                if at == server and len(data) == 100 and struct.unpack_from("<II", data) == (HEAD, kind)]

    def wait_until(self, condition, what, timeout=90):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return
            time.sleep(0.1)
        self.fail(f"{what}\n{self.board.output()[-4000:]}")

    def notice(self, sender, data):
        """Sends `data` from `sender` (a router-side address) to the device's answer port; the answers."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(os.path.join(self.dir, "control"))
            s.sendall((json.dumps({"from": sender, "to": ANSWER_PORT, "hex": data.hex()}) + "\n").encode())
            reply = s.makefile().readline()
        return [bytes.fromhex(h) for h in json.loads(reply)["replies"]]

    def mapping(self, protocol, port):
        """The router's mapping of external `port`: (internal client, description), asked with
        GetSpecificPortMappingEntry from the board's side."""
        action = "urn:schemas-upnp-org:service:WANIPConnection:1#GetSpecificPortMappingEntry"
        body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                '<u:GetSpecificPortMappingEntry xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1">'
                f'<NewRemoteHost></NewRemoteHost><NewExternalPort>{port}</NewExternalPort>'
                f'<NewProtocol>{protocol}</NewProtocol></u:GetSpecificPortMappingEntry></s:Body></s:Envelope>')
        answer = run_in_board(self.board, "curl", "-sS", "--max-time", "30", "-H", "Content-Type: text/xml",
                              "-H", f'SOAPAction: "{action}"', "--data", body, "http://10.77.0.1:5000/ctl/IPConn")
        found = [re.search(f"<{tag}>([^<]*)</{tag}>", answer.stdout) for tag in ("NewInternalClient",
                                                                                  "NewPortMappingDescription")]
        return tuple(m.group(1) if m else answer.stdout + answer.stderr for m in found)

    def client(self, netns, n, **login):
        client = MediaClient(netns, n, "admin", f"{RELAY_ID}-rest", **login)
        self.addCleanup(client.close)
        self.assertEqual(client.login().status, 200, self.board.output()[-3000:])
        return client


class Registration(RegistrationBoard):
    def test_learns_its_p2p_server_and_obeys_only_it(self):
        self.wait_until(lambda: self.registers_at("10.77.0.4"), "no register at the learned P2P server")
        first = self.registers_at("10.77.0.4")[0]
        base_id = re.search(r"Get SN: (\w+)", self.board.output()).group(1)
        full_id = first[8:40].rstrip(b"\0").decode()
        self.assertEqual((len(full_id), full_id[:6]), (10, base_id))
        self.assertEqual(struct.unpack_from("<IIIII", first, 40), (1, 2060, USED, PUBLIC, 2068))
        self.assertEqual(first[60:65], b"FREE\0")
        self.assertFalse(any(at == "10.77.0.66" for at, _, _ in self.received()))  # the spoofed answer
        def learned_pair_saved():
            with open(self.board.path("/dvs/net_way.ini")) as f:
                settings = f.read()
            return all(re.search(rf"(?m)^{key}\s*= 10\.77\.0\.4$", settings) for key in ("server1_ip", "server2_ip"))
        self.wait_until(learned_pair_saved, "the learned P2P pair is not in net_way.ini")
        # The three ports test reachable through their mappings: the registration stands.
        self.assertTrue(self.board.wait_for("[Dvs]Waite for 10 minute to cotinue!!!!", 120), self.board.output())
        self.assertEqual(self.registers_at("10.77.0.4", UNREGISTER), [])
        for port in (2060, 2260, 60):
            self.assertIn(f"[P2P] Test Back Udp-Mapping OK:{port + 8}\n", self.board.output())
        self.assertIn("2 internet on\n", board_tool(self.board, "leds"))
        for protocol, port, description in (("TCP", 2060, "CMSTcp:2060"), ("TCP", 2260, "CMSTcp:2260"),
                                            ("TCP", 60, "CMSTcp:60"), ("UDP", 2068, "CMS-Udp:2068"),
                                            ("UDP", 2268, "CMS-Udp:2268"), ("UDP", 68, "CMS-Udp:68")):
            self.assertEqual(self.mapping(protocol, port), ("10.77.0.2", f"Tavro({description})"), (protocol, port))

        netns = Netns(self.board.proc.pid)
        self.addCleanup(netns.close)
        # The internet RTSP listener, which the network loop took from the registration thread.
        rtsp = Connection(netns, 2060, client_ip(5), dst="10.77.0.2")
        self.addCleanup(rtsp.close)
        rtsp.send(b"PLAY rtsp://10.77.0.2/h264.mp4 RTSP/1.0\r\nCSeq: 3\r\nnNetType:2\r\n\r\n")
        ports = b"wcp_ports:2260;\r\navdt_port:60;\r\nwan_wcpports:2260;\r\nwan_avdtport:60;\r\nwan_rtspport:2060;\r\n"
        answer = b""
        while not answer.endswith(ports) and (chunk := rtsp.recv_exact(1, timeout=30)):
            answer += chunk
        self.assertTrue(answer.endswith(ports), answer)
        relayed = self.client(netns, 0)
        self.wait_until(lambda: "2 internet flashing\n" in board_tool(self.board, "leds"), "no flashing")
        self.assertEqual(self.notice("10.77.0.1", message(BUSY_QUERY)), [message(BUSY)])
        # Another client's logout re-registers; the relayed PC client keeps the device busy.
        helper = self.client(netns, 1, client_type=CLIENT_EASY_SETUP)
        registers = len(self.registers_at("10.77.0.4"))
        helper.logout()
        self.wait_until(lambda: len(self.registers_at("10.77.0.4")) > registers, "no re-registration")
        self.assertEqual(self.registers_at("10.77.0.4")[-1][60:65], b"BUSY\0")

        # 10.77.0.1 is no P2P server any more; a truncated notice is none.
        for sender, data in (("10.77.0.1", message(FORCE_LOGOUT, RELAY_ID.encode())),
                             ("10.77.0.4", message(FORCE_LOGOUT, RELAY_ID.encode())[:12])):
            self.assertEqual(self.notice(sender, data), [], (sender, len(data)))
        self.assertTrue(relayed.ctl.silent_for(1))

        registers = len(self.registers_at("10.77.0.4"))
        self.assertEqual(self.notice("10.77.0.4", message(FORCE_LOGOUT, RELAY_ID.encode())), [message(ACK)] * 2)
        self.assertEqual(parse_wcp_header(relayed.ctl.recv_header()).opcode, wcp_opcode(8, 15))
        self.assertTrue(relayed.ctl.closed_within(30))
        self.wait_until(lambda: len(self.registers_at("10.77.0.4")) > registers, "no re-registration after it")
        self.assertEqual(self.registers_at("10.77.0.4")[-1][60:65], b"FREE\0")
        self.assertEqual(self.notice("10.77.0.4", message(BUSY_QUERY)), [message(FREE)])



class RefusingPrimary(RegistrationBoard):
    """The P2P primary refuses (nothing listens at 10.77.0.5, the kernel answers "port unreachable"),
    and so do the CMS and dynamic CMS servers: only the P2P secondary (10.77.0.4) answers."""
    servers = {"server1_ip": "10.77.0.5", "server2_ip": "10.77.0.4", "cmsserver1_ip": "10.77.0.5",
               "cmsserver2_ip": "10.77.0.5", "topcmsserver1_ip": "10.77.0.5", "topcmsserver2_ip": "10.77.0.5"}

    def test_a_refusing_primary_gives_way_to_the_secondary_within_one_pass(self):
        self.wait_until(lambda: self.registers_at("10.77.0.4"), "no register at the P2P secondary")
        self.assertTrue(self.board.wait_for("[RegistP2P]RegisterP2pServer Successful!\n", 60), self.board.output())
        output = self.board.output()
        self.assertEqual(output.count("[RegistP2P]RegisterP2pServer Send to P2PServer: 10.77.0.5->"), 4, output)
        self.assertNotIn("Can't Connect the TopCms-Server", output)


if __name__ == "__main__":
    unittest.main()
