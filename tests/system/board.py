"""A simulated board for whole-program tests: a fresh board root and dvsd running on it in a
network namespace of its own (lo, eth0 = 10.77.0.2/24, the test side "router" = 10.77.0.1/24) and
an IPC namespace of its own, which takes dvsd's message queue away with it. At every boot relaymate
runs beside dvsd as the board's start-up would (scripts/board-relay)."""
import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

BUILD = os.environ.get("DVS_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
SOURCE = os.environ.get("DVS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
NETNS = os.path.join(SOURCE, "scripts/board-netns")
GATEWAY_NETNS = os.path.join(SOURCE, "scripts/gateway-netns")
RELAY = os.path.join(SOURCE, "scripts/board-relay")


class Board:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="dvs-board-")
        subprocess.run([os.path.join(BUILD, "dvs-board"), "init", self.root], check=True)
        self.proc = None
        self._group = False
        self._out = []
        self._lock = threading.Lock()
        self._boot_lock = threading.Lock()  # guards the boot: proc, _relay, _boot, _closed
        self._relay = None   # relaymate's launcher of the current boot
        self._boot = None    # start()'s arguments, to boot again when relaymate reboots the board
        self._closed = False

    def path(self, board_path):
        return self.root + board_path

    def set_config(self, key, value):
        """Gives `key` of /dvs/config_chn.ini in the board root the value `value` (before dvsd starts)."""
        path = self.path("/dvs/config_chn.ini")
        with open(path) as f:
            config = f.read()
        config, found = re.subn(rf"(?m)^{key}(\s*)= .*$", rf"{key}\g<1>= {value}", config)
        if found != 1:
            raise AssertionError(f"config_chn.ini has {found} lines of {key}")
        with open(path, "w") as f:
            f.write(config)

    def start(self, env=None, pass_fds=(), router=None):
        """Starts dvsd; self.proc.pid is dvsd's own process id (unshare and the script exec in place).
        With `router`, a shell command, the LAN's router is a namespace of its own running that command
        (scripts/gateway-netns); self.proc is then the script, in dvsd's namespaces, and ends with it.
        Once dvsd runs, relaymate's launcher joins its namespaces; relaymate's "reboot" stops dvsd and
        starts it again here, as at boot (the new boot's output adds to output())."""
        self._boot = (env, pass_fds, router)
        environ = dict(os.environ, DVS_ROOT=self.root, **(env or {}))
        netns = [NETNS] if router is None else [GATEWAY_NETNS, router]
        self.proc = subprocess.Popen(["unshare", "-rni", *netns, os.path.join(BUILD, "dvsd")],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environ,
                                     pass_fds=pass_fds, start_new_session=router is not None)
        self._group = router is not None
        threading.Thread(target=self._pump, args=(self.proc, environ), daemon=True).start()

    def _pump(self, proc, environ):
        relay = None
        for line in proc.stdout:
            if relay is None:  # dvsd runs, so its namespaces are ready
                relay = self._start_relay(proc, environ)
            with self._lock:
                self._out.append(line.decode(errors="replace"))
        proc.stdout.close()
        # The boot is over; relaymate's own reboot stops dvsd first and then ends by itself.
        _stop_relay(relay, grace=10)

    def _start_relay(self, proc, environ):
        enter = ["nsenter", "-t", str(proc.pid), "-U", "-n", "-i", "--preserve-credentials"]
        with self._boot_lock:
            if self._closed:
                return None
            self._relay = subprocess.Popen(enter + [RELAY, BUILD], env=environ, stdin=subprocess.DEVNULL,
                                           start_new_session=True)
            threading.Thread(target=self._reboot_for_relay, args=(self._relay, proc), daemon=True).start()
            return self._relay

    def _reboot_for_relay(self, relay, proc):
        if relay.wait() != 75:
            return
        with self._boot_lock:
            if self._closed or self.proc is not proc:
                return
            self._kill()
            self.start(*self._boot)

    def _kill(self):
        if self._group:  # the script, dvsd and the router's command
            os.killpg(self.proc.pid, signal.SIGKILL)
        else:
            self.proc.kill()
        self.proc.wait()

    def output(self):
        with self._lock:
            return "".join(self._out)

    def wait_for(self, text, timeout=60, since=0):
        """True once `text` shows in the output from character `since` on (a mark taken from
        len(output()) before an action, to wait for its own line rather than an earlier one)."""
        end = time.time() + timeout
        while time.time() < end:
            if text in self.output()[since:]:
                return True
            if self.proc.poll() is not None:
                time.sleep(0.2)
                return text in self.output()[since:]
            time.sleep(0.05)
        return False

    def wait_exit(self, timeout=60):
        status = self.proc.wait(timeout)
        time.sleep(0.2)  # let the reader take the last lines
        return status

    def close(self):
        with self._boot_lock:
            self._closed = True
        _stop_relay(self._relay)
        if self.proc and self.proc.poll() is None:
            self._kill()
        if self.proc:
            self.proc.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


def _stop_relay(relay, grace=0):
    """Ends relaymate's launcher and what it runs (its own process group), once `grace` seconds have
    passed without it ending by itself."""
    if relay and grace:
        try:
            relay.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    if relay and relay.poll() is None:
        try:
            os.killpg(relay.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        relay.wait()


def start_serving(test, env=None, config=()):
    """Starts dvsd (with `env` added to its environment and the (key, value) pairs of `config` set) on a
    fresh board, closed when `test` ends, and waits until it listens for clients; returns the board."""
    board = Board()
    test.addCleanup(board.close)
    for key, value in config:
        board.set_config(key, value)
    board.start(env)
    test.assertTrue(board.wait_for("DIGTAL VIDEO SERVER START\n"), board.output())
    test.assertTrue(board.wait_for("RTSP LISTEN ON PORT 574\n"), board.output())
    return board


def run_in_board(board, *command, timeout=120):
    """Runs a command (a client such as curl or ffprobe) inside the board's network namespace, as a
    machine on its LAN; returns the finished process with its text output."""
    enter = ["nsenter", "-t", str(board.proc.pid), "-U", "-n", "--preserve-credentials"]
    return subprocess.run(enter + list(command), capture_output=True, text=True, timeout=timeout)


def menu_queue_length(board):
    """The messages waiting in dvsd's menu queue, read inside the board's IPC namespace."""
    out = subprocess.run(["nsenter", "-t", str(board.proc.pid), "-U", "-i", "--preserve-credentials",
                          "cat", "/proc/sysvipc/msg"], capture_output=True, text=True, timeout=60, check=True)
    rows = [line.split() for line in out.stdout.splitlines()[1:] if line.strip()]
    return sum(int(row[4]) for row in rows)  # the qnum column


def press_key(board, key, timeout=60):
    """Presses `key` of the box's remote once the menu has taken every key before it: the menu drops
    a key that finds others waiting, as a busy box ignores a key pressed too soon."""
    end = time.time() + timeout
    while menu_queue_length(board) > 0:
        if time.time() > end or board.proc.poll() is not None:
            raise AssertionError(f"the menu never took its waiting keys\n{board.output()[-3000:]}")
        time.sleep(0.1)
    reply = board_tool(board, "key", key)
    if not reply.endswith(" sent\n"):
        raise AssertionError(f"key {key}: {reply}")


def board_tool(board, *words, check=True):
    """Does what `dvs-board --root ROOT WORDS...` does against a running board; returns the text it
    would print on its standard output. The running board is asked on its control socket directly:
    a start of the tool costs about half a second of CPU under the address sanitizer, and the tests
    ask the board thousands of times (the tool's own asking is tested in test_startup and test_menu).
    While no board runs (`clock`), the tool itself answers."""
    if words and words[0] == "screenshot" and len(words) > 1:
        words = (words[0], os.path.abspath(words[1]), *words[2:])  # the board writes it, not we
    answer = _ask_control_socket(board.root, words)
    if answer is None:
        result = subprocess.run([os.path.join(BUILD, "dvs-board"), "--root", board.root, *words],
                                capture_output=True, text=True, timeout=60)
        answer = (result.returncode == 0, result.stdout if result.returncode == 0 else result.stderr)
    done, text = answer
    if check and not done:
        raise AssertionError(f"dvs-board {' '.join(words)}: {text}")
    return text if done else ""


def _ask_control_socket(root, words, timeout=60):
    """(done, text) of the board's answer on run/board.sock (each word ended by a NUL byte; the answer
    is a status byte, '0' done, and the verb's text), or None when no board listens there. A board
    that does not answer in time raises subprocess.TimeoutExpired, as the tool's run would."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        try:
            try:
                sock.connect(os.path.join(root, "run/board.sock"))
            except (FileNotFoundError, ConnectionRefusedError):
                return None
            try:
                sock.sendall(b"".join(word.encode() + b"\0" for word in words))
                sock.shutdown(socket.SHUT_WR)
                answer = b""
                while chunk := sock.recv(65536):
                    answer += chunk
            except (ConnectionResetError, BrokenPipeError):
                answer = b""
        except TimeoutError:
            raise subprocess.TimeoutExpired(["dvs-board", *words], timeout) from None
    if not answer:
        return False, "dvs-board: the board closed without answering\n"
    return answer[:1] == b"0", answer[1:].decode(errors="replace")


@contextlib.contextmanager
def board_clock_running(board, every=0.1):
    """Moves the board clock on by a second every `every` real seconds while the block runs, so that
    the box's pauses of board seconds (a notice shown before a reboot, the sound route's second at
    each start) end at once instead of lasting their real seconds. Only around waits whose checks do
    not depend on how far the board clock goes meanwhile (some seconds of it a second)."""
    stop = threading.Event()

    def advance():
        while not stop.wait(every):
            board_tool(board, "clock", "advance", "1", check=False)

    thread = threading.Thread(target=advance, name="board clock", daemon=True)
    thread.start()
    try:
        yield
    finally:
        stop.set()
        thread.join()
