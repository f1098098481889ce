#!/usr/bin/python3
"""One epoch of bunch training on this machine's two cores, split two ways:
2 processes x 1 BLAS thread (corvane-mpi under mpirun) against 1 process x
2 BLAS threads (corvane), measured side by side, alternating, --repeats
times. Prints each pair, the median of each side's "Seconds taken" (the
epoch alone, without loading), their ratio (goal: at most 1.1) and the
compute time per bunch of 256 rows.

With --rss, also loads a 1,000,000-row file (no epoch) with K = 1 and K = 2
and prints the peak resident memory of every process.

Usage: bench/mpi/scaling_bench.py [--build DIR] [--rows N] [--repeats R] [--rss]
Both sides run with the same OpenBLAS settings apart from the thread count;
OPENBLAS_CORETYPE is left alone (the kernels OpenBLAS picks for this CPU,
printed below).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

FEATURES = 39          # 9 x 39 = 351 inputs with 4 neighbours on each side
NEIGHBORS = 4
HIDDEN = 1024
CLASSES = 61
BUNCH = 256


def write_data(path, rows):
    """Rows of FEATURES values and a class in 1..CLASSES: 5,000 distinct rows
    repeated, so that a large file is written quickly."""
    import random
    rng = random.Random(7)
    block = []
    for r in range(5000):
        values = ",".join(f"{rng.uniform(-2, 2):.4f}" for _ in range(FEATURES))
        block.append(f"{values},{r % CLASSES + 1}\n")
    text = "".join(block)
    with open(path, "w") as f:
        for _ in range(rows // 5000):
            f.write(text)
        f.write("".join(block[: rows % 5000]))


def run(command, env_threads, cwd):
    env = dict(os.environ, OPENBLAS_NUM_THREADS=str(env_threads), OMP_NUM_THREADS=str(env_threads),
               OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    proc = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{proc.stdout}\n{proc.stderr}")
    return proc


def epoch_seconds(out):
    return float(re.search(r"^Seconds taken: ([0-9.]+)$", out, re.M).group(1))


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--rss", action="store_true")
    args = parser.parse_args()
    corvane = os.path.abspath(os.path.join(args.build, "src/corvane/corvane"))
    corvane_mpi = os.path.abspath(os.path.join(args.build, "src/mpi/corvane-mpi"))
    mpirun = ["mpirun", "--oversubscribe", "--bind-to", "none"]
    train = ["t", str(HIDDEN), "1", "0.001", "0", "1", str(NEIGHBORS), str(BUNCH)]
    with tempfile.TemporaryDirectory() as work:
        one = os.path.join(work, "one")
        two = os.path.join(work, "two")
        os.makedirs(one)
        os.makedirs(two)
        write_data(os.path.join(one, "t.data"), args.rows)
        os.link(os.path.join(one, "t.data"), os.path.join(two, "t.data"))
        config = subprocess.run(["sh", "-c", "cat /proc/cpuinfo | grep -m1 'model name'"], capture_output=True,
                                text=True).stdout.strip()
        print(f"{args.rows} rows, 351-{HIDDEN}-{CLASSES}, bunch {BUNCH}, one epoch; {config}")
        singles, pairs = [], []
        for i in range(args.repeats):
            for path in (one, two):
                for name in ("t.wts", "t.fre"):
                    if os.path.exists(os.path.join(path, name)):
                        os.remove(os.path.join(path, name))
            a = epoch_seconds(run([corvane] + train, 2, one).stdout)
            b = epoch_seconds(run(mpirun + ["-np", "2", corvane_mpi] + train, 1, two).stdout)
            singles.append(a)
            pairs.append(b)
            print(f"  run {i + 1}: 1 process x 2 threads {a:.2f} s, 2 processes x 1 thread {b:.2f} s, "
                  f"ratio {b / a:.3f}")
        a, b = statistics.median(singles), statistics.median(pairs)
        bunches = -(-args.rows // BUNCH)
        print(f"median epoch: 1 x 2 threads {a:.2f} s, 2 x 1 thread {b:.2f} s")
        print(f"ratio (2 processes / 1 process): {b / a:.3f}  (goal <= 1.1)")
        print(f"compute per bunch of {BUNCH} rows: {1000 * a / bunches:.2f} ms (1 x 2 threads), "
              f"{1000 * b / bunches:.2f} ms (2 x 1 thread, all-reduce included)")
        paper_table(1000 * a / bunches / BUNCH)
        if args.rss:
            rss(work, corvane_mpi, mpirun)


def paper_table(ms_per_row):
    """The all-reduce volume of this network, the time of a ring all-reduce
    (2 (K-1) steps, each moving S/K bytes) and the smallest bunch for which
    communication stays under 20 % of an epoch when K machines like this one
    each compute B/K rows of every bunch: t_row B / K >= 4 T_ring(K)."""
    values = 351 * HIDDEN + HIDDEN * CLASSES + HIDDEN + CLASSES
    size = 4 * values
    print(f"all-reduce per bunch: {values} weights and biases, {size / 1e6:.2f} MB")
    print(f"compute per row (1 machine): {1000 * ms_per_row:.1f} us")
    networks = [("10 Gbit/s", 10e9 / 8, 25e-6), ("100 Gbit/s", 100e9 / 8, 3e-6)]
    print("K   network     ring all-reduce   bunch for <= 20 % communication")
    for k in (2, 8, 32):
        for name, rate, latency in networks:
            ring = 2 * (k - 1) * (latency + size / k / rate)
            bunch = 4 * k * ring * 1000 / ms_per_row
            print(f"{k:<3} {name:<11} {1000 * ring:8.2f} ms       {bunch:10.0f} rows")


def rss(work, corvane_mpi, mpirun):
    path = os.path.join(work, "big")
    os.makedirs(path)
    write_data(os.path.join(path, "t.data"), 1_000_000)
    # IterationNum 0: load, build the network, write it; no epoch.
    load_only = ["t", str(HIDDEN), "0", "0.001", "0", "1", str(NEIGHBORS), str(BUNCH)]
    for k in (1, 2):
        proc = run(mpirun + ["-np", str(k), "/usr/bin/time", "-f", "peak RSS %M kB", corvane_mpi] + load_only, 1,
                   path)
        peaks = re.findall(r"peak RSS ([0-9]+) kB", proc.stderr)
        print(f"1,000,000 rows, K = {k}: peak RSS per process " + ", ".join(f"{int(p) / 1024:.0f} MiB" for p in peaks))


if __name__ == "__main__":
    main()
