#!/usr/bin/env bash
# Runs the whole pipeline on a small corpus of synthetic speech:
#   1. installs what is missing (build tools, festival and its voices,
#      speech-tools, matplotlib) and builds plessik and corvane;
#   2. make-corpus.sh synthesises the sentences and writes HTK label and
#      parameter files into OUT/corpus;
#   3. plessik turns them into OUT/speech.data, one row per frame (format c);
#   4. corvane trains a network with cross-validation on the tail of the data,
#      writing OUT/speech.wts, OUT/speech.fre and the log OUT/corvane.log;
#   5. plot-learning-curve.py draws OUT/learning-curve.png.
# Nothing but plessik and corvane comes from this project.
#
# Usage: demo.sh [--tiny] [--out DIR] [--no-install] [--plessik PATH --corvane PATH]
#   --tiny         the small corpus of the end-to-end test
#   --out DIR      where everything goes (default: demo-output in the checkout)
#   --no-install   install nothing; fail if a package is missing
#   --plessik, --corvane  use these programs and build nothing
set -euo pipefail
# Numbers are read and written with a decimal point whatever the locale.
export LC_ALL=C

die() { echo "demo: ERROR: $*" >&2; exit 1; }

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/demo-output"
tiny=()
install=1
plessik=""
corvane=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tiny) tiny=(--tiny) ;;
    --out) [ $# -ge 2 ] || die "--out needs a folder"; out="$2"; shift ;;
    --no-install) install=0 ;;
    --plessik) [ $# -ge 2 ] || die "--plessik needs a path"; plessik="$2"; shift ;;
    --corvane) [ $# -ge 2 ] || die "--corvane needs a path"; corvane="$2"; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
  shift
done
if [ -n "$plessik" ] || [ -n "$corvane" ]; then
  if [ -z "$plessik" ] || [ -z "$corvane" ]; then
    die "give both --plessik and --corvane, or neither"
  fi
fi

# The network: 150 sigmoid hidden neurons, softmax outputs, a window of
# 4 frames on each side, bunches of 256 rows. Cross-validation keeps the
# last 10 % of the rows for validation, starts at rate 0.01, halves it after
# every epoch without an improvement of more than 0.005, and stops after 4
# such epochs in a row.
NUM_HIDDEN=150
PATIENCE=4
LEARN_RATE=0.9-0.01-0.5
CLASS_SAMP_ON=0
OUT_TYPE=1
NEIGHBORS=4
BUNCH_SIZE=256

# sig2fv centres frame k at (k+1) x 10 ms, one frame later than plessik's
# time-to-frame rule assumes; shifting the label times by one frame period
# (in 100 ns units) pairs every frame with the phone sounding at its centre.
LABEL_SHIFT=100000

start_time=$(date +%s)
mkdir -p "$out" || die "cannot create $out"
out=$(cd "$out" && pwd)

if [ "$install" = 1 ]; then
  echo "== installing what is missing"
  "$root/scripts/install-deps.sh" festival festlex-cmu festlex-poslex festvox-kallpc16k \
    festvox-kdlpc16k festvox-us-slt-hts speech-tools python3-matplotlib
fi
if [ -z "$plessik" ]; then
  echo "== building"
  "$root/scripts/build.sh"
  plessik="$root/build/src/converter/plessik"
  corvane="$root/build/src/trainer/corvane"
fi
[ -x "$plessik" ] || die "plessik not found at $plessik"
[ -x "$corvane" ] || die "corvane not found at $corvane"
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null \
  || die "matplotlib for /usr/bin/python3 is missing (Debian package python3-matplotlib)"

echo "== building the corpus"
corpus_opts=("${tiny[@]}")
[ "$install" = 0 ] && corpus_opts+=(--no-install)
"$root/scripts/make-corpus.sh" "${corpus_opts[@]}" "$out/corpus"

# The parameter files are big-endian; plessik swaps when this host is not.
if [ "$(printf '\001\000' | od -An -t u2 | tr -d ' ')" = 1 ]; then
  byte_swap=1
else
  byte_swap=0
fi

# A weights file left from an earlier run would be trained further instead
# of a new network, so every output of the last run goes first.
rm -f "$out/speech.data" "$out/speech.wts" "$out/speech.fre" "$out/speech.data.guess" \
      "$out/plessik.log" "$out/corvane.log" "$out/learning-curve.png"

echo "== plessik: HTK files -> $out/speech.data"
# Standard input is closed so that a failure ends at once instead of
# waiting for a key.
"$plessik" "$out/corpus/labs.list" "$out/corpus/mfc" "$out/speech.data" \
  "$out/corpus/phones.list" c 0 "$byte_swap" "$LABEL_SHIFT" < /dev/null > "$out/plessik.log" \
  || { tail -n 20 "$out/plessik.log"; die "plessik failed (see $out/plessik.log)"; }
tail -n 2 "$out/plessik.log"
[ -s "$out/speech.data" ] || die "plessik wrote no rows"

echo "== corvane: training on $out/speech.data"
set +e
"$corvane" "$out/speech" "$NUM_HIDDEN" "$PATIENCE" "$LEARN_RATE" "$CLASS_SAMP_ON" \
  "$OUT_TYPE" "$NEIGHBORS" "$BUNCH_SIZE" < /dev/null | tee "$out/corvane.log"
status=${PIPESTATUS[0]}
set -e
[ "$status" = 0 ] || die "corvane failed with exit status $status (see $out/corvane.log)"
# Judged by what it wrote as well, since a fatal message alone need not
# change the exit status.
[ -s "$out/speech.wts" ] || die "corvane wrote no weights file (see $out/corvane.log)"
grep -q '^Classification error on validation set:' "$out/corvane.log" \
  || die "corvane reported no validation error (see $out/corvane.log)"

echo "== drawing the learning curve"
/usr/bin/python3 "$root/scripts/plot-learning-curve.py" "$out/corvane.log" "$out/learning-curve.png"

# The validation rows are the tail that corvane holds back: rows T to L-1
# with T = L x 0.9 truncated, 0.9 being the single-precision ratio it uses.
summary=$(awk -F, '
  { label[NR] = $NF }
  END {
    L = NR; T = int(L * 0.89999997615814208984375)
    for (r = T + 1; r <= L; r++) count[label[r]]++
    for (c in count) if (count[c] > best) best = count[c]
    printf "%d %d %.6f", L, L - T, 1 - best / (L - T)
  }' "$out/speech.data")
read -r rows valid_rows majority_error <<< "$summary"
read -r best_epoch best_error epochs < <(awk '
  /^Classification error on validation set:/ {
    n++; v = $NF + 0
    if (n == 1 || v < best) { best = v; at = n }
  }
  END { printf "%d %.6f %d\n", at, best, n }' "$out/corvane.log")

elapsed=$(( $(date +%s) - start_time ))
cat <<EOF

== done in $elapsed s; results in $out
  corpus/             the synthetic speech corpus (corpus-info.txt describes it)
  speech.data         $rows rows from plessik (plessik.log)
  speech.wts          the trained network (weights of epoch $best_epoch)
  speech.fre          the class counts
  corvane.log         corvane's output
  learning-curve.png  training and validation error per epoch
Validation error: $best_error after $epochs epochs (best at epoch $best_epoch; $valid_rows validation rows; always guessing the most frequent class would give $majority_error)
EOF
