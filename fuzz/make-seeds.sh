#!/usr/bin/env bash
# Writes the fixture sentence (fixture/) and the seed corpora (seeds/<target>/)
# from what plessik and corvane write on it. Usage: fuzz/make-seeds.sh [BUILD]
# with BUILD a folder holding the built programs (default build/). Regression
# inputs in seeds/ are kept; rerun this only after a change of file formats.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
plessik="$build/src/plessik/plessik"
corvane="$build/src/corvane/corvane"
apply="$build/src/apply/corvane-apply"
norm="$build/src/norm/corvane-norm"
fixture="$here/fixture"
seeds="$here/seeds"
mkdir -p "$fixture"

# One sentence of 40 frames of three values every 10 ms: four segments, one
# of them a three-state phone.
printf 's.wav\n' > "$fixture/labs.list"
printf 'sil\na_3\nb\nc\n' > "$fixture/phones.list"
printf '0 1000000 sil\n1000000 2500000 a\n2500000 3000000 b\n3000000 4000000 c\n' > "$fixture/s.lab"
printf '0 1500000 sil\n1500000 3200000 a\n3200000 4000000 c\n' > "$fixture/s.rec"
param_file() {  # ORDER (< or >) OUT [FLAGS: C compressed, K with a checksum]
  /usr/bin/python3 - "$1" "$2" "${3:-}" <<'PY'
import struct, sys
order, out, flags = sys.argv[1], sys.argv[2], sys.argv[3]
frames = [[0.25 * f - 3.0, (f % 7) * 0.5, -1.0 / (f + 1)] for f in range(40)]
kind = 9 | (0o2000 if "C" in flags else 0) | (0o10000 if "K" in flags else 0)
with open(out, "wb") as fh:
    if "C" in flags:
        # As HTK compresses: x = (short + B) / A, the vectors counted as
        # four frames.
        lo = [min(r[j] for r in frames) for j in range(3)]
        hi = [max(r[j] for r in frames) for j in range(3)]
        a = [2 * 32767 / (hi[j] - lo[j]) for j in range(3)]
        b = [(hi[j] + lo[j]) * 32767 / (hi[j] - lo[j]) for j in range(3)]
        fh.write(struct.pack(order + "iihh", len(frames) + 4, 100000, 6, kind))
        fh.write(struct.pack(order + "3f", *a) + struct.pack(order + "3f", *b))
        for row in frames:
            fh.write(struct.pack(order + "3h", *[round(a[j] * row[j] - b[j]) for j in range(3)]))
    else:
        fh.write(struct.pack(order + "iihh", len(frames), 100000, 12, kind))
        for row in frames:
            fh.write(struct.pack(order + "3f", *row))
    if "K" in flags:
        fh.write(struct.pack(order + "H", 0xBEEF))
PY
}
param_file '<' "$fixture/s.mfc"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$fixture/labs.list" "$fixture/phones.list" "$fixture/s.lab" "$work/"
mkdir -p "$work/mfc"
cp "$fixture/s.mfc" "$fixture/s.rec" "$work/mfc/"
cd "$work"
"$plessik" labs.list mfc frames.data phones.list c 0 0 </dev/null >/dev/null
"$plessik" labs.list mfc segments.data phones.list c 1 0 </dev/null >/dev/null
"$plessik" labs.list mfc recognised.rows phones.list r 0 0 </dev/null >/dev/null
cp frames.data train.data
"$corvane" train 4 2 0.1 0 1 1 0 </dev/null >/dev/null
# A connection-list network (two inputs, one hidden neuron, three softmax
# outputs) trained on a two-feature file, which corvane writes back in kind.
printf '0.1,0.9,1\n0.2,0.8,1\n0.9,0.1,2\n0.8,0.3,2\n0.5,0.5,3\n0.45,0.55,3\n' > net.data
printf '2\n3\n4\n10\n0\n1\n1\n2 3 0 0 1 1 2 1 4 2 6 3 \n2 1 2 2 3 1 9 4 \n2 1 4 2 5 1 9 5 \n2 1 6 2 7 1 9 6 \n' > net.wts
printf '0.1 -0.2 0.3 0.05 -0.1 0.2 0.15 -0.25 0.0 1.0 \n0.01 0.02 -0.03 0.04' >> net.wts
"$corvane" net 0 1 0.1 0 1 0 0 </dev/null >/dev/null
# The checkpoints interrupted runs on the frames leave (the network of
# train's run): after the first epoch of the fixed schedule, and after the
# second of cross-validation with momentum (velocities and a best epoch),
# and after the first epoch of AdamW (its moments and step count), and the
# second of cross-validation under the plateau rule (its reference error).
cp frames.data plain.data
cp frames.data moving.data
cp frames.data adam.data
cp frames.data plateau.data
# The runs are killed as a test asks; the braces keep the shell's note of it.
{ CORVANE_TEST_STOP_AFTER_EPOCH=1 "$corvane" plain 4 2 0.1 0 1 1 0 </dev/null >/dev/null; } 2>/dev/null || true
{ CORVANE_TEST_STOP_AFTER_EPOCH=2 "$corvane" --momentum 0.5 moving 4 3 0.9-0.1-0.5 0 1 1 4 </dev/null \
  >/dev/null; } 2>/dev/null || true
{ CORVANE_TEST_STOP_AFTER_EPOCH=1 "$corvane" --optimizer adamw adam 4 2 0.01 0 1 1 4 </dev/null >/dev/null; } \
  2>/dev/null || true
{ CORVANE_TEST_STOP_AFTER_EPOCH=2 "$corvane" --schedule plateau --plateau-patience 1 plateau 4 3 0.9-0.1-0.5 0 1 1 4 \
  </dev/null >/dev/null; } 2>/dev/null || true
