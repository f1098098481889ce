#!/usr/bin/python3
"""Draws the learning curves of corvane runs into a PNG.

Usage: corvane-plot-learning-curve [--title TEXT] [--log-scale] [--label NAME]...
                                   LOG [LOG ...] OUT.png

(installed by cmake --install under that name; scripts/plot-learning-curve.py
in the checkout)

Each LOG is the standard output of a corvane (or corvane-mpi) run saved to a
file, or - for standard input; several LOGs draw their runs into one picture,
each run in a colour of its own and named in the legend by its file name
without ".log" (or by --label, once per LOG in order). The upper panel shows
the average training error of every epoch, the lower one the classification
error on the validation rows (cross-validation runs only), with the epoch
whose weights corvane keeps marked by a star. A change of the learning rate
(a decay in cross-validation, the next rate of a fixed schedule) is marked
by a dotted vertical line before the epoch that trains at the new rate, with
the rate written beside it. Epochs are counted through the whole run, since
the fixed schedule starts its iteration numbers again at 1 with every rate.
--log-scale draws the error axes logarithmically, so that the small errors
of a deep network's last epochs stay apart.

Prints one line per run (its epochs, last training error, best validation
error) and exits 0; a LOG that cannot be read or holds no epoch gives one
line on standard error and exit 1, a wrong command line the usage and exit 2.
"""
import argparse
import os
import re
import sys

PROGRAM = "plot-learning-curve"
NUMBER = r"([-+]?(?:nan|inf|[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?))"
TRAIN_LINE = re.compile(r"^Average error after iteration -?\d+: " + NUMBER, re.IGNORECASE)
VALID_LINE = re.compile(r"^Classification error on validation set: " + NUMBER, re.IGNORECASE)
# Cross-validation names the rate of every epoch, a fixed schedule the rate
# of each run of epochs.
RATE_LINE = re.compile(r"^(?:Actual LearnRate: |Going -?\d+ iterations with learning rate )" + NUMBER,
                       re.IGNORECASE)


