#!/usr/bin/env python3
"""The leak check of dvsd as a whole: the build with the address and undefined-behaviour sanitizers
(DVS_BUILD_DIR, default ./build-asan, configured with -DDVS_SANITIZE=address,undefined) runs on a fresh
simulated board (tests/system/board.py) through a short day: a client logs in and out, a scheduled
recording of the camera input starts, another client logs in and takes the live stream, the remote's
keys open and walk the menu, and a stop request (SIGTERM) ends dvsd while the client still streams and
the recording still runs. In the sanitizer builds a stop request ends dvsd through its clean stop
(every thread joined, main returns), so the leak check runs at its end.

It checks that dvsd ended with status 0 after "DIGTAL VIDEO SERVER END", that the recording's part has
its video and sound, and that the output holds no sanitizer report. It prints how long the stop took,
then "no problems", or the reports and what went wrong (exit status 1); dvsd's whole output is left in
DVS_BUILD_DIR/leaks-dvsd.log. Pointed at a thread-sanitizer build it checks that build's reports.

    tests/soak/leaks.py      (DVS_BUILD_DIR: the sanitizer build, default ./build-asan)
"""
import os
import re
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
os.environ.setdefault("DVS_BUILD_DIR", os.path.join(SOURCE, "build-asan"))
os.environ.setdefault("DVS_SOURCE_DIR", SOURCE)
sys.path[:0] = [os.path.join(SOURCE, "tests/system"), os.path.join(SOURCE, "tests/support")]
from board import Board, board_tool, press_key  # noqa: E402
from dvs_client import MediaClient, Netns, admin_password  # noqa: E402
from test_record import probe  # noqa: E402
from test_record_task import section, text  # noqa: E402

CAMERA = 3    # the video source of the camera input
PREPARE = 170  # the scheduler takes a task's channel up to 180 s before its start
LOGOUT_LINE = "+++++#######1++++++######\n"  # the end of a PC client's logout
KEYS = ["POWER", "MENU", "DOWN", "DOWN", "OK", "BACKSPACE", "MENU", "SOURCE", "INFO"]
# Where a sanitizer's report begins: LeakSanitizer, AddressSanitizer, UndefinedBehaviorSanitizer, and
# ThreadSanitizer when DVS_BUILD_DIR names a thread-sanitizer build.
REPORT = re.compile(r"^(==\d+==ERROR: \w+Sanitizer|.*: runtime error: |WARNING: ThreadSanitizer: )", re.M)


class Run:
    def __init__(self):
        self.board = Board()
        self.problems = []

    def problem(self, what):
        self.problems.append(what)

    def wait(self, line, since, timeout=60):
        if self.board.wait_for(line, timeout, since):
            return True
        self.problem(f"no {line!r} within {timeout} s")
        return False

    def mark(self):
        return len(self.board.output())

    def login(self, netns, n):
        client = MediaClient(netns, n, "admin", admin_password(self.board))
        status = client.login().status
        if status != 200:
            self.problem(f"client {n}: login answered {status}")
        elif not client.collect(0.5, first_within=30):
            self.problem(f"client {n}: no live stream")
        return client

    def run(self):
        start = (int(time.time()) // 60) * 60 + 3600
        with open(self.board.path("/dvs/record.ini"), "w") as f:
            f.write(section(0, [1, text(start), text(start + 600), 0, "LEAK-test", 4, CAMERA, 0, 0, 0, 0, 1]))
        self.board.start()
        if not (self.wait("DIGTAL VIDEO SERVER START\n", 0, 120) and self.wait("RTSP LISTEN ON PORT 574\n", 0)):
            return
        board_tool(self.board, "disk", "insert", "0")
        netns = Netns(self.board.proc.pid)
        try:
            passing = self.login(netns, 1)
            since = self.mark()
            passing.logout()
            self.wait(LOGOUT_LINE, since)
            passing.close()
            # The clock moves before the streaming client logs in: one silent for 45 s of the board
            # clock is dropped.
            since = self.mark()
            board_tool(self.board, "clock", "set", str(start - PREPARE))
            self.wait(f"source: {CAMERA} ", since)
            since = self.mark()
            board_tool(self.board, "clock", "set", str(start))
            self.wait("reserved record...\n", since) and self.wait("Set MP4 Audio Params success!\n", since)
            streaming = self.login(netns, 0)
            for key in KEYS:
                press_key(self.board, key)
            if not streaming.collect(0.5):
                self.problem("the streaming client's stream ended before the stop")
            self.stop()
            streaming.close()
        finally:
            netns.close()
        streams = [s[0] for s in probe(self.board.path("/mnt/disk_0/record/LEAK-test_000.mp4"))]
        if streams != ["h264", "aac"]:
            self.problem(f"the recording's part has the streams {streams}")

    def stop(self):
        asked = time.monotonic()
        self.board.proc.terminate()
        try:
            status = self.board.wait_exit(120)
        except Exception:  # noqa: BLE001 - a stop that hangs is the finding
            self.problem("dvsd did not end within 120 s of SIGTERM")
            return
        print(f"dvsd ended {time.monotonic() - asked:.1f} s after SIGTERM, the leak check included")
        if status != 0:
            self.problem(f"dvsd ended with status {status}")
        if "DIGTAL VIDEO SERVER END\n" not in self.board.output():
            self.problem("main did not return")

    def finish(self):
        out = self.board.output()
        reports = [out[m.start():m.start() + 6000] for m in REPORT.finditer(out)]
        self.board.close()
        log = os.path.join(os.environ["DVS_BUILD_DIR"], "leaks-dvsd.log")
        with open(log, "w") as f:
            f.write(out)
        print(f"dvsd's output: {log}")
        for report in reports:
            print(report)
        for what in self.problems:
            print(f"problem: {what}")
        if reports or self.problems:
            print(f"{len(reports)} sanitizer reports, {len(self.problems)} other problems")
            if self.problems and not reports:
                print(out[-4000:])
            return 1
        print("no problems")
        return 0


def main():
    run = Run()
    try:
        run.run()
    finally:
        status = run.finish()
    sys.exit(status)


if __name__ == "__main__":
    main()
