"""Timing helpers shared by the bench scripts."""
import subprocess
import sys
import time


def timed(command):
    """Wall time and peak resident memory of a command, the peak from GNU
    time (a child of a large Python process would report Python's size)."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{command[0]} failed:\n{proc.stderr}")
    return seconds, int(proc.stderr.strip().splitlines()[-1]) * 1024


def warm(path):
    """Reads a file once, so that every side reads it from the page cache."""
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass
