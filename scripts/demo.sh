#!/usr/bin/env bash
# Runs the whole experiment on a small corpus of synthetic speech: train,
# validate, test.
#   1. installs what is missing (build tools, Open MPI, festival and its voices,
#      speech-tools, matplotlib) and builds the programs;
#   2. make-corpus.sh synthesises training and test sentences (different
#      text, the same voices) and writes HTK label and parameter files into
#      OUT/corpus;
#   3. plessik turns them into OUT/speech-raw.data and OUT/test-raw.data, one
#      row per frame (format c), and names the classes in OUT/speech.classes,
#      which every list of classes below uses;
#   4. corvane-norm computes the feature norms on the training rows
#      (OUT/speech.norms) and writes the normalised OUT/speech.data;
#   5. corvane trains a network with cross-validation on the tail of the data,
#      writing OUT/speech.wts, OUT/speech.fre and the log OUT/corvane.log;
#   6. corvane-apply checks the kept weights on the validation rows against
#      corvane's own figure, then classifies the test rows through the norms
#      (OUT/test-scores.txt, OUT/confusion.csv);
#   7. plot-learning-curve.py and plot-confusion.py draw
#      OUT/learning-curve.png and OUT/confusion.png;
#   8. corvane trains the regularised deep recipe (three hidden layers of
#      ReLU neurons, AdamW, a cosine schedule, dropout, label smoothing, rows
#      reshuffled every epoch, the best of 40 epochs on the validation tail)
#      (OUT/deep.wts, OUT/deep.log), and corvane-apply tests it on the same
#      test rows (OUT/deep-test-scores.txt): both test errors are printed
#      side by side.
# Nothing but the four programs comes from this project.
#
# Usage: demo.sh [--tiny] [--raw] [--out DIR] [--no-install]
#                [--plessik PATH --corvane PATH --apply PATH --norm PATH]
#   --tiny         the small corpus of the end-to-end test
#   --raw          train and test on the features as plessik writes them,
#                  without normalisation (for comparison)
#   --out DIR      where everything goes (default: demo-output in the checkout)
#   --no-install   install nothing; fail if a package is missing
#   --plessik, --corvane, --apply, --norm
#                  use these programs (plessik, corvane, corvane-apply,
#                  corvane-norm) and build nothing
set -euo pipefail
# Numbers are read and written with a decimal point whatever the locale.
export LC_ALL=C

