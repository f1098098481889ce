#!/usr/bin/python3
"""corvane's deep recipe against the same training in PyTorch, side by side.

Two measurements, each printing both sides and their ratio:

  --speed      one epoch on synthetic rows (default 100,000 rows of 39
               features, a window of 4 rows on each side, 61 softmax
               outputs, momentum 0.9, rows reshuffled every epoch) of the
               deep network (three hidden layers of 1024 ReLU neurons) and
               of the shallow one (one of 1024), corvane against PyTorch on
               the same threads, the two sides taking turns, medians of
               three rounds (pin both to the same cores: taskset -c 0,1);
  --demo DIR   the whole recipe on the demo's corpus (DIR as written by
               scripts/demo.sh: speech.data normalised, speech.norms,
               test-raw.data): the test frame error of corvane's deep
               recipe, of PyTorch's equivalent script, and of corvane's
               shallow network (DIR/test-scores.txt), with wall times.

Both sides train the same network from the same kind of initialisation
(uniform within Glorot's or He's bound), on cross-entropy at the logits: the
bunch's gradient summed over its rows in corvane (rate r), its mean in
PyTorch (lr = r x bunch size), so the two take the same steps. The schedule
is the README's: a fixed number of epochs at each rate, on every training
row.

Usage: bench/corvane/deep_peer_bench.py [--speed] [--demo DIR] [--corvane PATH]
           [--apply PATH] [--norm PATH] [--rows N] [--threads T] [--bunch B]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "../../build/src")

# The deep recipe, as the README gives it.
HIDDEN = [1024, 1024, 1024]
NEIGHBORS, MOMENTUM = 4, 0.9
BUNCH = 128  # the recipe's; --bunch changes it for both sides
RATE = 0.0004  # per row of the summed bunch step; PyTorch's lr = RATE x BUNCH
EPOCHS, RATES = [8, 4, 4], [0.0004, 0.0002, 0.0001]


def recipe_options(seed=1, hidden=None):
    return ["--hidden", ",".join(map(str, hidden or HIDDEN)), "--hidden-type", "relu", "--momentum", str(MOMENTUM),
            "--shuffle", "--seed", str(seed)]


TORCH = r'''
import sys, time, numpy as np, torch
threads, data, test, epochs_only = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
HIDDEN, N, B, M, EPOCHS, RATES = %r, %d, %d, %r, %r, %r
torch.set_num_threads(threads)
torch.manual_seed(1)

def windows(path):
    table = np.loadtxt(path, delimiter=",", dtype=np.float32, ndmin=2)
    x = torch.from_numpy(np.ascontiguousarray(table[:, :-1])); y = torch.from_numpy(table[:, -1].astype(np.int64) - 1)
    rows = x.shape[0]
    index = (torch.arange(rows)[:, None] + torch.arange(-N, N + 1)[None, :]).clamp(0, rows - 1)
    return x[index].reshape(rows, -1).contiguous(), y

x, y = windows(data)
rows = x.shape[0]
classes = int(y.max()) + 1
sizes = [x.shape[1]] + HIDDEN
layers = []
for a, b in zip(sizes[:-1], sizes[1:]):
    layers += [torch.nn.Linear(a, b), torch.nn.ReLU()]
layers.append(torch.nn.Linear(sizes[-1], classes))
model = torch.nn.Sequential(*layers)
for m in model:
    if isinstance(m, torch.nn.Linear):
        fan_in, fan_out = m.weight.shape[1], m.weight.shape[0]
        bound = (6.0 / fan_in) ** 0.5 if m is not layers[-1] else (6.0 / (fan_in + fan_out)) ** 0.5
        torch.nn.init.uniform_(m.weight, -bound, bound); torch.nn.init.zeros_(m.bias)
opt = torch.optim.SGD(model.parameters(), lr=RATES[0] * B, momentum=M)
loss_fn = torch.nn.CrossEntropyLoss()

def epoch():
    model.train()
    order = torch.randperm(rows)
    start = time.perf_counter()
    for first in range(0, rows, B):
        pick = order[first:first + B]
        opt.zero_grad(set_to_none=True)
        loss_fn(model(x[pick]), y[pick]).backward()
        opt.step()
    return time.perf_counter() - start

def error(xs, ys):
    model.eval()
    with torch.no_grad():
        wrong = sum(int((model(xs[i:i + 4096]).argmax(1) != ys[i:i + 4096]).sum()) for i in range(0, len(ys), 4096))
    return wrong / len(ys)

if epochs_only:
    times = [epoch() for _ in range(epochs_only)]
    print("epoch_seconds", min(times))
    sys.exit(0)
start = time.perf_counter()
for count, rate in zip(EPOCHS, RATES):
    for g in opt.param_groups: g["lr"] = rate * B
    for _ in range(count): epoch()
seconds = time.perf_counter() - start
tx, ty = windows(test)
print("epochs", sum(EPOCHS), "test", error(tx, ty), "seconds", seconds)
'''


def torch_script(work, hidden):
    path = os.path.join(work, "deep_torch.py")
    with open(path, "w") as f:
        f.write(TORCH % (hidden, NEIGHBORS, BUNCH, MOMENTUM, EPOCHS, RATES))
    return path


def run_torch(work, threads, data, test, epochs_only, hidden=None):
    env = dict(os.environ, OMP_WAIT_POLICY="PASSIVE")
    out = subprocess.run(["/usr/bin/python3", torch_script(work, hidden or HIDDEN), str(threads), data, test, str(epochs_only)],
                         env=env, stdout=subprocess.PIPE, text=True, check=True).stdout
    return out.strip().splitlines()[-1].split()


def run_corvane(corvane, stem, threads, learn_rate, iterations, extra=(), hidden=None):
    env = dict(os.environ, CORVANE_THREADS=str(threads))
    start = time.perf_counter()
    out = subprocess.run([corvane, *recipe_options(hidden=hidden), *extra, stem, "0", str(iterations), learn_rate, "0", "1",
                          str(NEIGHBORS), str(BUNCH)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    return out, time.perf_counter() - start


def synthetic_rows(path, rows, features=39, classes=61):
    rng = np.random.default_rng(3)
    labels = (np.arange(rows) // 37 * 7919 + 11) % classes + 1
    centers = rng.normal(0.0, 1.0, size=(classes + 1, features)).astype(np.float32)
    values = (centers[labels] + rng.normal(0.0, 1.0, size=(rows, features))).astype(np.float32)
    with open(path, "w") as f:
        for v, c in zip(values, labels):
            f.write(",".join("%f" % a for a in v) + ",%d\n" % c)


def openblas_core():
    try:
        import ctypes
        lib = ctypes.CDLL("libopenblas.so.0")
        lib.openblas_get_corename.restype = ctypes.c_char_p
        return lib.openblas_get_corename().decode()
    except OSError:
        return "unknown"


# The goals of corvane's epoch time over PyTorch's, by network.
SPEED_NETWORKS = {"deep": (HIDDEN, 0.6), "shallow": ([1024], 0.55)}


def median(values):
    return sorted(values)[len(values) // 2]


def speed(args, work):
    stem = os.path.join(work, "speed")
    synthetic_rows(stem + ".data", args.rows)
    import torch
    for name in args.networks.split(","):
        hidden, goal = SPEED_NETWORKS[name]
        corvane_times, torch_times = [], []
        for _ in range(args.rounds):
            if os.path.exists(stem + ".wts"):
                os.remove(stem + ".wts")
            out, _ = run_corvane(args.corvane, stem, args.threads, str(RATE), 2, hidden=hidden)
            corvane_times.append(min(float(s) for s in re.findall(r"Seconds taken: ([0-9.]+)", out)))
            torch_times.append(float(run_torch(work, args.threads, stem + ".data", stem + ".data", 2, hidden)[1]))
        c, t = median(corvane_times), median(torch_times)
        layers = "x".join(map(str, hidden))
        print(f"{name}: epoch of {args.rows} rows, {(2 * NEIGHBORS + 1) * 39}-{layers}-61 ReLU, bunch {BUNCH}, "
              f"momentum, shuffled, {args.threads} threads, medians of {args.rounds}")
        print(f"  corvane: {c:.3f} s {sorted(corvane_times)}   PyTorch {torch.__version__} (OMP_WAIT_POLICY=PASSIVE): "
              f"{t:.3f} s {sorted(torch_times)}   ratio {c / t:.3f} (goal <= {goal})")


def demo(args, work):
    d = os.path.abspath(args.demo)
    stem = os.path.join(work, "speech")
    os.symlink(os.path.join(d, "speech.data"), stem + ".data")
    test = os.path.join(work, "test.data")
    subprocess.run([args.norm, "--apply", os.path.join(d, "speech.norms"), os.path.join(d, "test-raw.data"), test],
                   check=True, stdout=subprocess.DEVNULL)
    out, seconds = run_corvane(args.corvane, stem, args.threads, "-".join(map(str, RATES)),
                               "-".join(map(str, EPOCHS)))
    epochs = len(re.findall(r"^Average error after iteration", out, re.M))
    scores = subprocess.run([args.apply, stem + ".wts", test], stdout=subprocess.PIPE, text=True, check=True).stdout
    deep = float(re.search(r"^Frame error: ([0-9.]+)", scores, re.M).group(1))
    shallow = None
    shallow_scores = os.path.join(d, "test-scores.txt")
    if os.path.exists(shallow_scores):
        shallow = float(re.search(r"^Frame error: ([0-9.]+)", open(shallow_scores).read(), re.M).group(1))
    print(f"demo corpus ({d}), bunch {BUNCH}, {args.threads} threads:")
    if shallow is not None:
        print(f"  corvane, the demo's shallow network:      test frame error {shallow:.4f}")
    print(f"  corvane, deep recipe:                     test frame error {deep:.4f} ({epochs} epochs, {seconds:.0f} s)")
    if not args.no_torch:
        fields = run_torch(work, args.threads, stem + ".data", test, 0)
        print(f"  PyTorch {__import__('torch').__version__}, the same recipe:          test frame error "
              f"{float(fields[3]):.4f} ({fields[1]} epochs, {float(fields[5]):.0f} s)")


def main():
    global BUNCH
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--speed", action="store_true")
    parser.add_argument("--demo")
    parser.add_argument("--no-torch", action="store_true", help="with --demo: corvane only")
    parser.add_argument("--corvane", default=os.path.join(BUILD, "corvane/corvane"))
    parser.add_argument("--apply", default=os.path.join(BUILD, "apply/corvane-apply"))
    parser.add_argument("--norm", default=os.path.join(BUILD, "norm/corvane-norm"))
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--bunch", type=int, default=BUNCH)
    parser.add_argument("--networks", default="deep,shallow", help="with --speed: deep, shallow or both")
    parser.add_argument("--rounds", type=int, default=3, help="with --speed: rounds of both sides")
    args = parser.parse_args()
    BUNCH = args.bunch
    if not args.speed and not args.demo:
        parser.error("give --speed, --demo DIR or both")
    print(f"OPENBLAS_CORETYPE={os.environ.get('OPENBLAS_CORETYPE', '(unset)')}, OpenBLAS core: {openblas_core()}")
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        if args.speed:
            speed(args, work)
        if args.demo:
            demo(args, work)


if __name__ == "__main__":
    sys.exit(main())
