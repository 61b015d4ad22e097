#!/usr/bin/env python3
"""dvsd as a whole: CPU and memory of a running dvsd on a fresh simulated board, and the live path's
added latency.

dvsd runs in its own namespaces as in the whole-program tests (tests/system/board.py), with clients
from tests/support/dvs_client.py. For each stage of board activity it prints the CPU share of one core
per thread name over a window (utime + stime of /proc/PID/task/*/stat, threads grouped by their name),
the total and the resident memory; then the live path's latency from bench/live_path_bench, and the
goals beside the figures. It prints only: the figures depend on the machine and its load.

    bench/dvsd_load.py [--window SECONDS]      (DVS_BUILD_DIR: the build, default ./build)
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
os.environ.setdefault("DVS_BUILD_DIR", os.path.join(SOURCE, "build"))
os.environ.setdefault("DVS_SOURCE_DIR", SOURCE)
sys.path[:0] = [os.path.join(SOURCE, "tests/system"), os.path.join(SOURCE, "tests/support")]
from board import BUILD, Board, board_tool, press_key  # noqa: E402
from dvs_client import CLIENT_PC, CLIENT_PHONE, MediaClient, Netns, admin_password  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
ENCODER_THREAD = re.compile(r"venc", re.I)  # the simulated encoder's threads, once they carry names
CAMERA_INPUT = "4"  # the decoder chip's input of the camera (AV channel 1)

# Goals.
CLIENT_GOAL = 3.0       # % of a core a streaming client adds beyond its encoder
IDLE_CLIENT_GOAL = 0.5  # % of a core an idle logged-in client adds
LATENCY_GOAL_US = 1000  # the live path's median added latency may grow by this much
# The live path's latency when this benchmark was written (live_path_bench on the development
# machine): plain loopback send median 108 us, live path with one client 170 us.
TODAY_PLAIN_US, TODAY_LIVE_US = 108.0, 170.0


def task_times(pid):
    """{tid: (name, CPU ticks)} of the process's threads now."""
    times = {}
    for stat in glob.glob(f"/proc/{pid}/task/*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:  # the thread ended meanwhile
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        times[stat.split("/")[4]] = (name, int(fields[11]) + int(fields[12]))  # utime, stime
    return times


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Stage:
    def __init__(self, per_name, rss):
        self.per_name, self.rss = per_name, rss
        self.total = sum(per_name.values())
        self.encoder = sum(v for k, v in per_name.items() if ENCODER_THREAD.search(k))


def measure(pid, label, window):
    """CPU % of one core per thread name over `window` seconds; threads that started within the window
    count from 0, threads that ended within it are not counted."""
    start, t0 = task_times(pid), time.monotonic()
    time.sleep(window)
    end, seconds = task_times(pid), time.monotonic() - t0
    per_name = {}
    for tid, (name, ticks) in end.items():
        used = ticks - (start[tid][1] if tid in start else 0)
        per_name[name] = per_name.get(name, 0.0) + 100.0 * used / TICKS / seconds
    stage = Stage(per_name, rss_mib(pid))
    print(f"\n({label})  window {seconds:.1f} s   total {stage.total:6.2f} % of a core   RSS {stage.rss:.1f} MiB")
    counts = {}
    for name, _ in end.values():
        counts[name] = counts.get(name, 0) + 1
    for name, share in sorted(per_name.items(), key=lambda kv: -kv[1]):
        print(f"    {name:<16} x{counts[name]:<3} {share:6.2f} %")
    return stage


class Reader:
    """Drains a client's AV connection, as a player would."""

    def __init__(self, client):
        self.client, self.sock, self.bytes = client, client.av.sock, 0
        self.sock.settimeout(0.5)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.running = True
        self.thread.start()

    def run(self):
        while self.running:
            try:
                data = self.sock.recv(1 << 16)
            except TimeoutError:
                continue
            except OSError:
                return
            if not data:
                return
            self.bytes += len(data)


def wait(what, condition, timeout=60):
    """True when `condition` came true within `timeout`; else says so."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    print(f"\n({what} did not come within {timeout} s)")
    return False


def login(netns, n, password, what, **fields):
    """A logged-in client, or None (said) when dvsd refused it: the box has two AV channels, and the TV
    output holds one while it is on."""
    client = MediaClient(netns, n, "admin", password, **fields)
    reply = client.login()
    if reply.status == 200:
        return client
    client.close()
    print(f"\n(the {what} was refused with {reply.status}: live {reply.live}, local {reply.local}, "
          f"recording {reply.recording})")
    return None


def stream(netns, n, password, what, readers, **fields):
    """Logs a client in and drains its AV connection; whether its stream came."""
    client = login(netns, n, password, what, **fields)
    if not client:
        return False
    readers.append(Reader(client))
    return wait(f"the {what}'s stream", lambda: readers[-1].bytes > 0)


def added(later, earlier):
    return later.total - earlier.total, later.encoder - earlier.encoder


def print_client_goal(what, later, earlier):
    if not later or not earlier:
        print(f"  {what}: not measured")
        return
    total, encoder = added(later, earlier)
    beyond = total - encoder
    note = "" if encoder else " (no thread named after the encoder: beyond = all it added)"
    print(f"  {what}: adds {total:5.2f} %, encoder threads {encoder:5.2f} %, beyond its encoder {beyond:5.2f} %"
          f"   goal <= {CLIENT_GOAL} %{note}")


def live_path_latency():
    """{what: (median us, p99 us)} from the live path benchmark, and its output."""
    out = subprocess.run([os.path.join(BUILD, "bench/live_path_bench")], capture_output=True, text=True,
                         timeout=600, check=True).stdout
    figures = {m[1].strip(): (float(m[2]), float(m[3]))
               for m in re.finditer(r"^(.*?)\s+median\s+([\d.]+) us\s+p99\s+([\d.]+) us", out, re.M)}
    return figures, out


def start_board():
    board = Board()
    # A box whose first configuration is done and whose menu language was chosen: the desktop takes
    # the keys.
    board.set_config("firstconf", 1)
    board.set_config("def_language", 1)
    board.start()
    if not board.wait_for("DIGTAL VIDEO SERVER START\n") or not board.wait_for("RTSP LISTEN ON PORT 574\n"):
        board.close()
        raise SystemExit("dvsd_load: dvsd did not start\n" + board.output()[-3000:])
    return board


def power_on(board):
    press_key(board, "POWER")
    wait("power-on", lambda: "Audio by pass chnle" in board.output())


def streaming_stages(window):
    """(a) to (e) on one board: {label: Stage}."""
    board = start_board()
    readers, stages = [], {}
    try:
        pid = board.proc.pid
        netns = Netns(pid)
        password = admin_password(board)
        print(f"dvsd {pid} on a fresh board {board.root}")
        stages["a"] = measure(pid, "a: standby", window)
        power_on(board)
        stages["b"] = measure(pid, "b: TV on", window)

        if stream(netns, 0, password, "PC client", readers, client_type=CLIENT_PC, source=0, size_code=1):
            stages["c"] = measure(pid, "c: TV on + PC client 352x288", window)
        if stream(netns, 1, password, "phone client", readers, client_type=CLIENT_PHONE, source=3, size_code=0):
            stages["d"] = measure(pid, "d: + phone client 176x144 on the camera", window)
        board_tool(board, "disk", "insert", "1")
        press_key(board, "RECORD")
        if wait("the recording", lambda: glob.glob(board.path("/mnt/disk_1/record/*.mp4"))):
            stages["e"] = measure(pid, "e: + immediate recording", window)
        print("\nstreamed to the clients: " + ", ".join(f"{r.bytes / 1e6:.1f} MB" for r in readers))
        netns.close()
    finally:
        for r in readers:
            r.running = False
            r.client.close()
        board.close()
    return stages


def idle_client_stages(window):
    """(f) on a board of its own, and the same board before the client logged in."""
    board = start_board()
    client = idle = None
    try:
        pid = board.proc.pid
        netns = Netns(pid)
        print(f"\ndvsd {pid} on a fresh board {board.root}")
        power_on(board)
        board_tool(board, "signal", CAMERA_INPUT, "off")
        before = measure(pid, "f0: TV on, the camera input without signal", window)
        client = login(netns, 0, admin_password(board), "idle client", client_type=CLIENT_PC, source=3, size_code=1)
        if client:
            Reader(client)
            idle = measure(pid, "f: + a logged-in PC client on the camera, idle without signal", window)
        netns.close()
    finally:
        if client:
            client.close()
        board.close()
    return before, idle


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--window", type=float, default=10.0, help="seconds of board activity per stage")
    window = parser.parse_args().window
    print("CPU in % of one core per thread name (xN: threads of that name at the window's end)")
    s = streaming_stages(window)
    no_signal, idle_client = idle_client_stages(window)

    figures, out = live_path_latency()
    print("\nlive path (build/bench/live_path_bench):")
    print("".join("    " + line + "\n" for line in out.splitlines()), end="")
    plain = figures.get("plain loopback send")
    live = figures.get("live path, 1 client")

    print("\nGoals:")
    print_client_goal("PC client 352x288 (c - b)", s.get("c"), s["b"])
    print_client_goal("phone client 176x144 (d - c)", s.get("d"), s.get("c"))
    if idle_client:
        idle_added = idle_client.total - no_signal.total
        print(f"  idle logged-in client without signal (f - f0): adds {idle_added:5.2f} %   goal < {IDLE_CLIENT_GOAL} %")
    else:
        print("  idle logged-in client without signal: not measured")
    print(f"  for reference: the TV on adds {s['b'].total - s['a'].total:5.2f} %; RSS {s['a'].rss:.1f} MiB in "
          f"standby, {max(st.rss for st in s.values()):.1f} MiB at most")
    if plain and live:
        today = TODAY_LIVE_US - TODAY_PLAIN_US
        now_median, now_p99 = live[0] - plain[0], live[1] - plain[1]
        print(f"  live path, 1 client, added over a plain loopback send: median {now_median:.1f} us, "
              f"p99 {now_p99:.1f} us; today's median {today:.0f} us   goal <= {today + LATENCY_GOAL_US:.0f} us")
    else:
        print("  live path: the benchmark's figures were not found in its output")


if __name__ == "__main__":
    main()
