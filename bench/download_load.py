#!/usr/bin/env python3
"""A client's download of a recorded file over the board's LAN, as it really runs: dvsd on a fresh
simulated board in its own namespaces, a PC client at the router's address (10.77.0.1) logged in to
the board (10.77.0.2), the download request and begin (6.2, 6.3), the AV connection read as fast as it
comes. Beside it, in the same run and on the same path, `cat` of the same file into a socket. Prints
MB/s and CPU ms per MB of each (dvsd: its download and "AVDT" threads; cat: the process), and the ratios
beside the goals: at least 0.5 of cat's throughput, CPU per MB within 2x of cat's. The figures depend
on the machine and its load.

    bench/download_load.py [--mb N]      (DVS_BUILD_DIR: the build, default ./build)
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path[:0] = [os.path.dirname(os.path.abspath(__file__))]
from dvsd_load import TICKS, start_board, task_times  # noqa: E402
from board import board_tool  # noqa: E402
from dvs_client import (PORT_AVDT, Connection, Netns, WcpClient, admin_password, login_block,  # noqa: E402
                        parse_login_reply, parse_wcp_header, wcp_opcode, WCP_LOGIN)

THROUGHPUT_GOAL, CPU_GOAL = 0.5, 2.0
BOARD, ROUTER = "10.77.0.2", "10.77.0.1"
CAT_PORT = 9100
REQUEST, BEGIN, CANCEL = wcp_opcode(6, 2), wcp_opcode(6, 3), wcp_opcode(6, 4)
NAME = "CAM-20261217-163000_000.mp4"
RECORD_HEADER, INFO, DATA_BYTES = 20, 42, 1428
DOWNLOAD_THREADS = ("AVDT", "Kel_BoxFile_Tra")  # thread names are cut to 15 characters

# Inside the board's namespace: serves one connection with `cat FILE` as its output, then prints the
# CPU seconds cat used.
CAT_SERVER = r"""
import json, resource, socket, subprocess, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(1)
print("ready", flush=True)
conn, _ = s.accept()
subprocess.run(["cat", sys.argv[3]], stdout=conn.fileno(), check=True)
conn.close()
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(json.dumps(r.ru_utime + r.ru_stime), flush=True)
"""


def drain(sock, until):
    """Reads `sock` until until(bytes so far, last chunk) is true or it ends; the count. Into one buffer,
    so that the reader costs little beside what it measures."""
    buf = bytearray(4 << 20)
    view = memoryview(buf)
    total = 0
    while True:
        n = sock.recv_into(buf)
        if not n:
            return total
        total += n
        if until(total, view[:n]):
            return total


def entry(name):
    block = bytearray(128)
    block[0:len(name)] = name.encode()
    return bytes(block)


def command(ctl, opcode, params=b""):
    ctl.request(opcode, params=params.ljust(128, b"\0"))
    header = parse_wcp_header(ctl.recv_header(timeout=30))
    if header.payload_len:
        ctl.recv_exact(header.payload_len)
    return header.status


def download_threads_cpu(pid):
    ticks = sum(t for name, t in task_times(pid).values() if name.startswith(DOWNLOAD_THREADS))
    return ticks / TICKS


class Download:
    """The PC client at the router's address, logged in; each run downloads the file once."""

    def __init__(self, board, netns, size):
        self.board, self.size = board, size
        self.ctl = WcpClient(netns, ROUTER, dst=BOARD)
        self.av = Connection(netns, PORT_AVDT, ROUTER, BOARD)
        self.ctl.request(WCP_LOGIN, params=login_block("admin", admin_password(board)))
        status = parse_login_reply(self.ctl.recv_header()).status
        if status != 200:
            raise SystemExit(f"download_load: login refused with {status}")

    def run(self):
        """(seconds from the begin command to the end record, CPU seconds of the download threads)."""
        if command(self.ctl, REQUEST, entry(NAME)) != 203:
            raise SystemExit("download_load: download request refused\n" + self.board.output()[-2000:])
        # What the live stream sent before is not the download's: read on to the begin record.
        begin = bytes([11, INFO, 0, 0, 0]) + bytes(15) + bytes([11]) + NAME.encode()
        records = (self.size + DATA_BYTES - 1) // DATA_BYTES
        wire = 2 * (RECORD_HEADER + INFO) + records * RECORD_HEADER + self.size
        seen = bytearray()
        cpu0 = download_threads_cpu(self.board.proc.pid)
        t0 = time.monotonic()
        if command(self.ctl, BEGIN, entry(NAME)) != 203:
            raise SystemExit("download_load: begin refused")

        def found(total, chunk):
            seen.extend(chunk)
            del seen[:-max(len(chunk) + len(begin), 1 << 16)]
            return begin in seen
        drain(self.av.sock, found)
        got = len(seen) - seen.index(begin)
        got += drain(self.av.sock, lambda total, _: got + total >= wire)
        seconds = time.monotonic() - t0
        cpu = download_threads_cpu(self.board.proc.pid) - cpu0
        command(self.ctl, CANCEL)
        return seconds, cpu

    def close(self):
        self.ctl.close()
        self.av.close()


