#!/usr/bin/env python3
"""The cost of playing a recording of the box on the TV: CPU seconds (user + system) per second of
media of the player's threads (its four workers, the player and the position display), the simulated
video decoder's thread and the video output's composer (the screen's composition included), beside
`ffmpeg -v error -i FILE -f null -` decoding the same file in the same run. Prints the figures, the
threads' shares and the ratio (goal: at most 2); the figures depend on the machine and its load.

    bench/playback_load.py [--seconds N]      (DVS_BUILD_DIR: the build, default ./build)
"""
import argparse
import glob
import os
import resource
import subprocess
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path[:0] = [os.path.dirname(os.path.abspath(__file__))]
from dvsd_load import board_tool, measure, power_on, press_key, start_board, wait  # noqa: E402

RATIO_GOAL = 2.0
# The threads that play a file: the player's own and the simulated platform's decoder and screen.
PLAYER_THREADS = ("mp4 ", "sim vdec", "sim vo", "play_timer", "MP4 play timer")


def ffmpeg_cpu_per_second(path):
    duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                     path], capture_output=True, text=True, check=True).stdout)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return used / duration, duration


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20, help="playback measured, and twice that recorded")
    window = parser.parse_args().seconds
    board = start_board()
    try:
        power_on(board)
        board_tool(board, "disk", "insert", "0")
        # A recording of the box: the composite input, as the RECORD key makes it.
        press_key(board, "RECORD")
        wait("the recording", lambda: glob.glob(board.path("/mnt/disk_0/record/AV-*_000.mp4")))
        time.sleep(2 * window + 5)
        press_key(board, "RECORD")
        wait("the recording's end", lambda: "Record End...\n" in board.output())
        part = glob.glob(board.path("/mnt/disk_0/record/AV-*_000.mp4"))[0]
        reference, duration = ffmpeg_cpu_per_second(part)

        press_key(board, "PLAY_PAUSE")
        wait("the playback list", lambda: board_tool(board, "focus").split()[-1] == "65")
        press_key(board, "OK")
        wait("the player", lambda: "read mp4 info ok!!!!1" in board.output())
        time.sleep(2)  # the workers under way
        stage = measure(board.proc.pid, "playing", window)
        player = sum(share for name, share in stage.per_name.items() if name.startswith(PLAYER_THREADS)) / 100
    finally:
        board.close()
    print(f"\nrecording of {duration:.1f} s")
    print(f"  player (its threads, the decoder's and the screen's): {player:.3f} CPU s per media s")
    print(f"  ffmpeg -i FILE -f null -:                              {reference:.3f} CPU s per media s")
    ratio = player / reference if reference > 0 else float("inf")
    print(f"  ratio {ratio:.2f}   (goal: at most {RATIO_GOAL})")


if __name__ == "__main__":
    main()
