#!/usr/bin/python3
"""One training epoch of corvane against the same epoch in PyTorch.

Both train the same network (39 x 9 = 351 inputs from a window of 4 rows on
each side, clamped at the ends; 1024 sigmoid hidden neurons; 61 softmax
outputs) on the same 200,000 rows in bunches of 256, from the same initial
weights (the ones corvane writes for a run of zero iterations), with plain
SGD on the summed gradient target minus output at the logits, which is
cross-entropy with reduction 'sum'. Prints both epoch times, their ratio,
corvane's million connection updates per second, and the largest difference
between the two trained weight sets.

Usage: bench/corvane/torch_peer_bench.py [path/to/corvane] [rows]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

FEATURES, NEIGHBORS, HIDDEN, CLASSES, BUNCH = 39, 4, 1024, 61, 256
RATE = 0.002


def write_data(path, rows):
    # Class-dependent means so that the epoch learns something real.
    rng = np.random.default_rng(3)
    classes = (np.arange(rows) // 37 * 7919 + 11) % CLASSES + 1
    centers = rng.normal(0.0, 1.0, size=(CLASSES + 1, FEATURES)).astype(np.float32)
    values = (centers[classes] + rng.normal(0.0, 1.0, size=(rows, FEATURES))).astype(np.float32)
    fmt = ["%f"] * FEATURES + ["%d"]
    table = np.empty((rows, FEATURES + 1), dtype=object)
    table[:, :FEATURES] = values
    table[:, FEATURES] = classes
    np.savetxt(path, table, fmt=fmt, delimiter=",")


def read_weights(path):
    tokens = open(path).read().split()
    ints = list(map(int, tokens[:8]))
    inputs, outputs, neurons, weights, layers = ints[:5]
    assert layers == 3 and ints[5] == HIDDEN
    values = np.array(tokens[8:8 + weights + neurons], dtype=np.float32)
    w = values[:weights]
    b = values[weights:]
    w1 = w[:HIDDEN * inputs].reshape(HIDDEN, inputs)
    w2 = w[HIDDEN * inputs:HIDDEN * inputs + outputs * HIDDEN].reshape(outputs, HIDDEN)
    return w1, b[:HIDDEN], w2, b[HIDDEN:]


def run_corvane(corvane, stem, iterations, threads=None):
    env = dict(os.environ)
    env.pop("CORVANE_THREADS", None)
    if threads is not None:
        env["CORVANE_THREADS"] = str(threads)
    out = subprocess.run([corvane, stem, str(HIDDEN), str(iterations), str(RATE), "0", "1", str(NEIGHBORS),
                          str(BUNCH)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, check=True,
                         env=env).stdout
    seconds = [float(x) for x in re.findall(r"Seconds taken: ([0-9.]+)", out)]
    return seconds


TORCH_EPOCH = r'''
import sys, time, numpy as np, torch
threads = int(sys.argv[1]); data, init, result = sys.argv[2:5]
torch.set_num_threads(threads)
F, N, B, RATE = %d, %d, %d, %r
z = np.load(init)
table = np.loadtxt(data, delimiter=",", dtype=np.float32)
x = torch.from_numpy(np.ascontiguousarray(table[:, :F]))
y = torch.from_numpy(table[:, F].astype(np.int64) - 1)
rows = x.shape[0]
index = (torch.arange(rows)[:, None] + torch.arange(-N, N + 1)[None, :]).clamp(0, rows - 1)
windows = x[index].reshape(rows, (2 * N + 1) * F).contiguous()
hidden = torch.nn.Linear(windows.shape[1], z["w1"].shape[0])
output = torch.nn.Linear(z["w1"].shape[0], z["w2"].shape[0])
with torch.no_grad():
    hidden.weight.copy_(torch.from_numpy(z["w1"])); hidden.bias.copy_(torch.from_numpy(z["b1"]))
    output.weight.copy_(torch.from_numpy(z["w2"])); output.bias.copy_(torch.from_numpy(z["b2"]))
params = list(hidden.parameters()) + list(output.parameters())
opt = torch.optim.SGD(params, lr=RATE)
loss_fn = torch.nn.CrossEntropyLoss(reduction="sum")
start = time.perf_counter()
for first in range(0, rows, B):
    xb, yb = windows[first:first + B], y[first:first + B]
    opt.zero_grad(set_to_none=True)
    loss = loss_fn(output(torch.sigmoid(hidden(xb))), yb)
    loss.backward()
    opt.step()
seconds = time.perf_counter() - start
np.savez(result, w1=hidden.weight.detach().numpy(), b1=hidden.bias.detach().numpy(),
         w2=output.weight.detach().numpy(), b2=output.bias.detach().numpy())
print(seconds)
''' % (FEATURES, NEIGHBORS, BUNCH, RATE)


def run_torch(work, threads, env_extra):
    script = os.path.join(work, "torch_epoch.py")
    with open(script, "w") as f:
        f.write(TORCH_EPOCH)
    env = dict(os.environ, **env_extra)
    result = os.path.join(work, "torch_result_%d.npz" % threads)
    out = subprocess.run(["/usr/bin/python3", script, str(threads), os.path.join(work, "peer.data"),
                          os.path.join(work, "init.npz"), result], env=env, stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return float(out.strip().splitlines()[-1]), np.load(result)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    corvane = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build/src/corvane/corvane")
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 200_000
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        stem = os.path.join(work, "peer")
        write_data(stem + ".data", rows)
        run_corvane(corvane, stem, 0)  # writes the initial weights
        w1, b1, w2, b2 = read_weights(stem + ".wts")
        np.savez(os.path.join(work, "init.npz"), w1=w1, b1=b1, w2=w2, b2=b2)
        shutil.copy(stem + ".wts", stem + ".init.wts")

        configs = [("1 torch thread", 1, {}),
                   ("2 torch threads, OMP_WAIT_POLICY=PASSIVE", 2, {"OMP_WAIT_POLICY": "PASSIVE"})]
        torch_results = []
        corvane_times = []
        one_thread_times = []
        for name, threads, env in configs:
            shutil.copy(stem + ".init.wts", stem + ".wts")
            one_thread_times.append(run_corvane(corvane, stem, 1, threads=1)[0])
            shutil.copy(stem + ".init.wts", stem + ".wts")
            corvane_times.append(run_corvane(corvane, stem, 1)[0])
            seconds, trained = run_torch(work, threads, env)
            torch_results.append((seconds, name, trained))
        trained_corvane = read_weights(stem + ".wts")

    corvane_s = min(corvane_times)
    torch_s, torch_name, torch_trained = min(torch_results, key=lambda r: r[0])
    diffs = [np.max(np.abs(a - torch_trained[k])) for a, k in zip(trained_corvane, ["w1", "b1", "w2", "b2"])]
    connections = rows * HIDDEN * ((2 * NEIGHBORS + 1) * FEATURES + CLASSES)
    try:
        import ctypes
        lib = ctypes.CDLL("libopenblas.so.0")
        lib.openblas_get_corename.restype = ctypes.c_char_p
        core = lib.openblas_get_corename().decode()
    except OSError:
        core = "unknown"
    print(f"OPENBLAS_CORETYPE={os.environ.get('OPENBLAS_CORETYPE', '(unset)')}, OpenBLAS core: {core}")
    print(f"network {(2 * NEIGHBORS + 1) * FEATURES}-{HIDDEN}-{CLASSES}, {rows} rows, bunch {BUNCH}, rate {RATE}")
    for seconds, name, _ in torch_results:
        print(f"pytorch epoch ({name}): {seconds:.3f} s")
    print(f"corvane epoch, CORVANE_THREADS=1: {min(one_thread_times):.3f} s "
          f"(runs: {', '.join('%.3f' % t for t in one_thread_times)})")
    print(f"corvane epoch, default threads: {corvane_s:.3f} s (runs: {', '.join('%.3f' % t for t in corvane_times)})")
    print(f"ratio corvane/pytorch (best: {torch_name}): {corvane_s / torch_s:.3f} (goal <= 0.63); "
          f"with 1 thread: {min(one_thread_times) / torch_s:.3f}")
    print(f"corvane: {connections / corvane_s / 1e6:.0f} million connection updates per second")
    print(f"largest weight difference after one epoch: {max(diffs):.2e} (goal <= 1e-3)")


if __name__ == "__main__":
    main()
