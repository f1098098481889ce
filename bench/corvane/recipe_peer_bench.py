#!/usr/bin/python3
"""A recipe of today (AdamW, cosine, dropout, label smoothing) in corvane and in PyTorch, side by side.

Both sides train the same recipe on the same normalised rows and print the
test frame error, the epoch kept, the wall time and the ratio of the times:

  three hidden layers of 1024 ReLU neurons, a window of 4 rows on each
  side (clamped at the ends of the file), softmax outputs, bunches of 256
  rows in a fresh order every epoch, AdamW (lr 0.001, betas 0.9,0.999,
  eps 1e-8, decoupled weight decay 0.01 on the weights, not the biases),
  a cosine over the epochs (40) stepped once per epoch, dropout 0.2 after
  every hidden layer, label smoothing 0.1;
  the first 90 % of the rows train (L x 0.9 as a float, truncated, as
  corvane splits), the rest validate after every epoch, and the test rows
  are classified with the weights of the epoch of the lowest validation
  error (the first of equal ones).

corvane runs it as

  corvane --hidden 1024,1024,1024 --hidden-type relu --shuffle --seed S
      --optimizer adamw --adam-betas 0.9,0.999 --adam-eps 1e-08
      --weight-decay 0.01 --dropout 0.2 --label-smoothing 0.1
      --schedule cosine --train-fraction 0.9 STEM 0 40 0.001 0 1 4 256

and corvane-apply classifies the test rows; PyTorch runs the same in a
script of its own (torch.optim.AdamW with two parameter groups,
CosineAnnealingLR(T_max=epochs), CrossEntropyLoss(label_smoothing),
nn.Dropout), from the same kind of initialisation (He's bound for the ReLU
layers, Glorot's for the output layer, biases 0). --optimizer sgd trains
both with SGD and momentum 0.9 instead (corvane's rate per row, PyTorch's lr
that rate x the bunch size, as bench/corvane/deep_peer_bench.py explains).

The rows: --demo DIR (as scripts/demo.sh writes it: speech.data normalised,
speech.norms, test-raw.data, which corvane-norm normalises) or --train FILE
--test FILE (both normalised). Both sides run with OMP_WAIT_POLICY=PASSIVE
on the same threads; --cores pins this script and both sides to the same
cores. --seeds 1,2 repeats the pair for each seed.

Usage: bench/corvane/recipe_peer_bench.py (--demo DIR | --train FILE --test FILE)
           [--epochs N] [--seeds S,...] [--threads T] [--cores C,...]
           [--optimizer adamw|sgd] [--lr R] [--dropout P] [--label-smoothing E]
           [--weight-decay L] [--hidden SIZES] [--bunch B] [--no-torch] [--no-corvane]
           [--corvane PATH] [--apply PATH] [--norm PATH]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "../../build/src")

NEIGHBORS, TRAIN_FRACTION = 4, 0.9
BETAS, EPS, MOMENTUM = (0.9, 0.999), 1e-8, 0.9


def recipe(args):
    return {"hidden": [int(h) for h in args.hidden.split(",")], "neighbors": NEIGHBORS, "bunch": args.bunch,
            "epochs": args.epochs, "optimizer": args.optimizer, "lr": args.lr, "betas": BETAS, "eps": EPS,
            "momentum": MOMENTUM, "weight_decay": args.weight_decay, "dropout": args.dropout,
            "smoothing": args.label_smoothing, "train_fraction": TRAIN_FRACTION}


def corvane_options(r, seed):
    options = ["--hidden", ",".join(map(str, r["hidden"])), "--hidden-type", "relu", "--shuffle", "--seed", str(seed)]
    if r["optimizer"] == "adamw":
        options += ["--optimizer", "adamw", "--adam-betas", "%r,%r" % r["betas"], "--adam-eps", repr(r["eps"])]
    else:
        options += ["--momentum", str(r["momentum"])]
    # Settings at 0 are left out, so that the recipe's parts can be tried
    # one by one on a corvane that lacks some of them.
    if r["weight_decay"]:
        options += ["--weight-decay", repr(r["weight_decay"])]
    if r["dropout"]:
        options += ["--dropout", repr(r["dropout"])]
    if r["smoothing"]:
        options += ["--label-smoothing", repr(r["smoothing"])]
    return options + ["--schedule", "cosine", "--train-fraction", repr(r["train_fraction"])]


TORCH = r'''
import copy, json, sys, time, numpy as np, torch
threads, data, test, seed = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
R = json.loads(sys.argv[5])
torch.set_num_threads(threads)
torch.manual_seed(seed)
N, B = R["neighbors"], R["bunch"]

def windows(path):
    table = np.loadtxt(path, delimiter=",", dtype=np.float32, ndmin=2)
    x = torch.from_numpy(np.ascontiguousarray(table[:, :-1])); y = torch.from_numpy(table[:, -1].astype(np.int64) - 1)
    rows = x.shape[0]
    index = (torch.arange(rows)[:, None] + torch.arange(-N, N + 1)[None, :]).clamp(0, rows - 1)
    return x[index].reshape(rows, -1).contiguous(), y

start = time.perf_counter()
x, y = windows(data)
rows = x.shape[0]
# corvane's split: L x the float nearest 0.9, in double precision, truncated.
train = int(rows * float(np.float32(R["train_fraction"])))
classes = int(y.max()) + 1
sizes = [x.shape[1]] + R["hidden"]
layers = []
for a, b in zip(sizes[:-1], sizes[1:]):
    layers += [torch.nn.Linear(a, b), torch.nn.ReLU()]
    if R["dropout"]:
        layers.append(torch.nn.Dropout(R["dropout"]))
layers.append(torch.nn.Linear(sizes[-1], classes))
model = torch.nn.Sequential(*layers)
linear = [m for m in model if isinstance(m, torch.nn.Linear)]
for m in linear:
    fan_in, fan_out = m.weight.shape[1], m.weight.shape[0]
    bound = (6.0 / fan_in) ** 0.5 if m is not linear[-1] else (6.0 / (fan_in + fan_out)) ** 0.5
    torch.nn.init.uniform_(m.weight, -bound, bound); torch.nn.init.zeros_(m.bias)
# Weight decay on the weights only, as corvane decays them.
groups = [{"params": [m.weight for m in linear], "weight_decay": R["weight_decay"]},
          {"params": [m.bias for m in linear], "weight_decay": 0.0}]
if R["optimizer"] == "adamw":
    opt = torch.optim.AdamW(groups, lr=R["lr"], betas=tuple(R["betas"]), eps=R["eps"])
else:
    # corvane's rate is per row of the summed bunch step.
    opt = torch.optim.SGD(groups, lr=R["lr"] * B, momentum=R["momentum"])
schedule = torch.optim.lr_scheduler.CosineAnnealingLR(opt, T_max=R["epochs"])
loss_fn = torch.nn.CrossEntropyLoss(label_smoothing=R["smoothing"])

def error(xs, ys):
    model.eval()
    with torch.no_grad():
        wrong = sum(int((model(xs[i:i + 4096]).argmax(1) != ys[i:i + 4096]).sum()) for i in range(0, len(ys), 4096))
    return wrong / len(ys)

best, best_epoch, kept = float("inf"), 0, None
train_seconds = 0.0
for epoch in range(1, R["epochs"] + 1):
    model.train()
    order = torch.randperm(train)
    begin = time.perf_counter()
    for first in range(0, train, B):
        pick = order[first:first + B]
        opt.zero_grad(set_to_none=True)
        loss_fn(model(x[pick]), y[pick]).backward()
        opt.step()
    schedule.step()
    train_seconds += time.perf_counter() - begin
    v = error(x[train:], y[train:])
    if v < best:
        best, best_epoch, kept = v, epoch, copy.deepcopy(model.state_dict())
model.load_state_dict(kept)
tx, ty = windows(test)
print("kept", best_epoch, "validation", best, "test", error(tx, ty), "train_seconds", train_seconds,
      "seconds", time.perf_counter() - start)
'''


def run_torch(work, threads, data, test, seed, r):
    path = os.path.join(work, "recipe_torch.py")
    with open(path, "w") as f:
        f.write(TORCH)
    env = dict(os.environ, OMP_WAIT_POLICY="PASSIVE", OMP_NUM_THREADS=str(threads))
    start = time.perf_counter()
    out = subprocess.run(["/usr/bin/python3", path, str(threads), data, test, str(seed), json.dumps(r)], env=env,
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    wall = time.perf_counter() - start
    fields = out.strip().splitlines()[-1].split()
    values = dict(zip(fields[0::2], fields[1::2]))
    return {"test": float(values["test"]), "kept": int(values["kept"]), "validation": float(values["validation"]),
            "seconds": wall, "train_seconds": float(values["train_seconds"])}


def run_corvane(args, work, data, test, seed, r):
    stem = os.path.join(work, "recipe%d" % seed)
    if not os.path.exists(stem + ".data"):
        os.symlink(data, stem + ".data")
    for suffix in (".wts", ".wts.input", ".fre", ".ckpt"):
        if os.path.exists(stem + suffix):
            os.remove(stem + suffix)
    env = dict(os.environ, CORVANE_THREADS=str(args.threads), OMP_WAIT_POLICY="PASSIVE")
    command = [args.corvane, *corvane_options(r, seed), stem, "0", str(r["epochs"]), repr(r["lr"]), "0", "1",
               str(r["neighbors"]), str(r["bunch"])]
    start = time.perf_counter()
    run = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    wall = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit("corvane failed (%d): %s\n%s" % (run.returncode, " ".join(command), run.stderr.strip()))
    kept = re.search(r"^Kept epoch (\d+) of \d+: classification error on validation set ([0-9.]+)", run.stderr, re.M)
    train_seconds = sum(float(s) for s in re.findall(r"^Seconds taken: ([0-9.]+)", run.stdout, re.M))
    scores = subprocess.run([args.apply, stem + ".wts", test], stdout=subprocess.PIPE, text=True, check=True).stdout
    return {"test": float(re.search(r"^Frame error: ([0-9.]+)", scores, re.M).group(1)), "kept": int(kept.group(1)),
            "validation": float(kept.group(2)), "seconds": wall, "train_seconds": train_seconds}


def rows_of(args, work):
    if args.demo:
        d = os.path.abspath(args.demo)
        test = os.path.join(work, "test.data")
        subprocess.run([args.norm, "--apply", os.path.join(d, "speech.norms"), os.path.join(d, "test-raw.data"), test],
                       check=True, stdout=subprocess.DEVNULL)
        return os.path.join(d, "speech.data"), test
    return os.path.abspath(args.train), os.path.abspath(args.test)


def spread(values):
    return "%.4f ± %.4f" % ((max(values) + min(values)) / 2, (max(values) - min(values)) / 2)


def describe(r):
    parts = ["%s %s" % ("x".join(map(str, r["hidden"])), "ReLU"), "window ±%d" % r["neighbors"],
             "bunches of %d" % r["bunch"], "%s lr %g" % (r["optimizer"], r["lr"]),
             "cosine over %d epochs" % r["epochs"], "weight decay %g" % r["weight_decay"],
             "dropout %g" % r["dropout"], "label smoothing %g" % r["smoothing"],
             "first %g of the rows train" % r["train_fraction"]]
    return ", ".join(parts)


def line(name, result):
    return "  %-8s test frame error %.4f (epoch %d kept, validation %.4f), %.1f s (%.1f s training)" % (
        name, result["test"], result["kept"], result["validation"], result["seconds"], result["train_seconds"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--demo", help="the folder scripts/demo.sh wrote")
    parser.add_argument("--train", help="normalised training rows (with --test)")
    parser.add_argument("--test", help="normalised test rows (with --train)")
    parser.add_argument("--epochs", type=int, default=40)
    parser.add_argument("--seeds", default="1")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--cores", help="pin both sides to these cores, e.g. 0,1")
    parser.add_argument("--optimizer", choices=["adamw", "sgd"], default="adamw")
    parser.add_argument("--lr", type=float, help="default 0.001 for adamw, 0.0004 (per row) for sgd")
    parser.add_argument("--dropout", type=float, default=0.2)
    parser.add_argument("--label-smoothing", type=float, default=0.1)
    parser.add_argument("--weight-decay", type=float, default=0.01)
    parser.add_argument("--hidden", default="1024,1024,1024")
    parser.add_argument("--bunch", type=int, default=256)
    parser.add_argument("--no-torch", action="store_true")
    parser.add_argument("--no-corvane", action="store_true")
    parser.add_argument("--corvane", default=os.path.join(BUILD, "corvane/corvane"))
    parser.add_argument("--apply", default=os.path.join(BUILD, "apply/corvane-apply"))
    parser.add_argument("--norm", default=os.path.join(BUILD, "norm/corvane-norm"))
    args = parser.parse_args()
    if not args.demo and not (args.train and args.test):
        parser.error("give --demo DIR, or --train FILE and --test FILE")
    if args.lr is None:
        args.lr = 0.001 if args.optimizer == "adamw" else 0.0004
    if args.cores:
        os.sched_setaffinity(0, {int(c) for c in args.cores.split(",")})
    r = recipe(args)
    seeds = [int(s) for s in args.seeds.split(",")]
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        data, test = rows_of(args, work)
        print("%s; %d threads%s" % (describe(r), args.threads, ", cores " + args.cores if args.cores else ""))
        print("rows: %s, test rows: %s" % (data, args.test or os.path.join(args.demo, "test-raw.data")))
        results = {"corvane": [], "PyTorch": []}
        for seed in seeds:
            print("seed %d:" % seed)
            # The two sides take turns, so that a machine busy with other
            # work slows both alike.
            if not args.no_corvane:
                results["corvane"].append(run_corvane(args, work, data, test, seed, r))
                print(line("corvane", results["corvane"][-1]), flush=True)
            if not args.no_torch:
                results["PyTorch"].append(run_torch(work, args.threads, data, test, seed, r))
                print(line("PyTorch", results["PyTorch"][-1]), flush=True)
            if results["corvane"] and results["PyTorch"]:
                c, t = results["corvane"][-1], results["PyTorch"][-1]
                print("  time ratio corvane / PyTorch %.3f (training alone %.3f)" % (
                    c["seconds"] / t["seconds"], c["train_seconds"] / t["train_seconds"]))
        if len(seeds) > 1:
            for name, runs in results.items():
                if runs:
                    print("%s over seeds %s: test frame error %s" % (
                        name, args.seeds, spread([run["test"] for run in runs])))


if __name__ == "__main__":
    sys.exit(main())
