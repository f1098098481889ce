#!/usr/bin/python3
"""Loading speed and memory of corvane against pandas, measured side by side.

Writes a data file of ROWS rows with 39 features in the converter's c layout
("%f," per value, then the class number), then times corvane on it (a run that
only loads: no hidden neurons, no training) with CORVANE_THREADS=1 and with
the default (all cores), and pandas.read_csv (C engine, float32) on the same
file, and compares corvane's peak resident memory with the size of the
feature matrix plus the row labels. With a second corvane (BASELINE=path, for
instance a build of an older tree), that one is timed in the same run too.
Every timing is the best of REPEATS (default 3) runs, taken in turns.

Usage: [BASELINE=path/to/old/corvane] bench/corvane/loading_bench.py [path/to/corvane] [rows]
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

FEATURES = 39
CLASSES = 61


def write_data(path, rows):
    rng = np.random.default_rng(1)
    with open(path, "w") as out:
        chunk = 100_000
        for start in range(0, rows, chunk):
            n = min(chunk, rows - start)
            values = rng.normal(0.0, 5.0, size=(n, FEATURES)).astype(np.float32)
            classes = rng.integers(1, CLASSES + 1, size=n)
            table = pd.DataFrame(values)
            table[FEATURES] = classes
            fmt = ["%f"] * FEATURES + ["%d"]
            np.savetxt(out, table.to_numpy(dtype=object), fmt=fmt, delimiter=",")


def time_corvane(corvane, stem, threads=None):
    """Wall time and peak resident memory of a run that only loads.

    The peak comes from GNU time, not from this process's rusage: a child
    forked from a large Python process would report Python's own size."""
    for leftover in (stem + ".wts", stem + ".fre"):
        if os.path.exists(leftover):
            os.remove(leftover)
    env = dict(os.environ)
    env.pop("CORVANE_THREADS", None)
    if threads is not None:
        env["CORVANE_THREADS"] = str(threads)
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", corvane, stem, "0", "0", "0.1", "0", "1", "4", "0"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("corvane failed:\n" + proc.stdout + proc.stderr)
    peak_kib = int(proc.stderr.strip().splitlines()[-1])
    return seconds, peak_kib * 1024


def time_pandas(path):
    start = time.perf_counter()
    frame = pd.read_csv(path, header=None, engine="c", dtype=np.float32)
    seconds = time.perf_counter() - start
    assert frame.shape[1] == FEATURES + 1
    return seconds


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    corvane = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build/src/corvane/corvane")
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    if not os.path.exists("/usr/bin/time"):
        sys.exit("needs GNU time for the peak memory: apt-get install time")
    neighbors = 4
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        stem = os.path.join(work, "bench")
        path = stem + ".data"
        write_data(path, rows)
        size_mb = os.path.getsize(path) / 1e6
        # Warm the page cache so that both sides read from memory.
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass
        baseline = os.environ.get("BASELINE")
        repeats = int(os.environ.get("REPEATS", "3"))
        sides = [("corvane, 1 thread", lambda: time_corvane(corvane, stem, 1)),
                 ("corvane, default threads", lambda: time_corvane(corvane, stem)),
                 ("pandas read_csv (C engine, float32)", lambda: (time_pandas(path), 0))]
        if baseline:
            sides.insert(0, ("baseline corvane " + baseline, lambda: time_corvane(baseline, stem)))
        results = {name: [] for name, _ in sides}
        for _ in range(repeats):
            for name, run in sides:
                results[name].append(run())
    matrix_bytes = (rows + 2 * neighbors) * FEATURES * 4 + rows * 4
    print(f"OPENBLAS_CORETYPE={os.environ.get('OPENBLAS_CORETYPE', '(unset)')}")
    print(f"file: {rows} rows x {FEATURES} features, {size_mb:.1f} MB; best of {repeats} runs each, in turns")
    best = {name: min(r[0] for r in runs) for name, runs in results.items()}
    for name, seconds in best.items():
        print(f"{name}: {seconds:.3f} s ({size_mb / seconds:.0f} MB/s)")
    pandas_s = best["pandas read_csv (C engine, float32)"]
    corvane_s = best["corvane, default threads"]
    print(f"speed ratio pandas/corvane: {pandas_s / corvane_s:.2f}x (goal >= 6)")
    print(f"speed-up of the default threads over 1 thread: {best['corvane, 1 thread'] / corvane_s:.2f}x")
    if baseline:
        print(f"speed-up over the baseline: {best['baseline corvane ' + baseline] / corvane_s:.2f}x (goal >= 2)")
    for name, runs in results.items():
        if name.startswith("pandas"):
            continue
        peak_bytes = max(r[1] for r in runs)
        print(f"{name}: peak RSS {peak_bytes / 2**20:.1f} MiB; FeatureMatrix + RowLabels: {matrix_bytes / 2**20:.1f} MiB; "
              f"overhead {(peak_bytes - matrix_bytes) / 2**20:.1f} MiB (goal <= 64)")


if __name__ == "__main__":
    main()
