"""corvane-htk-to-kaldi: an HTK corpus as a Kaldi recipe has it at hand, a
feature archive with its scp file and frame alignments in the text form of
`ali-to-pdf ... ark,t:ali.txt`.

Each frame's index is the class plessik gives it, less one: the states of
the phone list are numbered one after another (a phone "ax_3" has three
states, split at 30 % and 70 % of its segment as plessik splits them), so
corvane-kaldi-rows on the archive and the alignments gives every row plessik
writes, in its order, and a row for each frame plessik leaves out.
Frames are found by plessik's rule with the shift: frame = trunc((t - shift)
/ sampPeriod + 0.5), clamped to the file. A frame that two segments hold
takes the first one's index; a frame that none holds (before the first
segment, after the last, in a gap) takes the index of the nearest frame that
one holds, the earlier on a tie, so every utterance has as many indices as
frames.
"""

import getopt
import os
import re
import sys

import numpy as np

from ._version import __version__
from .errors import FormatError, lines_of, read_bytes
from .files_out import StagedFile
from .htk import read_htk

PROGRAM = "corvane-htk-to-kaldi"

USAGE = """\
Usage: corvane-htk-to-kaldi [options] LIST PARAMDIR PHONES SHIFT OUTDIR
Writes OUTDIR/feats.ark and OUTDIR/feats.scp (one binary float matrix per
utterance, its id the label file's base name without its extension) and
OUTDIR/ali.txt (per utterance its id and one 0-based class index per frame,
as ali-to-pdf ... ark,t:ali.txt writes them) from an HTK corpus:

  LIST      the label files, one per line, as plessik's list names them (the
            extension of a line is replaced by .lab); a relative line is
            taken from the current folder, or else from the list's folder
  PARAMDIR  the folder of the parameter files: NAME.lab has PARAMDIR/NAME.mfc
  PHONES    the phone list of plessik: names separated by white space, NAME_3
            for a phone of three states; the states are numbered one after
            another, and a frame's index is its class in plessik's rows less 1
  SHIFT     subtracted from every label time before its frame is found, in
            100 ns units (as plessik's shift)
  OUTDIR    created if missing; the three files are written whole or not at
            all, the scp file last

Options:
  --little-endian  the parameter files are in little-endian byte order
                   (default: HTK's own big-endian order)
  --help           print this text and exit
  --version        print the version and exit

A failure is said in one line on standard error (status 1, 2 for a usage
error) and leaves the earlier files of OUTDIR as they were.
"""


class Failure(Exception):
    """A failure of the run, said in one line."""


class UsageFailure(Failure):
    """A refusal of the arguments as given (status 2)."""


OUTPUTS = ("feats.ark", "ali.txt", "feats.scp")

_BLANKS = re.compile(r"[ \t\n\v\f\r]+")


def check_outputs_apart(inputs, out_dir):
    """Refuses an output that is one of the inputs (the list or the phone
    list; label and parameter files have other extensions)."""
    for name in OUTPUTS:
        target = os.path.join(out_dir, name)
        for role, path in inputs:
            if os.path.exists(target) and os.path.exists(path) and os.path.samefile(target, path):
                raise UsageFailure("%s would replace the %s %s" % (target, role, path))


def load_phones(path):
    """The phone list: for every name (the first entry of a name counts) its
    first state index and its state count."""
    try:
        tokens = read_bytes(path, "phone list").split()
    except FormatError as e:
        raise Failure(str(e)) from None
    phones = {}
    first_state = 0
    for number, token in enumerate(tokens, 1):
        token = token.decode("latin-1")
        name, separator, count = token.partition("_")
        # The count by atoi's rules, as plessik reads it: "ax_3" has 3
        # states, "ax_" none.
        states = 1
        if separator:
            digits = re.match(r"[+-]?[0-9]+", count)
            states = int(digits.group()) if digits else 0
        if len(name) > 15:
            raise Failure("Phone list %s: entry %d (%s): the name is longer than 15 characters" % (path, number, token))
        if states not in (1, 3):
            raise Failure("Phone list %s: entry %d (%s) has %d states; only phones of 1 or 3 states are numbered"
                          % (path, number, token, states))
        phones.setdefault(name, (first_state, states))
        first_state += states
    if not phones:
        raise Failure("Phone list %s names no phone" % path)
    if first_state > 4096:
        raise Failure("Phone list %s numbers %d states; corvane reads classes up to 4096" % (path, first_state))
    return phones


