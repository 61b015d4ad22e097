"""relaymate on the board's LAN (scripts/gateway-netns): it looks up its relay server through the P2P
and CMS fakes, relays the assistant's requests to the home router (a real lighttpd) and nowhere else,
and stores the settings the relay server pushes before the board reboots. The peers are
tests/support/relay_peers.py, on the router side."""
import json
import os
import shutil
import stat
import tempfile
import unittest

from board import Board
from relay_board import PASSWORD, run_assistance


@unittest.skipUnless(shutil.which("lighttpd"), "needs lighttpd (scripts/install-deps)")
class RelayAssistance(unittest.TestCase):
    def test_router_pages_through_the_relay_then_pushed_settings_and_reboot(self):
        board = Board()
        self.addCleanup(board.close)
        peers = tempfile.mkdtemp(prefix="dvs-relay-peers-")
        self.addCleanup(shutil.rmtree, peers, ignore_errors=True)
        result, output = run_assistance(board, peers, "check")
        detail = output[-4000:] + result.stdout[-2000:] + result.stderr[-3000:]
        # The pushed settings end in the board's reboot.
        self.assertEqual(result.returncode, 75, detail)
        with open(board.path("/run/commands.log")) as f:
            self.assertIn("reboot\treboot\n", f.read())
        with open(os.path.join(peers, "report.json")) as f:
            report = json.load(f)

        identity = report["identity"]
        expected = {"type": 0x388D, "name": "TEST12", "ip": "10.77.0.2", "gateway": "10.77.0.1", "rtsp": 554,
                    "cmd": 5002, "av": 5001, "cmd2": 0, "av2": 0, "dvs_type": "dvs", "admin": "admin",
                    "password": PASSWORD, "phone": "5550100", "net_type": 1, "protect": 1}
        self.assertEqual(identity, expected)
        # The P2P server in the file did not know the serial (its first ten characters); the CMS
        # server named another, which answered and became the default.
        self.assertIn("Can't find Proxy Server's IP-Address .", output)
        self.assertIn("MsgInformation:ASSIST0001\n", output)
        self.assertIn("** Get the ProxyServer's IP:10.77.0.13 **", output)

        with open(os.path.join(peers, "direct.bin"), "rb") as f:
            direct = f.read()
        with open(os.path.join(peers, "relayed.bin"), "rb") as f:
            relayed = f.read()
        self.assertEqual(len(direct), 1 << 20)
        self.assertTrue(relayed == direct, f"relayed {len(relayed)} bytes, curl status {report['relayed_status']}")
        self.assertIn("router status", report["page_8080"])
        self.assertEqual(report["form"], "stored name=box&value=42")
        with open(os.path.join(peers, "form.log")) as f:
            self.assertEqual(f.read(), "POST name=box&value=42\n")
        # Another host on the LAN: nothing comes back and it sees no connection.
        self.assertEqual(report["other_body"], "")
        self.assertEqual(report["other_hits"], 0)
        self.assertIn("[HttpServer]DynamicCommunicThread Connect Route Error", output)

        with open(board.path("/dvs/net_way.ini")) as f:
            net_way = f.read()
        for key, value in (("rtsp_port", 8554), ("wcp_port", 5002), ("avdt_port", 5001), ("wcp_port1", 0),
                           ("avdt_port1", 0), ("enable_upnp", 1), ("rand_port", 1), ("defp2pip", "10.77.0.11")):
            self.assertRegex(net_way, rf"(?m)^{key}\s+= {value}$")
        self.assertTrue(net_way.startswith("\n[netconfig]\n") and net_way.endswith("\n\n"), net_way)
        self.assertEqual(stat.S_IMODE(os.stat(board.path("/dvs/net_way.ini")).st_mode), 0o600)
        self.assertNotIn(PASSWORD, output)


if __name__ == "__main__":
    unittest.main()