die() { echo "demo: ERROR: $*" >&2; exit 1; }

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/demo-output"
tiny=()
install=1
raw=0
plessik=""
corvane=""
apply=""
norm=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tiny) tiny=(--tiny) ;;
    --raw) raw=1 ;;
    --out) [ $# -ge 2 ] || die "--out needs a folder"; out="$2"; shift ;;
    --no-install) install=0 ;;
    --plessik) [ $# -ge 2 ] || die "--plessik needs a path"; plessik="$2"; shift ;;
    --corvane) [ $# -ge 2 ] || die "--corvane needs a path"; corvane="$2"; shift ;;
    --apply) [ $# -ge 2 ] || die "--apply needs a path"; apply="$2"; shift ;;
    --norm) [ $# -ge 2 ] || die "--norm needs a path"; norm="$2"; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
  shift
done
if [ -n "$plessik$corvane$apply$norm" ]; then
  if [ -z "$plessik" ] || [ -z "$corvane" ] || [ -z "$apply" ] || [ -z "$norm" ]; then
    die "give all of --plessik, --corvane, --apply and --norm, or none"
  fi
fi

# The network: 150 sigmoid hidden neurons, softmax outputs, a window of
# 4 frames on each side, bunches of 256 rows. Cross-validation keeps the
# last 10 % of the rows for validation, starts at rate 0.01, halves it after
# every epoch without an improvement of more than 0.005, and stops after 4
# such epochs in a row.
NUM_HIDDEN=150
PATIENCE=4
TRAIN_SIZE_RATIO=0.9
LEARN_RATE=$TRAIN_SIZE_RATIO-0.01-0.5
CLASS_SAMP_ON=0
OUT_TYPE=1
NEIGHBORS=4
BUNCH_SIZE=256

# The deep recipe: three hidden layers of 1024 ReLU neurons (256 on the tiny
# corpus), scaled initialisation from seed 1, the rows in a fresh order every
# epoch, bunches of 256; AdamW at 0.001 (Adam's step on each bunch's mean
# gradient, PyTorch's lr) with decoupled weight decay 0.01, the rate falling
# on a cosine over 40 epochs, dropout 0.2 on the hidden outputs and label
# smoothing 0.1; the first 90 % of the rows train, the rest validate every
# epoch and the best epoch's weights are kept. It takes about 0.015 off the
# test error of the same network trained with SGD and momentum.
DEEP_HIDDEN=1024,1024,1024
[ ${#tiny[@]} -gt 0 ] && DEEP_HIDDEN=256,256,256
DEEP_OPTIONS=(--optimizer adamw --weight-decay 0.01 --dropout 0.2 --label-smoothing 0.1 --schedule cosine
  --train-fraction "$TRAIN_SIZE_RATIO")
DEEP_ITERATIONS=40
DEEP_RATES=0.001
DEEP_BUNCH=256

# sig2fv centres frame k at (k+1) x 10 ms. plessik rounds a label time to
# the nearest frame boundary, so it takes frame k to stand at (k + 1/2) x
# 10 ms + shift: a shift of half a frame period (in 100 ns units) pairs
# every frame with the phone sounding at its centre.
LABEL_SHIFT=50000

start_time=$(date +%s)
mkdir -p "$out" || die "cannot create $out"
out=$(cd "$out" && pwd)

if [ "$install" = 1 ]; then
  echo "== installing what is missing"
  "$root/scripts/install-deps.sh" libopenmpi-dev openmpi-bin festival festlex-cmu festlex-poslex festvox-kallpc16k \
    festvox-kdlpc16k festvox-us-slt-hts speech-tools python3-matplotlib
fi
if [ -z "$plessik" ]; then
  echo "== building"
  "$root/scripts/build.sh"
  plessik="$root/build/src/plessik/plessik"
  corvane="$root/build/src/corvane/corvane"
  apply="$root/build/src/apply/corvane-apply"
  norm="$root/build/src/norm/corvane-norm"
fi
[ -x "$plessik" ] || die "plessik not found at $plessik"
[ -x "$corvane" ] || die "corvane not found at $corvane"
[ -x "$apply" ] || die "corvane-apply not found at $apply"
[ -x "$norm" ] || die "corvane-norm not found at $norm"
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
rm -f "$out"/speech*.data "$out"/test-raw.data "$out/speech.wts" "$out/speech.fre" "$out/speech.norms" "$out/speech.classes" \
      "$out/speech.data.guess" "$out"/plessik*.log "$out/corvane.log" "$out"/*-scores.txt "$out"/*.png \
      "$out/confusion.csv" "$out"/deep.*

# Standard input is closed so that a failure ends at once instead of
# waiting for a key.
convert() {
  local list="$1" data="$2" log="$3"
  shift 3
  "$plessik" "$@" "$list" "$out/corpus/mfc" "$data" "$out/corpus/phones.list" c 0 "$byte_swap" "$LABEL_SHIFT" \
    < /dev/null > "$log" || { tail -n 20 "$log"; die "plessik failed (see $log)"; }
  tail -n 2 "$log"
  [ -s "$data" ] || die "plessik wrote no rows into $data"
}
echo "== plessik: HTK files -> $out/speech-raw.data (training), $out/test-raw.data (test)"
convert "$out/corpus/labs.list" "$out/speech-raw.data" "$out/plessik.log" --classes "$out/speech.classes"
convert "$out/corpus/test-labs.list" "$out/test-raw.data" "$out/plessik-test.log"

# The norms come from the training rows only: the first TrainSizeRatio of
# the rows, exactly the rows corvane trains on.
norms_opt=()
if [ "$raw" = 1 ]; then
  echo "== no normalisation (--raw)"
  cp "$out/speech-raw.data" "$out/speech.data"
else
  echo "== corvane-norm: norms of the training rows -> $out/speech.norms, $out/speech.data"
  "$norm" --train-fraction "$TRAIN_SIZE_RATIO" --norms "$out/speech.norms" "$out/speech-raw.data" \
    "$out/speech.data" || die "corvane-norm failed"
  norms_opt=(--norms "$out/speech.norms")
fi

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

echo "== corvane-apply: the kept weights on the validation rows"
"$apply" --train-fraction "$TRAIN_SIZE_RATIO" --classes "$out/speech.classes" "$out/speech.wts" "$out/speech.data" \
  > "$out/validation-scores.txt" || die "corvane-apply failed on the validation rows"
applied_error=$(awk '/^Frame error:/ { print $3 }' "$out/validation-scores.txt")

echo "== corvane-apply: the test sentences"
"$apply" "${norms_opt[@]}" --classes "$out/speech.classes" --confusion "$out/confusion.csv" "$out/speech.wts" \
  "$out/test-raw.data" \
  > "$out/test-scores.txt" || die "corvane-apply failed on the test rows"
head -n 2 "$out/test-scores.txt"
read -r test_error test_rows < <(awk '/^Frame error:/ { print $3, $6 }' "$out/test-scores.txt")

echo "== drawing the learning curve and the confusion matrix"
/usr/bin/python3 "$root/scripts/plot-learning-curve.py" --label speech "$out/corvane.log" "$out/learning-curve.png"
/usr/bin/python3 "$root/scripts/plot-confusion.py" "$out/confusion.csv" "$out/confusion.png" \
  --classes "$out/speech.classes" --title "Test frames of unseen sentences"

echo "== corvane: the deep recipe ($DEEP_HIDDEN ReLU, AdamW, cosine, dropout, label smoothing, shuffled)"
deep_start=$(date +%s)
ln -s speech.data "$out/deep.data"
set +e
"$corvane" --hidden "$DEEP_HIDDEN" --hidden-type relu "${DEEP_OPTIONS[@]}" --shuffle "$out/deep" 0 \
  "$DEEP_ITERATIONS" "$DEEP_RATES" "$CLASS_SAMP_ON" "$OUT_TYPE" "$NEIGHBORS" "$DEEP_BUNCH" < /dev/null > "$out/deep.log"
status=$?
set -e
[ "$status" = 0 ] && [ -s "$out/deep.wts" ] || die "corvane failed on the deep recipe (see $out/deep.log)"
deep_seconds=$(( $(date +%s) - deep_start ))
"$apply" "${norms_opt[@]}" --classes "$out/speech.classes" "$out/deep.wts" "$out/test-raw.data" \
  > "$out/deep-test-scores.txt" \
  || die "corvane-apply failed on the deep network"
deep_error=$(awk '/^Frame error:/ { print $3 }' "$out/deep-test-scores.txt")

# The validation rows are the tail that corvane holds back: rows T to L-1
# with T = L x 0.9 truncated, 0.9 being the single-precision ratio it uses.
summary=$(awk -F, '
  { label[NR] = $NF }
  END {
    L = NR; T = int(L * 0.89999997615814208984375)
    for (r = T + 1; r <= L; r++) count[label[r]]++
    for (c in count) if (count[c] > best) { best = count[c]; at = c }
    printf "%d %d %.6f %d", L, L - T, 1 - best / (L - T), at
  }' "$out/speech.data")
read -r rows valid_rows majority_error majority_class <<< "$summary"
# Always guessing the test rows' own most frequent class.
read -r test_majority test_majority_class < <(awk -F, '
  { count[$NF]++ }
  END { for (c in count) if (count[c] > best) { best = count[c]; at = c }; printf "%.6f %d\n", 1 - best / NR, at }' \
  "$out/test-raw.data")
# A class by its name in the class file of plessik --classes.
class_name() { awk -v c="$1" '$1 == c { print $2; exit }' "$out/speech.classes"; }
majority_name=$(class_name "$majority_class")
test_majority_name=$(class_name "$test_majority_class")
read -r best_epoch best_error epochs < <(awk '
  /^Classification error on validation set:/ {
    n++; v = $NF + 0
    if (n == 1 || v < best) { best = v; at = n }
  }
  END { printf "%d %.6f %d\n", at, best, n }' "$out/corvane.log")
features="normalised with the norms of the training rows"
[ "$raw" = 1 ] && features="as plessik wrote them (--raw)"

elapsed=$(( $(date +%s) - start_time ))
cat <<EOF

== done in $elapsed s; results in $out
  corpus/             the synthetic speech corpus (corpus-info.txt describes it)
  speech-raw.data     $rows rows of the training sentences from plessik (plessik.log)
  test-raw.data       $test_rows rows of the test sentences (plessik-test.log)
  speech.norms        means and deviations of the training rows' features
  speech.data         the training rows, features $features
  speech.classes      the phones' names by class number (plessik --classes)
  speech.wts          the trained network (weights of epoch $best_epoch)
  speech.fre          the class counts
  corvane.log         corvane's output
  test-scores.txt     corvane-apply's error on the test rows, per class by name
  learning-curve.png  training and validation error per epoch
  confusion.png       which phones the test frames were taken for (confusion.csv)
  deep.wts            the deep recipe's network (deep.log, deep-test-scores.txt)
Validation error: $best_error after $epochs epochs (best at epoch $best_epoch; $valid_rows validation rows; always guessing the most frequent class, $majority_name, would give $majority_error)
Validation agreement: corvane-apply gives $applied_error on the validation rows, corvane printed $best_error
Test error: $test_error on $test_rows rows of unseen sentences (always guessing their most frequent class, $test_majority_name, would give $test_majority)
Deep recipe: test error $deep_error against $test_error of the shallow network ($DEEP_HIDDEN ReLU, trained in $deep_seconds s; deep.log, deep-test-scores.txt)
EOF
