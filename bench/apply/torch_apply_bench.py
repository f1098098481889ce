#!/usr/bin/python3
"""corvane-apply against PyTorch inference on the same network and rows.

The network is the one of the training benchmark (39 x 9 = 351 inputs from a
window of 4 rows on each side, clamped at the ends; 1024 sigmoid hidden
neurons; 61 softmax outputs), its weights those corvane writes for a run of
zero iterations; the data are 200,000 labelled rows in the converter's c
layout. Both sides do the whole job from the text file: read the rows,
classify every row through its window, and write the 61 posteriors of every
row as comma-separated text. PyTorch reads with pandas (C engine, float32),
windows the rows by a strided view of the edge-padded matrix (no copy, as
corvane reads its windows in place), runs the two layers under
torch.no_grad() in one product each, and writes with pandas.to_csv. PyTorch
runs with 1 and with 2 threads and its better time counts. Both sides run in
the same environment (OPENBLAS_CORETYPE included), alternating, best of
three.

Prints the times, the ratio corvane-apply / PyTorch (goal <= 0.8), rows per
second, corvane-apply's peak resident memory beside the data, network and
bunch sizes, and the largest difference between the two sets of posteriors
(goal <= 1e-5). Also compares the two without writing outputs (corvane-apply
printing its scores only; PyTorch's read and forward time), and shows the
split of PyTorch's time.

Usage: bench/apply/torch_apply_bench.py [build-dir] [rows]
"""
import os
import sys
import tempfile
import time

import numpy as np
import pandas as pd
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "trainer"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from torch_peer_bench import CLASSES, FEATURES, HIDDEN, NEIGHBORS, read_weights, run_corvane, write_data  # noqa: E402
from timing import timed, warm  # noqa: E402

BUNCH = 1024


def torch_apply(data_path, weights, out_path, threads):
    torch.set_num_threads(threads)
    w1, b1, w2, b2 = (torch.from_numpy(np.ascontiguousarray(a)) for a in weights)
    parts = {}
    start = time.perf_counter()
    frame = pd.read_csv(data_path, header=None, engine="c", dtype=np.float32)
    x = frame.to_numpy()[:, :FEATURES]
    # pandas hands out columns (Fortran order); the strided view needs rows.
    padded = torch.from_numpy(np.ascontiguousarray(np.pad(x, ((NEIGHBORS, NEIGHBORS), (0, 0)), mode="edge")))
    rows = x.shape[0]
    width = (2 * NEIGHBORS + 1) * FEATURES
    windows = padded.as_strided((rows, width), (FEATURES, 1))
    parts["read"] = time.perf_counter() - start
    with torch.no_grad():
        hidden = torch.sigmoid(torch.addmm(b1, windows, w1.t()))
        posteriors = torch.softmax(torch.addmm(b2, hidden, w2.t()), dim=1)
    parts["forward"] = time.perf_counter() - start - parts["read"]
    pd.DataFrame(posteriors.numpy()).to_csv(out_path, header=False, index=False, float_format="%.9g")
    total = time.perf_counter() - start
    parts["write"] = total - parts["read"] - parts["forward"]
    return total, parts, posteriors.numpy()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build")
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 200_000
    corvane = os.path.join(build, "src/trainer/corvane")
    apply = os.path.join(build, "src/apply/corvane-apply")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("needs GNU time for the peak memory: apt-get install time")
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        stem = os.path.join(work, "bench")
        data = stem + ".data"
        write_data(data, rows)
        run_corvane(corvane, stem, 0)  # the initial weights of this network
        weights = read_weights(stem + ".wts")
        warm(data)  # both sides read from the page cache
        apply_out = os.path.join(work, "apply.csv")
        torch_out = os.path.join(work, "torch.csv")
        command = [apply, "--bunch-size", str(BUNCH), "--out", apply_out, stem + ".wts", data]
        apply_times, scores_times, peaks, torch_times = [], [], [], {1: [], 2: []}
        for _ in range(3):
            seconds, peak = timed(command)
            apply_times.append(seconds)
            peaks.append(peak)
            scores_times.append(timed([apply, "--bunch-size", str(BUNCH), stem + ".wts", data])[0])
            for threads in (1, 2):
                total, parts, posteriors = torch_apply(data, weights, torch_out, threads)
                torch_times[threads].append((total, parts))
        ours = np.loadtxt(apply_out, delimiter=",", dtype=np.float64)
        difference = float(np.max(np.abs(ours - posteriors.astype(np.float64))))

    apply_s = min(apply_times)
    scores_s = min(scores_times)
    best_threads = min((1, 2), key=lambda t: min(x[0] for x in torch_times[t]))
    torch_s, torch_parts = min(torch_times[best_threads], key=lambda x: x[0])
    # PyTorch without writing: its best read + forward over both settings.
    classify_s = min(p["read"] + p["forward"] for t in (1, 2) for _, p in torch_times[t])
    inputs = (2 * NEIGHBORS + 1) * FEATURES
    data_bytes = (rows + 2 * NEIGHBORS) * FEATURES * 4 + rows * 4
    net_bytes = (inputs * HIDDEN + HIDDEN * CLASSES + 1 + HIDDEN + CLASSES) * 4
    bunch_bytes = BUNCH * (inputs + HIDDEN + CLASSES) * 4 * 2  # activations and deltas
    print(f"OPENBLAS_CORETYPE={os.environ.get('OPENBLAS_CORETYPE', '(unset)')}; torch {torch.__version__}, "
          f"best with {best_threads} thread(s)")
    print(f"{rows} rows x {FEATURES} features, network {inputs}-{HIDDEN}-{CLASSES}, bunches of {BUNCH} rows")
    print(f"corvane-apply (read, classify, write posteriors): {apply_s:.3f} s, {rows / apply_s:,.0f} rows/s")
    print(f"PyTorch (read, classify, write posteriors):       {torch_s:.3f} s, {rows / torch_s:,.0f} rows/s "
          f"(read {torch_parts['read']:.3f} s, forward {torch_parts['forward']:.3f} s, "
          f"write {torch_parts['write']:.3f} s)")
    print(f"ratio corvane-apply / PyTorch: {apply_s / torch_s:.2f}x (goal <= 0.8)")
    print(f"without writing outputs: corvane-apply (read, classify, score) {scores_s:.3f} s, "
          f"{rows / scores_s:,.0f} rows/s; PyTorch (read, classify) {classify_s:.3f} s; "
          f"ratio {scores_s / classify_s:.2f}x (goal <= 0.8)")
    print(f"largest difference of the posteriors: {difference:.2e} (goal <= 1e-5)")
    print(f"corvane-apply peak RSS: {min(peaks) / 2**20:.1f} MiB; data {data_bytes / 2**20:.1f} MiB + network "
          f"{net_bytes / 2**20:.1f} MiB + two bunches of activations and deltas {bunch_bytes / 2**20:.1f} MiB")


if __name__ == "__main__":
    main()
