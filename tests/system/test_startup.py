"""dvsd starts on a fresh board root, and stops with the right message on bad configuration."""
import os
import subprocess
import time
import unittest

from board import BUILD, NETNS, Board, board_tool


def thread_names(pid):
    """The names of a process's threads as the system shows them (top -H, /proc/PID/task/*/comm)."""
    names = []
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "comm")) as f:
                names.append(f.read().rstrip("\n"))
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return names


class StartUp(unittest.TestCase):
    def setUp(self):
        self.board = Board()

    def tearDown(self):
        self.board.close()

    def test_prints_the_banner_and_the_start_line_and_keeps_running(self):
        host_paths = ["/dvs", "/mnt/disk_1", "/update"]
        existed = {p: os.path.exists(p) for p in host_paths}
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())
        out = self.board.output()
        self.assertIn(">Info     : Project Ver  : 1.4.2\n", out)
        self.assertIn("--------------Version Information--------------\n", out)
        self.assertLess(out.index("Project Ver"), out.index("DIGTAL VIDEO SERVER START"))
        # The reboot thread is up (its first line may come just after the start line).
        self.assertTrue(self.board.wait_for(">Info     : system time is "), self.board.output())
        time.sleep(1)
        self.assertIsNone(self.board.proc.poll(), "dvsd ended: " + out)
        self.assertNotIn("DIGTAL VIDEO SERVER END", self.board.output())
        self.assertEqual({p: os.path.exists(p) for p in host_paths}, existed)

    def test_the_threads_carry_their_names_in_the_system(self):
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())
        expected = {"MSG RECV", "IR RECV", "INTRANET", "STREAM PROCESS", "Watch dog", "Reboot box", "record",
                    "sim ctl", "sim watchdog", "sim avenc 0", "sim vo"}
        names = set()
        end = time.monotonic() + 60
        while not expected <= names and time.monotonic() < end:
            time.sleep(0.05)
            names = set(thread_names(self.board.proc.pid))
        self.assertLessEqual(expected, names)

    def test_nightly_reboot_ends_dvsd_with_the_reboot_status(self):
        self.board.start()
        self.assertTrue(self.board.wait_for("DIGTAL VIDEO SERVER START\n"), self.board.output())
        # Past the first wait at any hour; the reboot may end dvsd before the verb's answer is sent. A
        # move that comes before the reboot thread began its wait only moves that wait's start: the
        # clock moves on again until dvsd ends.
        end = time.monotonic() + 60
        while self.board.proc.poll() is None and time.monotonic() < end:
            board_tool(self.board, "clock", "advance", "90000", check=False)
            time.sleep(0.5)
        self.assertEqual(self.board.wait_exit(), 75)
        self.assertIn(">Info     : Will reboot box now!!!!!\n", self.board.output())
        with open(self.board.path("/run/commands.log")) as f:
            self.assertEqual(f.read().splitlines()[-1], "reboot\treboot")

    def test_missing_user_list_stops_with_status_255(self):
        os.remove(self.board.path("/dvs/user_list.ini"))
        self.board.start()
        self.assertEqual(self.board.wait_exit(), 255)
        out = self.board.output()
        self.assertIn("kel_iniparser: cannot open /dvs/user_list.ini\n", out)
        self.assertIn(">File     : src/app/kel_dvs_init\n>Function : Kel_DevState_Init\n", out)
        self.assertIn(">Error    : Load user_list.ini error\n", out)
        self.assertIn(">File     : src/app/kel_dvs_server\n>Function : main\n", out)
        self.assertIn(">Error    : Initial device state error\n", out)
        self.assertNotIn("Version Information", out)

    def test_torn_config_file_stops_with_status_255(self):
        with open(self.board.path("/dvs/config_chn.ini"), "a") as f:
            f.write("[tv]\ncountry = 3")  # a last line without its line feed
        self.board.start()
        self.assertEqual(self.board.wait_exit(), 255)
        self.assertIn("kel_iniparser: input line too long\n", self.board.output())
        self.assertIn(">Error    : Load config_chn.ini error\n", self.board.output())


class BoardControl(unittest.TestCase):
    def test_clock_verbs_move_the_board_clock_and_unknown_verbs_fail(self):
        board = Board()
        try:
            board.start()
            self.assertTrue(board.wait_for("DIGTAL VIDEO SERVER START\n"), board.output())
            # The board clock runs on from the set time: by as much as the host's clock meanwhile,
            # which on a busy machine may be several seconds.
            since = time.monotonic()
            board_tool(board, "clock", "set", "1000000000")
            now = int(board_tool(board, "clock"))
            self.assertGreaterEqual(now, 1000000000)
            self.assertLessEqual(now, 1000000000 + time.monotonic() - since + 1)
            advanced = int(board_tool(board, "clock", "advance", "60"))
            self.assertGreaterEqual(advanced, now + 60)
            self.assertLessEqual(advanced, 1000000060 + time.monotonic() - since + 1)
            self.assertIn("clock", board_tool(board, "help"))
            result = subprocess.run([os.path.join(BUILD, "dvs-board"), "--root", board.root, "nonsense"],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("unknown verb", result.stderr)
        finally:
            board.close()


class NetworkUtilities(unittest.TestCase):
    def test_interface_addresses_inside_the_board_namespace(self):
        # eth0 gets a fixed MAC, ppp0 stands for the PPPoE link, whose own MAC is never used.
        script = ("ip link set eth0 address 02:00:00:00:00:e0 && "
                  "ip link add ppp0 type veth peer name ppp0peer && ip addr add 10.9.9.9/32 dev ppp0 && ip link set ppp0 up && "
                  "exec \"$0\" --gtest_filter='LocalIpMac.*'")
        result = subprocess.run(["unshare", "-rn", NETNS, "sh", "-c", script,
                                 os.path.join(BUILD, "tests/unit_tests")],
                                env=dict(os.environ, DVS_NETNS_TEST="1"), capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("[  PASSED  ] 1 test", result.stdout)


if __name__ == "__main__":
    unittest.main()