def measure_cat(board, netns, path, size):
    enter = ["nsenter", "-t", str(board.proc.pid), "-U", "-n", "--preserve-credentials"]
    server = subprocess.Popen(enter + [sys.executable, "-c", CAT_SERVER, BOARD, str(CAT_PORT), path],
                              stdout=subprocess.PIPE, text=True)
    assert server.stdout.readline().strip() == "ready"
    t0 = time.monotonic()
    sock = Connection(netns, CAT_PORT, ROUTER, BOARD).sock
    drain(sock, lambda total, _: total >= size)
    seconds = time.monotonic() - t0
    sock.close()
    cpu = json.loads(server.stdout.readline())
    server.wait(30)
    return seconds, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=int, default=256, help="size of the file downloaded, MB")
    parser.add_argument("--runs", type=int, default=5, help="downloads and cat runs, in turns")
    args = parser.parse_args()
    size, runs = args.mb * 1000000, args.runs
    board = start_board()
    try:
        board_tool(board, "disk", "insert", "0")
        folder = board.path("/mnt/disk_0/record")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, NAME)
        with open(path, "wb") as f:
            block = os.urandom(1 << 20)
            for at in range(0, size, len(block)):
                f.write(block[:min(len(block), size - at)])
        netns = Netns(board.proc.pid)
        try:
            client = Download(board, netns, size)
            cat, dvsd = [], []
            for _ in range(runs):  # in turns, so that the machine's load weighs on both alike
                cat.append(measure_cat(board, netns, path, size))
                dvsd.append(client.run())
            client.close()
        finally:
            netns.close()
    finally:
        board.close()
    mb = size / 1e6
    cat_s, cat_cpu = (statistics.median(r[i] for r in cat) for i in (0, 1))
    dvsd_s, dvsd_cpu = (statistics.median(r[i] for r in dvsd) for i in (0, 1))
    print(f"\ndownload of {mb:.0f} MB over the board's LAN ({ROUTER} -> {BOARD}), median of {runs} runs")
    print(f"  cat FILE > socket: {mb / cat_s:8.1f} MB/s   {cat_cpu * 1000 / mb:6.3f} CPU ms per MB")
    print(f"  dvsd download:     {mb / dvsd_s:8.1f} MB/s   {dvsd_cpu * 1000 / mb:6.3f} CPU ms per MB"
          f"   (its download and AVDT threads; to the end record)")
    throughput, cpu = cat_s / dvsd_s, (dvsd_cpu / cat_cpu if cat_cpu > 0 else float("inf"))
    print(f"  throughput ratio {throughput:.2f}   (goal: at least {THROUGHPUT_GOAL})")
    print(f"  CPU per MB ratio {cpu:.2f}   (goal: at most {CPU_GOAL})")


if __name__ == "__main__":
    main()
