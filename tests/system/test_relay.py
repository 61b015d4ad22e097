"""relaymate on the board's LAN (scripts/gateway-netns): it looks up its relay server through the P2P
and CMS fakes, relays the assistant's requests to the home router (a real lighttpd) and nowhere else,
and stores the settings the relay server pushes before the board reboots. The peers are
tests/support/relay_peers.py, on the router side. The board's launcher starts relaymate at boot, by
the help flags, and acts on its exit status (scripts/board-relay)."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from board import BUILD, RELAY, Board, board_tool
from relay_board import PASSWORD, SETTINGS, SUPPORT, run_assistance, set_net_way

sys.path.insert(0, SUPPORT)
from dvs_client import admin_client  # noqa: E402
from test_network import wait_until  # noqa: E402


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


@unittest.skipUnless(shutil.which("lighttpd"), "needs lighttpd (scripts/install-deps)")
class RelayAssistance(unittest.TestCase):
    def assist(self, scenario, **run):
        """relaymate run to its end against the peers' `scenario`: the board, the peers' folder, the
        finished process, relaymate's output and what to show on a failure."""
        board = Board()
        self.addCleanup(board.close)
        peers = tempfile.mkdtemp(prefix="dvs-relay-peers-")
        self.addCleanup(shutil.rmtree, peers, ignore_errors=True)
        result, output = run_assistance(board, peers, scenario, **run)
        return board, peers, result, output, output[-4000:] + result.stdout[-2000:] + result.stderr[-3000:]

    def test_a_refusing_cms_server_gives_way_to_its_backup(self):
        # Nothing listens at the default CMS server: each datagram comes back refused at once.
        _, _, result, output, detail = self.assist("push", settings={"defcmsip": "10.77.0.14"})
        self.assertEqual(result.returncode, 75, detail)
        self.assertIn("[PrxoyP2P]Send to CMS Server: 10.77.0.14->", output)
        self.assertIn("[PrxoyP2P]Send to CMS Server: 10.77.0.12->", output)
        self.assertIn("Connect the Cms Server Successful With NewP2P-Server's IP-Address!", output)
        self.assertNotIn("[Cms]Connect topCms Error", output)

    def test_without_a_gateway_nothing_is_relayed_to_the_box_itself(self):
        # "default dev eth0": the route dump gives the gateway 0.0.0.0, which would be the box itself.
        hits = os.path.join(tempfile.mkdtemp(prefix="dvs-relay-box-"), "hits")
        self.addCleanup(shutil.rmtree, os.path.dirname(hits), ignore_errors=True)
        _, peers, result, output, detail = self.assist("self", no_gateway=True, box_hits=hits)
        self.assertEqual(result.returncode, 0, detail)
        with open(os.path.join(peers, "report.json")) as f:
            report = json.load(f)
        for url, got in report.items():
            self.assertEqual(got["body"], "", url)
        self.assertEqual(read(hits), "", detail)
        self.assertIn("No usable gateway (0.0.0.0): relaying nothing", output)
        self.assertEqual(output.count("[HttpServer]DynamicCommunicThread Connect Route Error\n"), 2, detail)

    def test_router_pages_through_the_relay_then_pushed_settings_and_reboot(self):
        board, peers, result, output, detail = self.assist("check")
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

    def test_a_stalled_router_or_an_endless_page_lets_go_and_the_session_goes_on(self):
        _, peers, result, output, detail = self.assist("stall")
        self.assertEqual(result.returncode, 0, detail)
        with open(os.path.join(peers, "report.json")) as f:
            report = json.load(f)
        # A page was relayed while both jobs held the router; each job then let go of it.
        self.assertIn("router status", report["page"])
        self.assertEqual(report["closed"], ["endless", "stalled"], detail)
        self.assertIn("------------ Complete Sueecssful --------------------\n", output)


@unittest.skipUnless(shutil.which("lighttpd"), "needs lighttpd (scripts/install-deps)")
class RelayOnTheBoard(unittest.TestCase):
    def test_started_at_boot_and_dvsd_reads_the_pushed_settings_after_its_reboot(self):
        board = Board()
        self.addCleanup(board.close)
        set_net_way(board, dict(SETTINGS, isneedhelp="Yes"))
        with open(board.path("/proc/cmdline"), "w") as f:
            f.write("mem=64M console=ttyAMA0,115200 barcode=TEST1234\n")
        board.start()
        self.assertTrue(board.wait_for("RTSP LISTEN ON PORT 574\n"), board.output())
        # The peers join the board's LAN on the router end of its namespace.
        peers = tempfile.mkdtemp(prefix="dvs-relay-peers-")
        self.addCleanup(shutil.rmtree, peers, ignore_errors=True)
        with open(os.path.join(peers, "peers.log"), "w") as log:
            server = subprocess.Popen(["nsenter", "-t", str(board.proc.pid), "-U", "-n", "--preserve-credentials",
                                       sys.executable, os.path.join(SUPPORT, "relay_peers.py"), peers, "push",
                                       "router"], stdout=log, stderr=log)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)

        # relaymate's reboot boots the board again: dvsd starts a second time.
        rebooted = wait_until(lambda: board.output().count("RTSP LISTEN ON PORT 574\n") == 2, 300)
        relay_log = read(board.path("/run/relaymate.log"))
        self.assertTrue(rebooted, relay_log[-3000:] + read(os.path.join(peers, "peers.log"))[-2000:])
        self.assertIn("------------\trelaymate 2.1\t----------------\n", relay_log)
        self.assertIn("------------ Complete Sueecssful Reboot --------------------\n", relay_log)
        self.assertIn("reboot\treboot\n", read(board.path("/run/commands.log")))
        net_way = read(board.path("/dvs/net_way.ini"))
        for key, value in (("rtsp_port", 8554), ("enable_upnp", 2), ("rand_port", 0)):
            self.assertRegex(net_way, rf"(?m)^{key}\s+= {value}$")
        # dvsd of the new boot reads them: the login answer carries the UPnP mode and port choice.
        reply = admin_client(self, board).reply
        self.assertEqual((reply.enable_upnp, reply.rand_port), (2, 0))


class RelayLauncher(unittest.TestCase):
    """scripts/board-relay with a stand-in relaymate that ends with the statuses it is given."""

    def launch(self, statuses, flags=("Yes", "No"), log=""):
        """Runs the launcher on a fresh board root (no dvsd, run/relaymate.log holding `log`) until it
        ends; returns its status and the stand-in's runs as (working folder, board time) pairs."""
        board = Board()
        self.addCleanup(board.close)
        set_net_way(board, {"isneedhelp": flags[0], "ishelped": flags[1]})
        if log:
            with open(board.path("/run/relaymate.log"), "w") as f:
                f.write(log)
        build = tempfile.mkdtemp(prefix="dvs-relay-build-")
        self.addCleanup(shutil.rmtree, build, ignore_errors=True)
        os.symlink(os.path.join(BUILD, "dvs-board"), os.path.join(build, "dvs-board"))
        self.runs = os.path.join(build, "runs")
        with open(os.path.join(build, "statuses"), "w") as f:
            f.write("".join(f"{s}\n" for s in statuses))
        with open(os.path.join(build, "relaymate"), "w") as f:
            f.write('#!/bin/sh\necho "$PWD $("$(dirname "$0")/dvs-board" --root "$DVS_ROOT" clock)" >> "$(dirname "$0")/runs"\n'
                    'echo "relaymate output"\n'
                    'status=$(head -n 1 "$(dirname "$0")/statuses"); sed -i 1d "$(dirname "$0")/statuses"\n'
                    'exit "$status"\n')
        os.chmod(os.path.join(build, "relaymate"), 0o755)
        self.launcher = subprocess.Popen([RELAY, build], env=dict(os.environ, DVS_ROOT=board.root))
        self.addCleanup(self.launcher.kill)
        return board

    def test_runs_by_the_help_flags_and_the_exit_status(self):
        for flags, statuses, status, runs in ((("Yes", "No"), [1, 1, 0], 0, 3),
                                              (("Yes", "No"), [1, 75], 75, 2),
                                              (("Yes", "Yes"), [1], 0, 0),
                                              (("No", "No"), [1], 0, 0)):
            with self.subTest(flags=flags, statuses=statuses):
                board = self.launch(statuses, flags)
                self.assertEqual(self.launcher.wait(60), status)
                lines = read(self.runs).splitlines()
                self.assertEqual(len(lines), runs)
                self.assertTrue(all(line.split()[0] == board.path("/dvs") for line in lines), lines)
                self.assertEqual(read(board.path("/run/relaymate.log")), "relaymate output\n" * runs)

    def test_a_log_past_one_mebibyte_moves_aside_before_the_next_run(self):
        old = "an earlier boot's line\n" * 50000  # 1.1 MB
        for log, kept in ((old, old), ("short\n", "")):
            with self.subTest(size=len(log)):
                board = self.launch([1, 0], log=log)
                self.assertEqual(self.launcher.wait(60), 0)
                self.assertEqual(read(board.path("/run/relaymate.log.1")), kept)
                self.assertEqual(read(board.path("/run/relaymate.log")),
                                 ("" if kept else log) + "relaymate output\n" * 2)

    def test_after_status_255_runs_again_once_the_board_clock_moved_60_seconds(self):
        board = self.launch([255, 0])
        self.assertTrue(wait_until(lambda: len(read(self.runs).splitlines()) == 1, 60))
        # No dvsd runs: the clock is moved in the board root, and the launcher's pause ends with it
        # (60 s of real time would end it too; these waits are shorter). The pause may begin after a
        # move, so the clock moves until the second run.
        for _ in range(20):
            board_tool(board, "clock", "advance", "60")
            if wait_until(lambda: len(read(self.runs).splitlines()) == 2, 2):
                break
        self.assertEqual(len(read(self.runs).splitlines()), 2, read(self.runs))
        self.assertEqual(self.launcher.wait(60), 0)
        first, second = (int(line.split()[1]) for line in read(self.runs).splitlines())
        self.assertGreaterEqual(second - first, 60)


if __name__ == "__main__":
    unittest.main()
