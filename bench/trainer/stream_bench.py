#!/usr/bin/python3
"""Streamed epochs (--memory) against the same epochs held in memory, side by
side on two cores (taskset -c 0,1, CORVANE_THREADS=2).

Writes a data file of ROWS rows of 39 features in 61 classes ("%f" values,
the converter's c layout) and trains two networks on it for EPOCHS shuffled
epochs (bunches of 256, 4 neighbours): the deep recipe (3 x 1024 ReLU) on
the first DEEP_ROWS rows and the one-hidden-layer network (150 sigmoid) on
all of them. Each is run held (no --memory) and streamed with a budget of a
quarter of what its rows take held (the corpus four times the budget), the
two in turns, REPEATS pairs; the epoch time is the mean of the run's
"Seconds taken" lines (the loading is left out), and the figures are the
medians of each side and of the pairs' ratios (a pair shares the machine's
state, which drifts on a shared machine). Peak resident memory comes from
GNU time; "the network's own" is the peak of the same run on the first 3000 rows held (program, network,
bunch buffers, OpenBLAS), so the goal is peak <= 1.15 x (budget + that).
Then the one-hidden-layer network with one budget on corpora of 1, 2, 4
and 8 times it (prefixes of the file), each against its held run: how the
epoch time grows with the corpus. The OpenBLAS kernel is the one its
OPENBLAS_VERBOSE=2 line names.

Usage: bench/trainer/stream_bench.py [path/to/corvane] [rows]
"""
import os
import re
import subprocess
import sys
import tempfile

import random

FEATURES = 39
CLASSES = 61
NEIGHBORS = 4
BUNCH = 256
EPOCHS = int(os.environ.get("EPOCHS", "2"))
REPEATS = int(os.environ.get("REPEATS", "2"))
DEEP_ROWS = int(os.environ.get("DEEP_ROWS", "60000"))
NETWORKS = {
    "deep 3 x 1024 relu": ["--hidden", "1024,1024,1024", "--hidden-type", "relu", "--momentum", "0.9"],
    "one hidden 150 sigmoid": [],
}
# The deep recipe's rate of the guide; the small network's of the README.
RATES = {"0": "0.0002", "150": "0.01"}


def write_rows(path, rows):
    rng = random.Random(1)
    with open(path, "w") as out:
        for _ in range(rows):
            c = rng.randint(1, CLASSES)
            out.write(",".join("%f" % (rng.gauss(0.0, 1.0) + 0.05 * c) for _ in range(FEATURES)) + ",%d\n" % c)


def prefix(source, path, rows):
    with open(source) as src, open(path, "w") as out:
        for _, line in zip(range(rows), src):
            out.write(line)


def held_bytes(rows):
    return (rows + 2 * NEIGHBORS) * FEATURES * 4 + rows * 4


def run(corvane, folder, options, hidden, verbose=False):
    """Mean epoch seconds and peak resident bytes of one run."""
    for leftover in ("t.wts", "t.fre", "t.wts.input", "t.ckpt"):
        if os.path.exists(os.path.join(folder, leftover)):
            os.remove(os.path.join(folder, leftover))
    env = dict(os.environ, CORVANE_THREADS="2", CORVANE_PROGRESS="0")
    if verbose:
        env["OPENBLAS_VERBOSE"] = "2"
    command = ["taskset", "-c", "0,1", "/usr/bin/time", "-f", "peak %M", corvane] + options + \
              ["--shuffle", "--seed", "3", "t", hidden, str(EPOCHS), RATES[hidden], "0", "1", str(NEIGHBORS), str(BUNCH)]
    proc = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        sys.exit("corvane failed:\n" + proc.stdout + proc.stderr)
    seconds = [float(s) for s in re.findall(r"^Seconds taken: ([0-9.]+)$", proc.stdout, re.M)]
    peak = int(re.findall(r"^peak (\d+)$", proc.stderr, re.M)[-1]) * 1024
    kernel = re.findall(r"^Core: (\S+)", proc.stderr, re.M)
    return sum(seconds) / len(seconds), peak, kernel[0] if kernel else None


def folder_with(base, name, source, rows):
    folder = os.path.join(base, name)
    os.makedirs(folder, exist_ok=True)
    prefix(source, os.path.join(folder, "t.data"), rows)
    return folder


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if len(values) % 2 else (values[len(values) // 2 - 1] + values[len(values) // 2]) / 2


def side_by_side(corvane, folder, rows, budget, options, hidden):
    """Held and streamed in turns, REPEATS pairs: the median of each side's
    epoch time and of the pairs' ratios (a pair shares the machine's state),
    and the largest peak of each side."""
    held, streamed, ratios, peaks = [], [], [], {"held": 0, "streamed": 0}
    for _ in range(REPEATS):
        a, peak_a, _ = run(corvane, folder, options, hidden)
        b, peak_b, _ = run(corvane, folder, ["--memory", str(budget)] + options, hidden)
        held.append(a)
        streamed.append(b)
        ratios.append(b / a)
        peaks["held"] = max(peaks["held"], peak_a)
        peaks["streamed"] = max(peaks["streamed"], peak_b)
    return median(held), median(streamed), median(ratios), peaks


def main():
    corvane = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/src/corvane/corvane")
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 400_000
    base = tempfile.mkdtemp(prefix="stream_bench_")
    source = os.path.join(base, "all.data")
    write_rows(source, rows)
    small = folder_with(base, "small", source, 3000)
    _, _, kernel = run(corvane, small, [], "150", verbose=True)
    print(f"OpenBLAS kernel: {kernel}; {EPOCHS} epochs a run, medians of {REPEATS} pairs, two cores")
    for name, options in NETWORKS.items():
        hidden = "0" if options else "150"
        n = min(rows, DEEP_ROWS) if options else rows
        folder = folder_with(base, name.split()[0], source, n)
        budget = held_bytes(n) // 4
        _, own, _ = run(corvane, small, options, hidden)
        held_s, stream_s, ratio, peaks = side_by_side(corvane, folder, n, budget, options, hidden)
        held_peak, stream_peak = peaks["held"], peaks["streamed"]
        goal = 1.15 * (budget + own)
        print(f"{name}: {n} rows, held {held_bytes(n) / 2**20:.1f} MiB, budget {budget / 2**20:.1f} MiB")
        print(f"  epoch held {held_s:.3f} s, streamed {stream_s:.3f} s: {ratio:.3f}x (goal <= 1.1x)")
        print(f"  peak held {held_peak / 2**20:.1f} MiB, streamed {stream_peak / 2**20:.1f} MiB; network's own "
              f"{own / 2**20:.1f} MiB: streamed / (budget + own) = {stream_peak / (budget + own):.3f} "
              f"(goal <= 1.15, {'met' if stream_peak <= goal else 'missed'})")
    print("one hidden 150 sigmoid, one budget, corpus 1x to 8x of it:")
    budget = held_bytes(rows // 8) - 1
    for times in (1, 2, 4, 8):
        n = rows * times // 8
        folder = folder_with(base, f"grow{times}", source, n)
        held_s, stream_s, ratio, peaks = side_by_side(corvane, folder, n, budget, [], "150")
        stream_peak = peaks["streamed"]
        print(f"  {times}x ({n} rows): held {held_s:.3f} s, streamed {stream_s:.3f} s: {ratio:.3f}x, "
              f"{1e6 * stream_s / n:.2f} us a row streamed, peak {stream_peak / 2**20:.1f} MiB")
    subprocess.run(["rm", "-rf", base])


if __name__ == "__main__":
    main()