def frame_index(time, subtrahend, period):
    """trunc((time - subtrahend) / period + 0.5) in double precision,
    saturated to the 32-bit range as plessik's (so absurd times end in the
    clamping rules)."""
    value = (time - subtrahend) / period + 0.5
    if not value > -2147483649.0:
        return -2 ** 31
    if value >= 2147483648.0:
        return 2 ** 31 - 1
    return int(value)


def read_segments(path):
    """The (start, end, name) of every line of a label file; further fields
    (scores) are passed over, blank lines skipped."""
    segments = []
    try:
        lines = lines_of(path, "label file")
    except FormatError as e:
        raise Failure(str(e)) from None
    for number, line in enumerate(lines, 1):
        # Split at the blanks of the C locale, as plessik's reader splits.
        fields = _BLANKS.split(line.strip(" \t\n\v\f\r"))
        if fields == [""]:
            continue
        if len(fields) < 3:
            raise Failure("Label file %s, line %d: not \"start end name\"" % (path, number))
        try:
            start, end = float(fields[0]), float(fields[1])
        except ValueError:
            raise Failure("Label file %s, line %d: the times %s %s are not numbers"
                          % (path, number, fields[0], fields[1])) from None
        segments.append((start, end, fields[2], number))
    if not segments:
        raise Failure("Label file %s holds no segment" % path)
    return segments


def alignment(path, segments, phones, shift, period, frames):
    """The class index of every frame, as plessik labels the frames of each
    segment; unlabelled frames take the nearest labelled frame's index."""
    index = np.full(frames, -1, dtype=np.int64)

    def label(first, end, value):
        first, end = max(first, 0), min(end, frames)
        if first < end:
            run = index[first:end]
            run[run < 0] = value

    for start, end, name, number in segments:
        if name not in phones:
            raise Failure("Label file %s, line %d: the phone %s is not in the phone list" % (path, number, name))
        first_state, states = phones[name]
        o = frame_index(start, shift, period)
        o = 0 if o < 0 else (frames - 1 if o >= frames else o)
        p = frame_index(end, shift, period)
        p = 0 if p < 0 else (frames if p > frames else p)
        if p == o:
            p = o + 1
        if states == 1:
            label(o, p, first_state)
            continue
        # The split points of the segment's time span, written as plessik
        # writes them: start + f x (end - start).
        t_start, t_end = start - shift, end - shift
        u = frame_index(t_start + 0.3 * (t_end - t_start), 0.0, period)
        v = frame_index(t_start + 0.7 * (t_end - t_start), 0.0, period)
        u = 0 if u < 0 else (frames - 1 if u >= frames else u)
        v = 0 if v < 0 else (frames if v >= frames else v)
        label(o, u, first_state)
        label(u, v, first_state + 1)
        label(v, p, first_state + 2)
    held = np.flatnonzero(index >= 0)
    if held.size < frames:
        # The nearest held frame, the earlier one on a tie.
        t = np.arange(frames)
        after = np.clip(np.searchsorted(held, t), 0, held.size - 1)
        before = np.clip(after - 1, 0, held.size - 1)
        take_before = np.abs(t - held[before]) <= np.abs(held[after] - t)
        nearest = np.where(take_before, held[before], held[after])
        index = np.where(index >= 0, index, index[nearest])
    return index


def label_path_of(line, list_path):
    """The label file of a list line: its extension replaced by .lab; a
    relative path from the current folder, or else from the list's."""
    folder, name = os.path.split(line)
    stem = os.path.splitext(name)[0]
    path = os.path.join(folder, stem + ".lab")
    if os.path.isabs(path) or os.path.exists(path):
        return path
    beside = os.path.join(os.path.dirname(list_path), path)
    return beside if os.path.exists(beside) else path


def utterances(list_path):
    """The (id, label file) of every line of the list."""
    try:
        lines = lines_of(list_path, "list")
    except FormatError as e:
        raise Failure(str(e)) from None
    seen = {}
    out = []
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line:
            continue
        label = label_path_of(line, list_path)
        key = os.path.splitext(os.path.basename(label))[0]
        if key in seen:
            raise Failure("List %s names the utterance %s twice, at lines %d and %d" % (list_path, key, seen[key], number))
        seen[key] = number
        out.append((key, label, number))
    if not out:
        raise Failure("The list %s names no file" % list_path)
    return out


