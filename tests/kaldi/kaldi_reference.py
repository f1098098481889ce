#!/usr/bin/python3
"""An independent reader and writer of Kaldi tables, written from Kaldi's
documented formats with numpy, held against our reader and writer through
the dump tool (tests/kaldi/kaldi_dump.cpp).

What is checked:
  * plain matrices (FM, DM, text) read to the same bits as here, through
    ark:FILE, ark:- and scp:FILE (entries FILE:OFFSET, FILE alone and with a
    row and column range);
  * compressed matrices (CM, CM2, CM3) read to the same bits as Kaldi's own
    order of float operations, emulated here in numpy float32/float64; the
    largest difference from the formula as documented (worked out in
    double, rounded once) is printed;
  * what our writer writes (ark,scp) reads here to the same values, and its
    scp offsets point at the "\\0B" behind "key ";
  * damaged tables are refused with one line that names the file, the
    utterance and the byte offset.

Usage: kaldi_reference.py PATH/TO/kaldi_dump
       kaldi_reference.py --seeds DIR   (the fuzz target's seeds: an archive
                                         of each form, all-forms.ark, and an
                                         scp file into it)
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

# ---------------------------------------------------------------- writing


def int32(value):
    return b"\x04" + struct.pack("<i", value)


def plain_bytes(mat, token, dtype):
    rows, cols = mat.shape
    return b"\0B" + token + b" " + int32(rows) + int32(cols) + np.ascontiguousarray(mat, dtype=dtype).tobytes()


def text_bytes(mat):
    """As Kaldi's Matrix::Write in text mode: " [", each row on its own
    line, " ]" and a line end; values in repr of float32 so they read back
    to the same float."""
    if mat.size == 0:
        return b" [ ]\n"
    lines = [b" ["]
    for row in mat:
        lines.append(b"\n  " + b" ".join(repr(float(v)).encode() for v in row) + b" ")
    return b"".join(lines) + b"]\n"


def float_to_uint16(minv, rng, value):
    f = (np.float32(value) - np.float32(minv)) / np.float32(rng)
    f = min(max(float(f), 0.0), 1.0)
    return int(f * 65535 + 0.499)


def compress_header(mat):
    minv = np.float32(mat.min()) if mat.size else np.float32(0)
    maxv = np.float32(mat.max()) if mat.size else np.float32(0)
    if maxv == minv:
        maxv = np.float32(minv + (1.0 + abs(float(minv))))
    rng = np.float32(maxv - minv)
    if rng <= 0:
        rng = np.float32(1e-5)
    return minv, rng


def compressed_bytes(mat, token):
    """A valid compression in each layout, following Kaldi's choices of
    percentiles and rounding; any valid bytes would do, since the check is
    on reading them."""
    mat = np.asarray(mat, dtype=np.float32)
    rows, cols = mat.shape
    minv, rng = compress_header(mat)
    head = b"\0B" + token + b" " + struct.pack("<ffii", minv, rng, rows, cols)
    if token == b"CM2":
        codes = np.array([[float_to_uint16(minv, rng, v) for v in row] for row in mat], dtype="<u2")
        return head + codes.tobytes()
    if token == b"CM3":
        f = np.clip((mat - minv) / rng, 0, 1)
        codes = (f.astype(np.float64) * 255 + 0.499).astype(np.uint8)
        return head + codes.tobytes()
    headers, columns = [], []
    for c in range(cols):
        col = np.sort(mat[:, c])
        if rows >= 5:
            q = rows // 4
            picks = [col[0], col[q], col[3 * q], col[-1]]
        else:
            picks = [col[min(i, rows - 1)] for i in range(4)]
        p = [min(float_to_uint16(minv, rng, picks[0]), 65532)]
        p.append(min(max(float_to_uint16(minv, rng, picks[1]), p[0] + 1), 65533))
        p.append(min(max(float_to_uint16(minv, rng, picks[2]), p[1] + 1), 65534))
        p.append(max(float_to_uint16(minv, rng, picks[3]), p[2] + 1))
        headers.append(struct.pack("<4H", *p))
        pv = [float(minv) + float(rng) * q / 65535.0 for q in p]
        codes = []
        for v in mat[:, c]:
            v = float(v)
            if v < pv[1]:
                code = int((v - pv[0]) / (pv[1] - pv[0]) * 64 + 0.5)
                code = min(max(code, 0), 64)
            elif v < pv[2]:
                code = 64 + int((v - pv[1]) / (pv[2] - pv[1]) * 128 + 0.5)
                code = min(max(code, 64), 192)
            else:
                code = 192 + int((v - pv[2]) / (pv[3] - pv[2]) * 63 + 0.5)
                code = min(max(code, 192), 255)
            codes.append(code)
        columns.append(bytes(codes))
    return head + b"".join(headers) + b"".join(columns)


def object_bytes(mat, form):
    if form == "FM":
        return plain_bytes(mat, b"FM", "<f4")
    if form == "DM":
        return plain_bytes(mat, b"DM", "<f8")
    if form == "text":
        return text_bytes(mat)
    return compressed_bytes(mat, form.encode())


def write_archive(path, entries):
    """entries: (key, matrix, form). Returns each key's scp offset, the
    position just behind "key " as Kaldi's writer gives it."""
    offsets = {}
    with open(path, "wb") as out:
        for key, mat, form in entries:
            out.write(key.encode() + b" ")
            offsets[key] = out.tell()
            out.write(object_bytes(mat, form))
    return offsets