# The class names of the frames' states.
"$plessik" --classes classes.txt labs.list mfc classed.data phones.list c 0 0 </dev/null >/dev/null
# The trained network's posteriors (rows of features alone), their norms and
# the rows normalised with them; the network on the parameter file.
"$apply" --out posteriors.rows train.wts train.data >/dev/null
"$norm" --unlabelled posteriors.rows normalised.rows >/dev/null
"$norm" train.data train.normalised >/dev/null
printf 'mfc/s.mfc\n' > mfc.list
mkdir -p out
"$apply" --htk mfc.list --out-dir out train.wts >/dev/null

seed() {  # TARGET FILE...
  local target="$1"; shift
  mkdir -p "$seeds/$target"
  cp "$@" "$seeds/$target/"
}
seed data_file_fuzz frames.data segments.data
seed data_unlabelled_fuzz posteriors.rows normalised.rows
seed norms_file_fuzz train.normalised.norms normalised.rows.norms
seed input_record_fuzz train.wts.input
seed apply_list_fuzz mfc.list
seed priors_file_fuzz train.fre
seed guess_file_fuzz recognised.rows train.fre
seed checkpoint_fuzz plain.ckpt moving.ckpt adam.ckpt plateau.ckpt
# (seeds/checkpoint_fuzz/moving-v3.ckpt is kept: the same run's checkpoint
# of version 3, which the reader still takes.)
seed class_names_fuzz classes.txt
seed weights_layered_fuzz train.wts
seed weights_connections_fuzz net.wts
seed weights_round_trip_fuzz train.wts net.wts
seed label_file_fuzz s.lab
seed rec_file_fuzz mfc/s.rec
seed param_file_fuzz mfc/s.mfc
param_file '>' "$seeds/param_file_fuzz/s-bigendian.mfc"
param_file '<' "$seeds/param_file_fuzz/s-compressed.mfc" C
param_file '>' "$seeds/param_file_fuzz/s-compressed-checksum-bigendian.mfc" CK
param_file '<' "$seeds/param_file_fuzz/s-checksum.mfc" K
seed phone_list_fuzz phones.list
seed list_file_fuzz labs.list
printf 's.wav\nmfc/s.wav\ns\n' > "$seeds/list_file_fuzz/three.list"