def matrix_bytes(key, frames):
    """One binary float matrix of a Kaldi archive under its key."""
    rows, cols = frames.shape
    return (key + b" \0BFM \x04" + np.array([rows], "<i4").tobytes() + b"\x04" +
            np.array([cols], "<i4").tobytes() + np.ascontiguousarray(frames, dtype="<f4").tobytes())


def convert(list_path, param_dir, phones_path, shift, out_dir, big_endian):
    check_outputs_apart([("list", list_path), ("phone list", phones_path)], out_dir)
    phones = load_phones(phones_path)
    entries = utterances(list_path)
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        raise Failure("Cannot create the folder %s: %s" % (out_dir, e.strerror)) from None
    ark_path = os.path.abspath(os.path.join(out_dir, "feats.ark"))
    staged = []
    try:
        for name in OUTPUTS:
            staged.append(StagedFile(os.path.join(out_dir, name)))
        ark, ali, scp = staged
        frames_done = 0
        for key, label, number in entries:
            if not os.path.exists(label):
                raise Failure("List %s, line %d: there is no label file %s" % (list_path, number, label))
            try:
                params = read_htk(os.path.join(param_dir, key + ".mfc"), big_endian)
            except FormatError as e:
                if getattr(e, "other_order_fits", False):
                    raise Failure("%s (it reads as a valid header in the other byte order: try %s)"
                                  % (e.reason, "--little-endian" if big_endian else "without --little-endian")) from None
                raise Failure(str(e)) from None
            frames = params.frames
            index = alignment(label, read_segments(label), phones, shift, params.sample_period, frames.shape[0])
            # The scp file names the matrix by the archive's byte offset past
            # the key and its blank.
            name = os.fsencode(key)
            scp.file.write(name + b" " + os.fsencode(ark_path) + b":%d\n" % (ark.file.tell() + len(name) + 1))
            ark.file.write(matrix_bytes(name, frames))
            ali.file.write(name + b" " + " ".join(map(str, index.tolist())).encode() + b"\n")
            frames_done += frames.shape[0]
        for f in staged:
            f.finish()
        for f in staged:
            f.commit()
    except OSError as e:
        raise Failure("Cannot write to %s: %s" % (out_dir, e.strerror)) from None
    except MemoryError:
        raise Failure("Not enough memory") from None
    finally:
        for f in staged:
            f.discard()
    return len(entries), frames_done


def main(argv):
    """Runs the program; its status. Standard output that cannot be written
    (a full disk, /dev/full) fails the run, also after --help, whose text is
    all it gives."""
    try:
        # The run's own files are written inside; an OSError that comes
        # out is standard output's.
        status = run(argv)
        sys.stdout.flush()
    except OSError as e:
        # The text is lost: said once here, and not again when Python
        # flushes standard output at its end.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.stderr.write("%s: cannot write standard output: %s\n" % (PROGRAM, e.strerror))
        return 1
    return status


def run(argv):
    try:
        options, args = getopt.gnu_getopt(argv, "", ["little-endian", "help", "version"])
    except getopt.GetoptError as e:
        sys.stderr.write("%s: %s\nTry '%s --help'.\n" % (PROGRAM, e.msg, PROGRAM))
        return 2
    big_endian = True
    for name, _ in options:
        if name == "--help":
            sys.stdout.write(USAGE)
            return 0
        if name == "--version":
            sys.stdout.write("%s %s\n" % (PROGRAM, __version__))
            return 0
        if name == "--little-endian":
            big_endian = False
    if len(args) != 5:
        sys.stderr.write("%s: expected 5 arguments (LIST PARAMDIR PHONES SHIFT OUTDIR), got %d\nTry '%s --help'.\n"
                         % (PROGRAM, len(args), PROGRAM))
        return 2
    list_path, param_dir, phones_path, shift_text, out_dir = args
    try:
        shift = int(shift_text)
    except ValueError:
        sys.stderr.write("%s: SHIFT %s is not a whole number (100 ns units)\nTry '%s --help'.\n"
                         % (PROGRAM, shift_text, PROGRAM))
        return 2
    try:
        count, frames = convert(list_path, param_dir, phones_path, shift, out_dir, big_endian)
    except UsageFailure as e:
        sys.stderr.write("%s: %s\nTry '%s --help'.\n" % (PROGRAM, e, PROGRAM))
        return 2
    except Failure as e:
        sys.stderr.write("%s: %s\n" % (PROGRAM, e))
        return 1
    sys.stdout.write("Wrote %d utterances, %d frames to %s (feats.ark, feats.scp, ali.txt)\n" % (count, frames, out_dir))
    return 0