# ---------------------------------------------------------------- reading


class Reader:
    """Reads the objects of a file. Compressed matrices are decoded twice:
    in Kaldi's order of float operations (`kaldi`) and by the formula as
    documented, in double (`documented`)."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("truncated")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def int32(self):
        if self.take(1) != b"\x04":
            raise ValueError("size byte")
        return struct.unpack("<i", self.take(4))[0]

    def object(self):
        if self.data[self.pos:self.pos + 2] == b"\0B":
            self.pos += 2
            end = self.data.index(b" ", self.pos)
            token = self.take(end - self.pos)
            self.pos += 1
            if token in (b"FM", b"DM"):
                rows, cols = self.int32(), self.int32()
                dtype = "<f4" if token == b"FM" else "<f8"
                size = np.dtype(dtype).itemsize
                mat = np.frombuffer(self.take(rows * cols * size), dtype=dtype).reshape(rows, cols)
                mat = mat.astype(np.float32)
                return mat, mat
            return self.compressed(token)
        while self.data[self.pos:self.pos + 1].isspace():
            self.pos += 1
        end = self.data.index(b"]", self.pos)
        body = self.take(end + 1 - self.pos)[1:-1]
        rows = [line.split() for line in body.split(b"\n") if line.split()]
        mat = np.array([[np.float32(float(v)) for v in row] for row in rows], dtype=np.float32)
        mat = mat.reshape(len(rows), len(rows[0]) if rows else 0)
        return mat, mat

    def compressed(self, token):
        minv, rng, rows, cols = struct.unpack("<ffii", self.take(16))
        minv, rng = np.float32(minv), np.float32(rng)
        if token == b"CM":
            heads = np.frombuffer(self.take(8 * cols), dtype="<u2").reshape(cols, 4)
            codes = np.frombuffer(self.take(rows * cols), dtype=np.uint8).reshape(cols, rows).T
            return self.byte_columns(minv, rng, heads, codes), self.byte_columns_documented(minv, rng, heads, codes)
        if token == b"CM2":
            codes = np.frombuffer(self.take(2 * rows * cols), dtype="<u2").reshape(rows, cols)
            scale = 65535.0
        elif token == b"CM3":
            codes = np.frombuffer(self.take(rows * cols), dtype=np.uint8).reshape(rows, cols)
            scale = 255.0
        else:
            raise ValueError("token")
        # Kaldi: the step rounded to float, then min + code * step in float.
        step = np.float32(np.float64(rng) * (1.0 / scale))
        kaldi = minv + codes.astype(np.float32) * step
        documented = (np.float64(minv) + np.float64(rng) * codes.astype(np.float64) / scale).astype(np.float32)
        return kaldi.astype(np.float32), documented

    @staticmethod
    def byte_columns(minv, rng, heads, codes):
        # Percentile values: range times the float nearest 1/65535, times the
        # percentile, plus the minimum, each step in float.
        c = np.float32(1.52590218966964e-05)
        p = minv + (np.float32(rng * c) * heads.astype(np.float32))
        p0, p25, p75, p100 = (p[:, i].astype(np.float32) for i in range(4))
        b = codes.astype(np.float32)
        # The pieces: a float product, widened to double for the constant
        # (1/64, 1/128, 1/63 are doubles in Kaldi) and the sum, then rounded.
        low = (p0.astype(np.float64) + ((p25 - p0) * b).astype(np.float64) * (1 / 64.0)).astype(np.float32)
        mid = (p25.astype(np.float64) + ((p75 - p25) * (b - np.float32(64))).astype(np.float64) * (1 / 128.0)).astype(np.float32)
        high = (p75.astype(np.float64) + ((p100 - p75) * (b - np.float32(192))).astype(np.float64) * (1 / 63.0)).astype(np.float32)
        return np.where(codes <= 64, low, np.where(codes <= 192, mid, high))

    @staticmethod
    def byte_columns_documented(minv, rng, heads, codes):
        p = np.float64(minv) + np.float64(rng) * heads.astype(np.float64) / 65535.0
        p0, p25, p75, p100 = (p[:, i] for i in range(4))
        b = codes.astype(np.float64)
        low = p0 + (p25 - p0) * b / 64.0
        mid = p25 + (p75 - p25) * (b - 64) / 128.0
        high = p75 + (p100 - p75) * (b - 192) / 63.0
        return np.where(codes <= 64, low, np.where(codes <= 192, mid, high)).astype(np.float32)


def read_archive(path):
    data = open(path, "rb").read()
    r = Reader(data)
    out = []
    while True:
        while r.pos < len(data) and data[r.pos:r.pos + 1].isspace():
            r.pos += 1
        if r.pos >= len(data):
            return out
        end = r.pos
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        key = data[r.pos:end].decode()
        r.pos = end + 1
        kaldi, documented = r.object()
        out.append((key, kaldi, documented))


def read_scp(path):
    out = []
    for line in open(path, "rb").read().decode().splitlines():
        if not line.strip():
            continue
        key, place = line.split(None, 1)
        place = place.strip()
        rows = cols = None
        if place.endswith("]"):
            place, rng = place[:-1].split("[")
            parts = rng.split(",")
            rows = [int(x) for x in parts[0].split(":")]
            cols = [int(x) for x in parts[1].split(":")] if len(parts) > 1 else None
        name, _, offset = place.rpartition(":")
        if not (offset.isdigit() and name):
            name, offset = place, "0"
        r = Reader(open(name, "rb").read())
        r.pos = int(offset)
        kaldi, documented = r.object()
        if rows:
            kaldi, documented = kaldi[rows[0]:rows[1] + 1], documented[rows[0]:rows[1] + 1]
        if cols:
            kaldi, documented = kaldi[:, cols[0]:cols[1] + 1], documented[:, cols[0]:cols[1] + 1]
        out.append((key, kaldi, documented))
    return out


# ---------------------------------------------------------------- checks


def run_dump(dump, args, data=None):
    """The tool's run; `data` goes to its standard input through a pipe."""
    return subprocess.run([dump] + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def parse_dump(text):
    out = []
    for line in text.decode().splitlines():
        fields = line.split()
        rows, cols = int(fields[1]), int(fields[2])
        values = np.array([float.fromhex(v) for v in fields[3:]], dtype=np.float32).reshape(rows, cols)
        out.append((fields[0], values))
    return out


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def matrices(rng):
    """Sizes and values that matter: empty, one value, fewer rows than the
    percentile rule needs (1 to 4), a constant column, negative and large
    values, long and wide matrices."""
    cases = [
        ("empty", np.zeros((0, 0), np.float32)),
        ("one", np.array([[3.25]], np.float32)),
        ("constant", np.full((7, 3), -2.5, np.float32)),
        ("tall", rng.normal(0, 5, (600, 13)).astype(np.float32)),
        ("wide", rng.normal(100, 30, (9, 40)).astype(np.float32)),
        ("large", (rng.normal(0, 1, (20, 4)) * 1e30).astype(np.float32)),
    ]
    for rows in range(1, 5):
        cases.append((f"rows{rows}", rng.uniform(-1, 1, (rows, 3)).astype(np.float32)))
    return cases


FORMS = ["FM", "DM", "CM", "CM2", "CM3", "text"]


def write_seeds(folder):
    rng = np.random.default_rng(5)
    small = [("m6x3", rng.normal(0, 3, (6, 3)).astype(np.float32)),
             ("m2x2", rng.normal(0, 3, (2, 2)).astype(np.float32)),
             ("empty", np.zeros((0, 0), np.float32))]
    entries = []
    for form in FORMS:
        forms = [(f"{name}-{form}", mat, form) for name, mat in small]
        write_archive(os.path.join(folder, f"{form.lower()}.ark"), forms)
        entries += forms
    offsets = write_archive(os.path.join(folder, "all-forms.ark"), entries)
    with open(os.path.join(folder, "all-forms.scp"), "w") as scp:
        for key, _, _ in entries:
            scp.write(f"{key} s.ark:{offsets[key]}\n")
        key = entries[0][0]
        scp.write(f"{key}-rows s.ark:{offsets[key]}[1:4]\n{key}-block s.ark:{offsets[key]}[0:2,1:2]\n")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--seeds":
        write_seeds(sys.argv[2])
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    dump = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(7)
    failures = []
    # Per compressed form: values compared, values that differ from the
    # documented formula, the largest difference in units in the last place
    # of the documented value, and the largest absolute difference on the
    # matrices of feature-like magnitude (below 1000).
    # And the largest difference as a fraction of the matrix's range (its
    # largest value less its smallest), which the compression's steps scale.
    compared = {form: [0, 0, 0.0, 0.0, 0.0] for form in ("CM", "CM2", "CM3")}
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        entries = [(f"{name}-{form}", mat, form) for form in FORMS for name, mat in matrices(rng)]
        offsets = write_archive("all.ark", entries)
        with open("all.scp", "w") as scp:
            for key, _, _ in entries:
                scp.write(f"{key} all.ark:{offsets[key]}\n")
        # One object per file, and a range of rows and columns.
        single = []
        for form in FORMS:
            name = f"single-{form}.mat"
            with open(name, "wb") as out:
                out.write(object_bytes(matrices(np.random.default_rng(3))[3][1], form))
            single.append(f"single-{form} {name}\n")
            single.append(f"range-{form} {name}[2:9,1:4]\n")
        with open("single.scp", "w") as scp:
            scp.writelines(single)

        reference = {}
        for spec, expected in (("ark:all.ark", read_archive("all.ark")), ("scp:all.scp", read_scp("all.scp")),
                               ("scp:single.scp", read_scp("single.scp")), ("ark:-", read_archive("all.ark"))):
            done = run_dump(dump, [spec], open("all.ark", "rb").read() if spec == "ark:-" else None)
            if done.returncode != 0:
                failures.append(f"{spec}: refused: {done.stderr.decode().strip()}")
                continue
            ours = parse_dump(done.stdout)
            if [k for k, _ in ours] != [k for k, _, _ in expected]:
                failures.append(f"{spec}: the keys differ")
                continue
            for (key, mine), (_, kaldi, documented) in zip(ours, expected):
                reference[key] = mine
                if not same_bits(mine, kaldi):
                    diff = np.abs(mine.astype(np.float64) - kaldi) if mine.shape == kaldi.shape else None
                    failures.append(f"{spec} {key}: differs from the reference"
                                    + (f" (largest difference {diff.max():.3g})" if diff is not None and diff.size else ""))
                form = key.rsplit("-", 1)[1]
                if form in compared and mine.size and spec == "ark:all.ark":
                    diff = np.abs(mine.astype(np.float64) - documented.astype(np.float64))
                    ulps = diff / np.spacing(np.abs(documented)).astype(np.float64)
                    c = compared[form]
                    c[0] += mine.size
                    c[1] += int(np.count_nonzero(diff))
                    c[2] = max(c[2], float(ulps.max()))
                    if np.abs(documented).max() < 1000:
                        c[3] = max(c[3], float(diff.max()))
                    spread = float(documented.max()) - float(documented.min())
                    if spread > 0:
                        c[4] = max(c[4], float(diff.max()) / spread)
            print(f"{spec}: {len(ours)} matrices, same bits as the reference (Kaldi's order of operations)")
        for form, (count, differ, ulps, absolute, of_range) in compared.items():
            print(f"{form}: against the documented formula in double (rounded once): {differ} of {count} values "
                  f"differ, by at most {ulps:.3g} units in the last place; largest absolute difference "
                  f"{absolute:.3g} on matrices of magnitude below 1000, {of_range:.3g} of a matrix's range")

        # Our writer, read here.
        done = run_dump(dump, ["ark:all.ark", "ark,scp:copy.ark,copy.scp"])
        if done.returncode != 0:
            failures.append("writing: refused: " + done.stderr.decode().strip())
        else:
            data = open("copy.ark", "rb").read()
            for (key, kaldi, _), (scp_key, place) in zip(read_archive("copy.ark"),
                                                        (l.split() for l in open("copy.scp"))):
                offset = int(place.rsplit(":", 1)[1])
                if key != scp_key or data[offset - len(key) - 1:offset] != key.encode() + b" " \
                        or data[offset:offset + 2] != b"\0B":
                    failures.append(f"writing: the scp entry of {key} does not point at its \\0B")
                if not same_bits(kaldi, reference[key]):
                    failures.append(f"writing: {key} reads back differently")
            for key, kaldi, _ in read_scp("copy.scp"):
                if not same_bits(kaldi, reference[key]):
                    failures.append(f"writing: {key} reads back differently through the scp file")
            print(f"writing: {len(reference)} matrices written by ours read back to the same bits here")
            # To standard output, the same bytes as to a file.
            done = run_dump(dump, ["ark:all.ark", "ark:-"])
            if done.returncode != 0 or done.stdout != data:
                failures.append("writing to standard output: not the bytes written to a file "
                                + done.stderr.decode().strip())

        failures += check_damaged(dump)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("all checks passed")


def fm(key, rows, cols, values=None):
    if values is None:
        values = np.arange(rows * cols, dtype=np.float32)
    return key.encode() + b" \0BFM " + int32(rows) + int32(cols) + np.asarray(values, "<f4").tobytes()


def check_damaged(dump):
    """Each damaged table is refused with one line: the file, the utterance,
    the byte offset of the damage and what is wrong."""
    good = fm("a", 2, 2)  # "a ", "\0B", "FM ", two sizes of 5 bytes, 16 bytes of data: 33 bytes
    cases = [
        # name, files, specifier, expected parts of the line
        ("wrong token", {"t.ark": good + b"b \0BXM " + int32(1) + int32(1) + b"\0\0\0\0"},
         "ark:t.ark", ["t.ark", "utterance b", "at byte 37", '"XM"']),
        ("a vector, not a matrix", {"t.ark": b"v \0BFV " + int32(2) + b"\0" * 8}, "ark:t.ark",
         ["utterance v", "at byte 4", "vector"]),
        ("size beyond the file", {"t.ark": good + b"b \0BFM " + int32(100000) + int32(1000) + b"\0" * 64},
         "ark:t.ark", ["utterance b", "at byte 50", "needs 400000000 bytes, the file holds 64 more"]),
        ("truncated data", {"t.ark": good[:-3]}, "ark:t.ark", ["utterance a", "at byte 17", "the file holds 13 more"]),
        ("truncated header", {"t.ark": good[:10]}, "ark:t.ark", ["utterance a", "at byte 7", "ends inside the row count"]),
        ("no size byte", {"t.ark": good.replace(b"\x04", b"\x08", 1)}, "ark:t.ark",
         ["utterance a", "at byte 7", "expected the byte 4 before the row count"]),
        ("negative size", {"t.ark": b"a \0BFM " + int32(-2) + int32(2)}, "ark:t.ark",
         ["utterance a", "at byte 7", "below 0"]),
        ("ends after the key", {"t.ark": good + b"lonely"}, "ark:t.ark", ["utterance lonely", "at byte 39", "ends after the key"]),
        ("no space after the key", {"t.ark": b"a\r\0BFM "}, "ark:t.ark", ["utterance a", "at byte 1", "space after the key"]),
        ("text without end", {"t.ark": b"a [ 1 2\n 3 4\n"}, "ark:t.ark", ["utterance a", "at byte 13", 'no "]"']),
        ("text rows differ", {"t.ark": b"a [ 1 2\n 3 ]\n"}, "ark:t.ark", ["utterance a", "at byte 11", "row 1"]),
        ("text not a number", {"t.ark": b"a [ 1 x2 ]\n"}, "ark:t.ark", ["utterance a", "at byte 6", '"x2"']),
        ("NaN in a matrix", {"t.ark": fm("n", 1, 2, [1.0, float("nan")])}, "ark:t.ark",
         ["utterance n", "at byte 2", "column 1 holds NaN"]),
        ("compressed beyond the file", {"t.ark": b"c \0BCM " + struct.pack("<ffii", 0, 1, 1000, 1000) + b"\0" * 10},
         "ark:t.ark", ["utterance c", "at byte 23", "needs 1008000 bytes"]),
        ("sizes whose bytes pass 64 bits", {"t.ark": b"m \0BFM \4" + struct.pack("<i", 0x60000006) + b"\4" +
                                            struct.pack("<i", 0x56444220)},
         "ark:t.ark", ["utterance m", "at byte 2", "more bytes than any file can hold"]),
        ("scp offset off by one", {"t.ark": good, "t.scp": b"a t.ark:3\n"}, "scp:t.scp",
         ["t.ark (t.scp line 1)", "utterance a", "at byte 3", '"B"']),
        ("scp offset beyond the file", {"t.ark": good, "t.scp": b"a t.ark:1000\n"}, "scp:t.scp",
         ["t.ark (t.scp line 1)", "utterance a", "at byte 1000", "beyond the end"]),
        ("scp line without a file", {"t.ark": good, "t.scp": b"a t.ark:2\nb\n"}, "scp:t.scp",
         ["t.scp", "utterance b", "at byte 10", "line 2", "no file"]),
        ("scp file missing", {"t.scp": b"a missing.ark:2\n"}, "scp:t.scp",
         ["t.scp", "utterance a", "at byte 0", "line 1", "Cannot open missing.ark"]),
        ("scp range outside", {"t.ark": good, "t.scp": b"a t.ark:2[0:5]\n"}, "scp:t.scp",
         ["t.scp", "utterance a", "line 1", "outside the 2 x 2 matrix"]),
    ]
    failures = []
    for name, files, spec, parts in cases:
        for path, data in files.items():
            with open(path, "wb") as out:
                out.write(data)
        done = run_dump(dump, [spec])
        line = done.stderr.decode()
        if done.returncode != 1 or line.count("\n") != 1 or not all(p in line for p in parts):
            failures.append(f"damaged table, {name}: exit {done.returncode}, got {line!r}, expected {parts}")
        for path in files:
            os.remove(path)
    print(f"damaged tables: {len(cases)} cases, each refused with its one line")
    return failures


if __name__ == "__main__":
    main()
