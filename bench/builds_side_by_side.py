#!/usr/bin/python3
"""Runs the same Google Benchmark program of two builds in turn (A B A B ...)
and prints, per benchmark, each build's median time and the median of the
pair-by-pair ratios B/A, so that a drift of the machine's speed hits both.

    bench/builds_side_by_side.py OLD_BINARY NEW_BINARY [--rounds N]
        [--filter REGEX] [--min-time SECONDS]

Both binaries get the same environment (OPENBLAS_CORETYPE included, when
set); the kernels each reports are printed with the figures."""
import argparse
import json
import statistics
import subprocess
import tempfile


def run(binary, pattern, min_time):
    # The report goes to a file of its own: some benchmarks print the
    # program's own lines on standard output.
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = [binary, f"--benchmark_out={out.name}", "--benchmark_out_format=json",
                   f"--benchmark_filter={pattern}"]
        if min_time:
            command.append(f"--benchmark_min_time={min_time}")
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(out.name) as f:
            report = json.load(f)
    context = report.get("context", {})
    times = {}
    for b in report["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        times[b["name"]] = b["real_time"]
        for key in ("ratio_median", "speedup_median"):
            if key in b:
                times[f"{b['name']} [{key}]"] = b[key]
    return times, context.get("openblas_core", "?")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--filter", default=".")
    parser.add_argument("--min-time", default="")
    args = parser.parse_args()
    old, new = {}, {}
    core = "?"
    for _ in range(args.rounds):
        for binary, into in ((args.old, old), (args.new, new)):
            times, core = run(binary, args.filter, args.min_time)
            for name, value in times.items():
                into.setdefault(name, []).append(value)
    print(f"OpenBLAS kernels: {core}; {args.rounds} rounds, A = {args.old}, B = {args.new}")
    print(f"{'benchmark':60s} {'A median':>12s} {'B median':>12s} {'B/A pairs':>10s}")
    for name in old:
        if name not in new:
            continue
        ratios = [b / a for a, b in zip(old[name], new[name]) if a]
        print(f"{name:60s} {statistics.median(old[name]):12.4g} {statistics.median(new[name]):12.4g} "
              f"{statistics.median(ratios):10.3f}")


if __name__ == "__main__":
    main()
