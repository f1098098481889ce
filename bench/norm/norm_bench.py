#!/usr/bin/python3
"""corvane-norm's speed beside corvane's loading speed on the same file.

Writes the loading benchmark's file (ROWS rows of 39 features in the
converter's c layout) and times, alternating, best of three:
  - corvane loading it (a run that only loads: no hidden neurons, no
    training), the speed corvane-norm must at least reach;
  - corvane-norm computing the norms on the training rows (--train-fraction
    0.9) and writing the normalised file;
  - corvane-norm --apply with those norms (test and development sets).
Prints rows per second and MB per second of input for each, the ratios to
corvane's loading, and corvane-norm's peak resident memory for the whole file
and for a tenth of it (memory must not grow with the rows).

Usage: bench/norm/norm_bench.py [build-dir] [rows]
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "trainer"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loading_bench import FEATURES, time_corvane, write_data  # noqa: E402
from timing import timed, warm  # noqa: E402


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build")
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    corvane = os.path.join(build, "src/trainer/corvane")
    norm = os.path.join(build, "src/norm/corvane-norm")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("needs GNU time for the peak memory: apt-get install time")
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        stem = os.path.join(work, "bench")
        data = stem + ".data"
        write_data(data, rows)
        small = os.path.join(work, "small.data")
        with open(data) as f, open(small, "w") as out:
            for _ in range(rows // 10):
                out.write(f.readline())
        size_mb = os.path.getsize(data) / 1e6
        out_path = os.path.join(work, "out.data")
        norms = os.path.join(work, "out.norms")
        compute = [norm, "--train-fraction", "0.9", "--norms", norms, data, out_path]
        apply = [norm, "--apply", norms, data, out_path]
        load_s, compute_s, apply_s, peaks = [], [], [], []
        for _ in range(3):
            warm(data)
            load_s.append(time_corvane(corvane, stem)[0])
            seconds, peak = timed(compute)
            compute_s.append(seconds)
            peaks.append(peak)
            os.remove(out_path)
            apply_s.append(timed(apply)[0])
            os.remove(out_path)
        _, small_peak = timed([norm, "--train-fraction", "0.9", small, out_path])

    load, comp, app = min(load_s), min(compute_s), min(apply_s)
    print(f"file: {rows} rows x {FEATURES} features, {size_mb:.1f} MB; "
          f"OPENBLAS_CORETYPE={os.environ.get('OPENBLAS_CORETYPE', '(unset)')}")
    print(f"corvane load:                  {load:.3f} s, {rows / load:,.0f} rows/s, {size_mb / load:.0f} MB/s")
    print(f"corvane-norm (compute, write): {comp:.3f} s, {rows / comp:,.0f} rows/s, {size_mb / comp:.0f} MB/s; "
          f"speed {load / comp:.2f}x corvane's loading (goal >= 1)")
    print(f"corvane-norm --apply (write):  {app:.3f} s, {rows / app:,.0f} rows/s, {size_mb / app:.0f} MB/s; "
          f"speed {load / app:.2f}x corvane's loading (goal >= 1)")
    print(f"corvane-norm peak RSS: {min(peaks) / 2**20:.1f} MiB for {rows} rows, {small_peak / 2**20:.1f} MiB for "
          f"{rows // 10} rows")


if __name__ == "__main__":
    main()
