#!/usr/bin/env python3
"""relaymate's relay against a direct fetch: a 4 MB file and a page of 10 pictures fetched with curl
from the home router (a real lighttpd) directly and through the fake relay server and relaymate, in
the same run, on the board's LAN of the whole-program tests (tests/system/relay_board.py). Prints the
throughputs and the relayed/direct ratios; the relay moves each job's answer in pieces of 10,000
bytes with a tick's pause after each, which caps one job near 1 MB/s. It prints only: the figures
depend on the machine and its load.

    bench/relay_load.py      (DVS_BUILD_DIR: the build, default ./build)
"""
import os
import shutil
import sys
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
os.environ.setdefault("DVS_BUILD_DIR", os.path.join(SOURCE, "build"))
os.environ.setdefault("DVS_SOURCE_DIR", SOURCE)
sys.path[:0] = [os.path.join(SOURCE, "tests/system")]
from board import Board  # noqa: E402
from relay_board import run_assistance  # noqa: E402


def main():
    if not shutil.which("lighttpd"):
        sys.exit("relay_load needs lighttpd (scripts/install-deps)")
    board = Board()
    peers = tempfile.mkdtemp(prefix="dvs-relay-bench-")
    try:
        result, output = run_assistance(board, peers, "bench")
        bench = os.path.join(peers, "bench.txt")
        if result.returncode != 0 or not os.path.exists(bench):
            sys.exit(f"relaymate ended with {result.returncode}\n{output[-3000:]}{result.stderr[-2000:]}")
        with open(bench) as f:
            sys.stdout.write(f.read())
    finally:
        board.close()
        shutil.rmtree(peers, ignore_errors=True)


if __name__ == "__main__":
    main()