def toolkit_version():
    """The version cmake --install writes in; in the checkout, the project's."""
    version = "@PROJECT_VERSION@"
    if not version.startswith("@"):
        return version
    try:
        here = os.path.dirname(os.path.realpath(__file__))
        with open(os.path.join(here, "..", "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"project\(\s*corvane\s+VERSION\s+([0-9.]+)", f.read())
        return found.group(1) if found else "unknown"
    except OSError:
        return "unknown"


class Failure(Exception):
    """A one-line failure: the run ends with status 1."""


def parse_log(lines):
    """Returns the training errors and the validation errors, each a list of
    (epoch, value) with epochs counted from 1 in the order of the lines."""
    train, valid, _ = parse_run(lines)
    return train, valid


def parse_run(lines):
    """The training errors, the validation errors and the rate changes of a
    log: lists of (epoch, value); a rate change is the first epoch trained
    at a rate other than the epoch before's."""
    train, valid, changes = [], [], []
    rate, last_rate = None, None
    for line in lines:
        line = line.strip()
        m = RATE_LINE.match(line)
        if m:
            rate = float(m.group(1))
            continue
        m = TRAIN_LINE.match(line)
        if m:
            train.append((len(train) + 1, float(m.group(1))))
            if rate is not None:
                if last_rate is not None and rate != last_rate:
                    changes.append((len(train), rate))
                last_rate = rate
            continue
        m = VALID_LINE.match(line)
        if m:
            # The validation line follows the epoch's training line.
            valid.append((len(train), float(m.group(1))))
    return train, valid, changes


def best_epoch(valid):
    """The epoch whose weights cross-validation keeps: the lowest error,
    the earliest of equal ones."""
    best = None
    for epoch, value in valid:
        if value == value and (best is None or value < best[1]):
            best = (epoch, value)
    return best


def load_pyplot():
    try:
        import matplotlib
    except ImportError:
        raise Failure("needs matplotlib for /usr/bin/python3 (Debian package python3-matplotlib)")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def run_name(path):
    if path == "-":
        return "standard input"
    name = os.path.basename(path)
    return name[:-4] if name.endswith(".log") and len(name) > 4 else name


def plot(runs, out_path, title, log_scale):
    """runs: a list of (name, train, valid, changes)."""
    plt = load_pyplot()
    with_valid = any(valid for _, _, valid, _ in runs)
    panels = 2 if with_valid else 1
    fig, axes = plt.subplots(panels, 1, sharex=True, figsize=(7.5, 2.8 + 2.4 * panels), squeeze=False)
    several = len(runs) > 1
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for k, (name, train, valid, changes) in enumerate(runs):
        train_colour = colours[k % len(colours)] if several else "tab:blue"
        valid_colour = colours[k % len(colours)] if several else "tab:red"
        ax = axes[0][0]
        ax.plot([e for e, _ in train], [v for _, v in train], marker="o", markersize=4,
                color=train_colour, label=name if several else None)
        for epoch, rate in changes:
            for row in axes:
                row[0].axvline(epoch - 0.5, color=train_colour, linestyle=":", linewidth=1)
            # Runs take turns at the top and the bottom of the panel.
            top = k % 2 == 0
            ax.annotate("rate %g" % rate, xy=(epoch - 0.5, 1 if top else 0),
                        xycoords=("data", "axes fraction"), xytext=(2, -3 if top else 3),
                        textcoords="offset points", rotation=90, va="top" if top else "bottom",
                        fontsize=7, color=train_colour,
                        bbox=dict(boxstyle="square,pad=0.1", facecolor="white", edgecolor="none", alpha=0.8))
        if valid:
            ax = axes[1][0]
            ax.plot([e for e, _ in valid], [v for _, v in valid], marker="o", markersize=4,
                    color=valid_colour, label=name if several else None)
            best = best_epoch(valid)
            if best:
                ax.plot([best[0]], [best[1]], marker="*", markersize=15, color="gold",
                        markeredgecolor="black", linestyle="none",
                        label=("%s kept: epoch %d, %.4f" % ((name,) + best)) if several
                        else "kept: epoch %d, %.4f" % best)
    axes[0][0].set_ylabel("average training error")
    axes[0][0].set_title(title)
    if several:
        axes[0][0].legend(loc="upper right", fontsize=8)
    if with_valid:
        axes[1][0].set_ylabel("validation error")
        axes[1][0].legend(loc="upper right", fontsize=8)
    for row in axes:
        row[0].grid(True, alpha=0.3, which="both" if log_scale else "major")
        if log_scale:
            row[0].set_yscale("log")
    axes[-1][0].set_xlabel("epoch")
    axes[-1][0].xaxis.get_major_locator().set_params(integer=True)
    fig.tight_layout()
    try:
        fig.savefig(out_path, dpi=100)
    except OSError as e:
        raise Failure("cannot write %s: %s" % (out_path, e.strerror or e))
    finally:
        plt.close(fig)


def read_run(path):
    try:
        if path == "-":
            return parse_run(sys.stdin)
        with open(path, encoding="utf-8", errors="replace") as f:
            return parse_run(f)
    except OSError as e:
        raise Failure("cannot read %s: %s" % (path, e.strerror or e))


def main(argv):
    parser = argparse.ArgumentParser(
        prog="corvane-plot-learning-curve",
        usage="%(prog)s [--title TEXT] [--log-scale] [--label NAME]... LOG [LOG ...] OUT.png",
        description="Draw the learning curves of corvane runs (their standard output) into a PNG: "
        "average training error and validation error per epoch, the kept epoch starred, "
        "learning-rate changes marked.")
    parser.add_argument("files", nargs="+", metavar="LOG [LOG ...] OUT.png",
                        help="corvane's standard output of each run (- for standard input), "
                        "then the picture to write")
    parser.add_argument("--title", metavar="TEXT", help="the picture's title (default: the runs' names)")
    parser.add_argument("--label", action="append", default=[], metavar="NAME",
                        help="the name of a run in the legend, once per LOG in order "
                        "(default: its file name without .log)")
    parser.add_argument("--log-scale", action="store_true", help="logarithmic error axes")
    parser.add_argument("--version", action="version", version="%(prog)s " + toolkit_version())
    args = parser.parse_args(argv)
    if len(args.files) < 2:
        parser.error("give at least one LOG and the picture to write")
    logs, out_path = args.files[:-1], args.files[-1]
    if args.label and len(args.label) != len(logs):
        parser.error("--label is given %d times for %d logs" % (len(args.label), len(logs)))
    if logs.count("-") > 1:
        parser.error("standard input (-) can be read once")

    try:
        runs = []
        for k, path in enumerate(logs):
            train, valid, changes = read_run(path)
            if not train:
                raise Failure("no 'Average error after iteration' lines in %s" % path)
            runs.append((args.label[k] if args.label else run_name(path), train, valid, changes))
        title = args.title
        if title is None:
            title = "corvane learning curve%s: %s" % ("s" if len(runs) > 1 else "",
                                                     ", ".join(name for name, _, _, _ in runs))
        plot(runs, out_path, title, args.log_scale)
    except Failure as e:
        print("%s: %s" % (PROGRAM, e), file=sys.stderr)
        return 1
    for name, train, valid, changes in runs:
        summary = "%d epochs, last average error %g" % (len(train), train[-1][1])
        best = best_epoch(valid)
        if best:
            summary += ", best validation error %g at epoch %d" % (best[1], best[0])
        rates = ""
        if changes:
            rates = " (%d rate change%s)" % (len(changes), "" if len(changes) == 1 else "s")
        print("%s: %s%s -> %s%s" % (PROGRAM, name + ": " if len(runs) > 1 else "", summary, out_path, rates))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
