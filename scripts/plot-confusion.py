#!/usr/bin/python3
"""Draws a confusion matrix written by corvane-apply --confusion as a PNG.

Usage: corvane-plot-confusion CONFUSION.csv OUT.png [--classes FILE | --phones LIST]
                              [--title TEXT]

(installed by cmake --install under that name; scripts/plot-confusion.py in
the checkout)

CONFUSION.csv holds one line of counts per true class (row) against the
arg-max class (column); written with corvane-apply --classes it also has a
line of names over the columns and a name before each row. Each row is
divided by its sum, so a cell shows which share of a phone's frames went to
which class: the diagonal is the share classified correctly, and a bright
cell off it a pair of phones that are confused. Rows without frames stay
empty.

The axes are named by --classes FILE (the class file of plessik --classes,
"NUMBER NAME" per line; it must name every class of the matrix), else by the
names in a named CSV, else by --phones LIST: the phone list given to plessik,
its states numbered as plessik numbers them per frame (a_3 gives a[1], a[2],
a[3]); classes beyond the list are shown by their numbers. A class without
test frames (a row of zeros) is hatched grey and its name on the vertical axis
followed by "(no frames)", so that it is not read as a class never confused.

Prints one line (classes, frames, the share correct, the classes without
frames) and exits 0; a file that cannot be read or does not fit gives one line
on standard error and exit 1, a wrong command line the usage and exit 2.
"""
import argparse
import csv
import os
import re
import sys

import numpy as np

PROGRAM = "plot-confusion"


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


def fail(message):
    sys.exit(f"{PROGRAM}: {message}")


def text_lines(path):
    try:
        with open(path, newline="", encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except OSError as e:
        fail(f"cannot read {path}: {e.strerror or e}")


def read_matrix(path):
    """The counts, and the names of a named CSV (or None)."""
    lines = [row for row in csv.reader(text_lines(path)) if row]
    names = None
    if lines and lines[0][0] == "class":
        names = lines[0][1:]
        if any(not row or row[0] != names[k] for k, row in enumerate(lines[1:]) if k < len(names)):
            sys.exit(f"plot-confusion: {path}: the names before the rows are not those over the columns")
        lines = [row[1:] for row in lines[1:]]
    rows = []
    for number, row in enumerate(lines, 1 if names is None else 2):
        try:
            rows.append([int(v) for v in row])
        except ValueError:
            sys.exit(f"plot-confusion: {path} line {number}: not a row of counts")
    if not rows or any(len(r) != len(rows) for r in rows) or (names is not None and len(names) != len(rows)):
        sys.exit(f"plot-confusion: {path} is not a square matrix of counts")
    return np.array(rows, dtype=float), names


def read_class_file(path, classes):
    names = []
    for number, line in enumerate(text_lines(path), 1):
        if not line.strip():
            continue
        parts = line.strip().split(None, 1)
        if len(parts) != 2 or parts[0] != str(len(names) + 1):
            sys.exit(f"plot-confusion: {path} line {number}: not \"{len(names) + 1} NAME\"")
        names.append(parts[1])
    if len(names) != classes:
        sys.exit(f"plot-confusion: {path} names {len(names)} classes, the matrix has {classes}")
    return names


def read_phone_list(path, classes):
    # Every token of the list, as plessik reads it: a name and, after its
    # first '_', a state count; the states of a phone get numbers of their own.
    names = []
    for token in "\n".join(text_lines(path)).split():
        name, _, count = token.partition("_")
        states = int(count) if count.isdigit() else 1
        names += [name] if states == 1 else [f"{name}[{s}]" for s in range(1, states + 1)]
    # The network may have more outputs than the list has classes.
    return names[:classes] + [str(k + 1) for k in range(len(names), classes)]


def load_pyplot():
    try:
        import matplotlib
    except ImportError:
        fail("needs matplotlib for /usr/bin/python3 (Debian package python3-matplotlib)")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def main():
    parser = argparse.ArgumentParser(
        prog="corvane-plot-confusion",
        description="Draw the confusion matrix of corvane-apply --confusion as a heatmap, "
        "each row divided by its sum, class names on the axes.")
    parser.add_argument("confusion", metavar="CONFUSION.csv", help="the matrix of corvane-apply --confusion")
    parser.add_argument("out", metavar="OUT.png", help="the picture to write")
    names_from = parser.add_mutually_exclusive_group()
    names_from.add_argument("--classes", metavar="FILE", help="class file of plessik --classes naming every class")
    names_from.add_argument("--phones", metavar="LIST", help="phone list naming the classes in order")
    parser.add_argument("--title", metavar="TEXT", help="the first line of the title (default: the matrix's file name)")
    parser.add_argument("--version", action="version", version="%(prog)s " + toolkit_version())
    args = parser.parse_args()

    counts, csv_names = read_matrix(args.confusion)
    classes = counts.shape[0]
    totals = counts.sum(axis=1, keepdims=True)
    with np.errstate(invalid="ignore", divide="ignore"):
        shares = np.where(totals > 0, counts / totals, np.nan)
    if args.classes:
        names = read_class_file(args.classes, classes)
    elif csv_names is not None:
        names = csv_names
    elif args.phones:
        names = read_phone_list(args.phones, classes)
    else:
        names = [str(k + 1) for k in range(classes)]
    empty = [k for k in range(classes) if totals[k, 0] == 0]
    title = args.title if args.title is not None else f"Confusion matrix of {os.path.basename(args.confusion)}"

    plt = load_pyplot()
    size = max(6.0, 0.22 * classes + 2)
    fig, ax = plt.subplots(figsize=(size + 1.5, size))
    image = ax.imshow(shares, cmap="viridis", vmin=0.0, vmax=1.0, interpolation="nearest")
    for k in empty:
        ax.add_patch(plt.Rectangle((-0.5, k - 0.5), classes, 1, facecolor="0.85", edgecolor="0.55",
                                   hatch="///", linewidth=0))
        ax.text((classes - 1) / 2, k, "no test frames of this class", ha="center", va="center",
                fontsize=7, color="0.25")
    ax.set_xticks(range(classes))
    ax.set_yticks(range(classes))
    font = 8 if classes <= 40 else 6
    ax.set_xticklabels(names, rotation=90, fontsize=font)
    ax.set_yticklabels([f"{n} (no frames)" if k in empty else n for k, n in enumerate(names)], fontsize=font)
    ax.set_xlabel("classified as (arg-max output)")
    ax.set_ylabel("true class")
    correct = np.trace(counts) / counts.sum() if counts.sum() else 0.0
    subtitle = f"frames correct: {correct:.1%} of {int(counts.sum())}"
    if empty:
        subtitle += f"; {len(empty)} class{'es' if len(empty) > 1 else ''} without frames (hatched)"
    ax.set_title(f"{title}\n{subtitle}")
    fig.colorbar(image, ax=ax, fraction=0.046, pad=0.04, label="share of the true class's frames")
    fig.tight_layout()
    try:
        fig.savefig(args.out, dpi=100)
    except OSError as e:
        fail(f"cannot write {args.out}: {e.strerror or e}")
    line = f"{classes} classes, {int(counts.sum())} frames, {correct:.1%} correct"
    if empty:
        line += f", {len(empty)} without frames ({', '.join(names[k] for k in empty)})"
    print(line)


if __name__ == "__main__":
    main()
