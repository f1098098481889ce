#!/usr/bin/python3
"""corvane on a Kaldi table against the same rows as a data file, and a
compressed table held compressed against the float table, side by side in
one run.

Makes (with table_read_bench) UTTERANCES matrices of 300 x 40 as a float
archive and the same matrices compressed (CM), alignments of 48 classes, and
with corvane-kaldi-rows the data file and sentence file of the float
archive. Then, in turns (REPEATS, default 3):

  memory: peak resident memory of a run that loads the corpus and trains
  one epoch of a tiny network (6 hidden), less that of the same run on a
  table of two utterances: the memory the corpus takes (features, labels and,
  while loading, the alignments), for the CM table held compressed against
  the float table; and the time of that run (loading, parsing for the data
  file), for the tables against the data file;
  epochs: the fastest epoch of one hidden layer of 1024 (with DEEP=1 also
  of three) in file order and shuffled, on TRAIN_UTTERANCES (default 200)
  of the utterances; the CM table against the float table, the float table
  against the data file. The fastest, since other programs on a shared
  machine only ever slow a run down; build/bench/trainer/held_rows_bench
  holds the two sides of an epoch side by side in one loop.

Run it on two cores: taskset -c 0,1 bench/kaldi/table_training_bench.py
Usage: bench/kaldi/table_training_bench.py [build dir] [UTTERANCES]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from timing import timed  # noqa: E402

ROWS, COLS, CLASSES = 300, 40, 48


def run(command, env):
    start = time.perf_counter()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, env=env)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stdout}{done.stderr}")
    epochs = [float(s) for s in re.findall(r"^(?:Seconds taken|Time): ([0-9.]+)$", done.stdout, re.M)]
    return wall, epochs


def make_corpus(tool, rows_tool, work, name, utterances):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    subprocess.run([tool, "make", folder, str(utterances), str(ROWS), str(COLS)], check=True)
    state = 7
    with open(os.path.join(folder, "ali.txt"), "w") as out:
        for u in range(utterances):
            ids = []
            for t in range(ROWS):
                state = (state * 1103515245 + 12345) % (1 << 31)
                ids.append(str((t // 9 + state % 5 + u) % CLASSES))
            out.write(f"utt{u} " + " ".join(ids) + "\n")
    subprocess.run([rows_tool, "--sentences", "s.txt", "ark:feats.ark", "ali.txt", "t.data"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    os.remove(os.path.join(folder, "feats.data"))
    return folder


def sides(folder):
    return {
        "float table": ["--kaldi-feats", f"ark:{folder}/feats.ark", "--alignments", f"{folder}/ali.txt", f"{folder}/k"],
        "CM table, held compressed": ["--kaldi-feats", f"ark:{folder}/feats-cm.ark", "--alignments",
                                      f"{folder}/ali.txt", f"{folder}/c"],
        "data file": ["--sentences", f"{folder}/s.txt", f"{folder}/t"],
    }


def clean(folder):
    for name in os.listdir(folder):
        if name.endswith((".wts", ".fre", ".ckpt", ".input")):
            os.remove(os.path.join(folder, name))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build"))
    utterances = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    train_utterances = int(os.environ.get("TRAIN_UTTERANCES", "200"))
    repeats = int(os.environ.get("REPEATS", "3"))
    corvane = os.path.join(build, "src/corvane/corvane")
    tool = os.path.join(build, "bench/kaldi/table_read_bench")
    rows_tool = os.path.join(build, "src/kaldi_rows/corvane-kaldi-rows")
    env = dict(os.environ, CORVANE_THREADS=os.environ.get("CORVANE_THREADS", "2"), CORVANE_PROGRESS="0")
    base = os.environ.get("BENCH_DIR") or ("/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    work = tempfile.mkdtemp(dir=base, prefix="table-training-bench-")
    try:
        big = make_corpus(tool, rows_tool, work, "big", utterances)
        tiny = make_corpus(tool, rows_tool, work, "tiny", 2)
        train = make_corpus(tool, rows_tool, work, "train", train_utterances)
        memory, starts = {}, {}
        tiny_args = ["6", "1", "0.001", "0", "1", "4", "256"]
        for _ in range(repeats):
            for name in sides(big):
                for folder in (big, tiny):
                    clean(folder)
                    wall, peak = timed([corvane] + sides(folder)[name] + tiny_args)
                    memory.setdefault((name, folder), []).append(peak)
                    if folder == big:
                        starts.setdefault(name, []).append(wall)
        nets = {"1 x 1024 relu": ["--hidden", "1024", "--hidden-type", "relu"]}
        if os.environ.get("DEEP") == "1":
            nets["3 x 1024 relu (deep)"] = ["--hidden", "1024,1024,1024", "--hidden-type", "relu"]
        orders = {"file order": [], "shuffled": ["--shuffle", "--seed", "2"]}
        epochs, setups = {}, {}
        for _ in range(repeats):
            for net, net_args in nets.items():
                for order, order_args in orders.items():
                    for name, args in sides(train).items():
                        clean(train)
                        wall, times = run([corvane] + net_args + order_args + args + ["0", "2", "0.00001", "0", "1", "4",
                                                                                       "256"], env)
                        epochs.setdefault((net, order, name), []).extend(times)
                        setups.setdefault(name, []).append(wall - sum(times))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    frames = utterances * ROWS
    print(f"cores: {os.sched_getaffinity(0) if hasattr(os, 'sched_getaffinity') else os.cpu_count()}; "
          f"CORVANE_THREADS={env['CORVANE_THREADS']}; the best of {repeats} runs, taken in turns")
    corpus = {name: min(memory[(name, big)]) - min(memory[(name, tiny)]) for name in sides(big)}
    for name, extra in corpus.items():
        print(f"memory of {frames} frames x {COLS}, {name}: {extra / 1e6:.1f} MB ({extra / frames:.1f} bytes a frame)")
    print(f"held compressed against floats: {corpus['CM table, held compressed'] / corpus['float table']:.3f}x "
          f"(goal <= 0.3)")
    w = {name: min(v) for name, v in starts.items()}
    print(f"a run that loads the {frames} frames and trains one epoch of 6 hidden: float table {w['float table']:.2f} s, "
          f"CM held {w['CM table, held compressed']:.2f} s, data file {w['data file']:.2f} s; float table / data file "
          f"{w['float table'] / w['data file']:.2f}x, CM held / data file "
          f"{w['CM table, held compressed'] / w['data file']:.2f}x")
    print(f"epochs on {train_utterances * ROWS} frames, Neighbors 4, bunches of 256:")
    for net in nets:
        for order in orders:
            t = {name: min(epochs[(net, order, name)]) for name in sides(train)}
            print(f"  {net}, {order}: float table {t['float table']:.3f} s, CM held {t['CM table, held compressed']:.3f}"
                  f" s, data file {t['data file']:.3f} s; CM held / float table "
                  f"{t['CM table, held compressed'] / t['float table']:.3f}x (goal <= 1.05), float table / data file "
                  f"{t['float table'] / t['data file']:.3f}x (goal <= 1)")
    s = {name: min(v) for name, v in setups.items()}
    print(f"set-up before the first epoch and the files after the last: float table {s['float table']:.3f} s, "
          f"CM held {s['CM table, held compressed']:.3f} s, data file {s['data file']:.3f} s; "
          f"float table / data file {s['float table'] / s['data file']:.3f}x")


if __name__ == "__main__":
    main()
