"""Readers of the small files of a run besides the data and the weights: the
norms file of corvane-norm, the class-frequency file of corvane, the class
file and the sentence file of plessik. Each refuses what the programs refuse,
with one line naming the file and the line."""

import math
import re

import numpy as np

from .errors import FormatError, lines_of

_NUMBER = re.compile(r"-?(inf|infinity|nan|([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)\Z", re.IGNORECASE)
_WHOLE = re.compile(r"-?[0-9]+\Z")
_BLANKS = " \t\n\v\f\r"


class Norms:
    """The mean and deviation (float64) of every feature of the training rows.
    A deviation of 0 marks a constant column, which is centred but not
    divided."""

    def __init__(self, means, deviations):
        self.means = np.asarray(means, dtype=np.float64)
        self.deviations = np.asarray(deviations, dtype=np.float64)

    @property
    def features(self):
        return self.means.size

    def __repr__(self):
        return "Norms(%d features)" % self.features


def read_norms(path):
    """The norms file: the feature count F, F means, F deviations, one number
    per line (blank lines may follow)."""
    values = []
    needed = 1
    for number, line in enumerate(lines_of(path, "norms file"), 1):
        if len(values) == needed:
            if line.strip(_BLANKS):
                raise FormatError("Norms file %s has more lines than its %d features need, at line %d"
                                  % (path, needed // 2, number))
            continue
        text = line.strip(_BLANKS)
        value = float(text) if _NUMBER.match(text) else math.nan
        if not math.isfinite(value):
            raise FormatError("Wrong norms file %s at line %d: %s is not a finite number" % (path, number, line[:40]))
        if not values:
            if value < 1 or value > 1e9 or value != math.floor(value):
                raise FormatError("Wrong norms file %s at line 1: the feature count %s is not a whole number above 0"
                                  % (path, line[:40]))
            needed = 1 + 2 * int(value)
        elif len(values) > needed // 2 and value < 0:
            raise FormatError("Wrong norms file %s at line %d: the deviation %.17g is negative" % (path, number, value))
        values.append(value)
    if not values:
        raise FormatError("Norms file %s is empty" % path)
    if len(values) < needed:
        raise FormatError("Norms file %s ends at line %d: %d features need %d lines"
                          % (path, len(values), needed // 2, needed))
    f = int(values[0])
    return Norms(values[1:1 + f], values[1 + f:])


def normalise(rows, norms, as_stored=True):
    """Rows of features (float32, one row per line) normalised with `norms` as
    corvane-apply --norms does: (x - mean) / deviation in double, rounded to
    float32 (x - mean where the deviation is 0). With `as_stored` each value
    is then rounded to the six decimals of a data file written by
    corvane-norm, which is what a network trained on that file saw."""
    x = np.asarray(rows, dtype=np.float32)
    if x.shape[-1] != norms.features:
        raise ValueError("the norms hold %d features, the rows %d" % (norms.features, x.shape[-1]))
    divisor = np.where(norms.deviations != 0, norms.deviations, 1.0)
    out = ((x.astype(np.float64) - norms.means) / divisor).astype(np.float32)
    if as_stored:
        out = round_to_stored(out)
    return out


def round_to_stored(values):
    """The float32 values a data-file reader gets back from "%f" text: each
    value rounded to six decimals (ties to even, as printf rounds), then to
    float32."""
    x = np.asarray(values, dtype=np.float32).astype(np.float64)
    # x * 10^6 is exact in a double for a float x; rounding it is printf's
    # rounding of the sixth decimal, and one division of exact doubles the
    # reader's conversion of the text.
    scaled = np.round(x * 1e6)
    out = np.copysign(np.abs(scaled) / 1e6, x).astype(np.float32)
    wide = ~(np.abs(scaled) < 2.0 ** 53)
    if wide.any():
        out[wide] = [np.float32(float("%f" % v)) for v in x[wide]]
    return out


def read_class_frequencies(path):
    """The class counts of a class-frequency file (STEM.fre: C, the C counts,
    their sum, one per line), as an int64 array of C counts."""
    counts = []
    for number, line in enumerate(lines_of(path, "priors file"), 1):
        if not line and counts:
            continue
        text = line.strip(_BLANKS)
        if not _WHOLE.match(text) or int(text) < 0:
            raise FormatError("Wrong priors file %s at line %d: a class-frequency file holds one count per line"
                              % (path, number))
        counts.append(int(text))
    if not counts:
        raise FormatError("Cannot read the priors file %s" % path)
    classes = counts[0]
    if len(counts) - 2 != classes:
        raise FormatError("Wrong priors file %s: it announces %d classes and holds %d lines instead of %d"
                          % (path, classes, len(counts), classes + 2))
    total = sum(counts[1:-1])
    if total != counts[-1] or total == 0:
        raise FormatError("Wrong priors file %s: its counts add up to %d, its last line says %d"
                          % (path, total, counts[-1]))
    return np.array(counts[1:-1], dtype=np.int64)


def read_log_priors(path):
    """The log priors of corvane-apply --priors from a class-frequency file."""
    from .outputs import log_priors
    return log_priors(read_class_frequencies(path))


def read_class_names(path):
    """The class file of plessik --classes: one line per class, its number
    (from 1) and its name. Returns the names, class 1 first."""
    names = []
    for number, line in enumerate(lines_of(path, "class file"), 1):
        text = line.strip(_BLANKS)
        if not text:
            continue
        digits = re.match(r"[0-9]*", text).group()
        name = text[len(digits):].lstrip(_BLANKS)
        expected = str(len(names) + 1)
        if digits != expected or not name or name == text[len(digits):]:
            raise FormatError('Class file %s, line %d: not "%s NAME", the number and name of class %s'
                              % (path, number, expected, expected))
        names.append(name)
    if not names:
        raise FormatError("Class file %s names no class" % path)
    return names


def read_sentences(path, rows=None):
    """The row count of every sentence of a data file (plessik --sentences),
    one count per line, as a list of ints. With `rows`, the counts must add
    up to the data's row count."""
    counts = []
    for number, line in enumerate(lines_of(path, "sentence file"), 1):
        if not re.match(r"[0-9]{1,18}\Z", line):
            raise FormatError('Line %d of the sentence file %s is not a row count: "%s"' % (number, path, line[:40]))
        counts.append(int(line))
    if rows is not None and sum(counts) != rows:
        raise FormatError("The sentence file %s counts %d rows in %d sentences, the data file holds %d"
                          % (path, sum(counts), len(counts), rows))
    return counts
