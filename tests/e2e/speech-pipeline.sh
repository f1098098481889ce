#!/usr/bin/env bash
# End-to-end check on real (synthetic) speech: runs the demo experiment on
# the tiny corpus with the given programs and checks that the trained
# network classifies the validation rows and the test rows of unseen
# sentences better than always guessing their most frequent class, and that
# corvane-apply finds on the validation rows exactly the error corvane
# printed for the weights it kept.
#
# Usage: speech-pipeline.sh PLESSIK CORVANE CORVANE-APPLY CORVANE-NORM WORKDIR
#
# Installs nothing. Without festival, its voices, speech-tools or
# matplotlib it says what is missing and fails.
set -euo pipefail
# Numbers are read and written with a decimal point whatever the locale.
export LC_ALL=C

fail() { echo "e2e: FAIL: $*" >&2; exit 1; }

[ $# -eq 5 ] || fail "usage: speech-pipeline.sh PLESSIK CORVANE CORVANE-APPLY CORVANE-NORM WORKDIR"
plessik="$1"
corvane="$2"
apply="$3"
norm="$4"
work="$5"
root=$(cd "$(dirname "$0")/../.." && pwd)

missing=()
for tool in festival sig2fv ch_track ch_wave; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null || missing+=("matplotlib for /usr/bin/python3")
[ ${#missing[@]} -eq 0 ] || fail "text-to-speech or feature tools unavailable: ${missing[*]} (Debian packages festival festvox-kallpc16k festvox-us-slt-hts speech-tools python3-matplotlib)"

rm -rf "$work"
mkdir -p "$work"
"$root/scripts/demo.sh" --tiny --no-install --out "$work" --plessik "$plessik" --corvane "$corvane" \
  --apply "$apply" --norm "$norm" > "$work/demo.log" 2>&1 || { tail -n 30 "$work/demo.log"; fail "the pipeline failed (log: $work/demo.log)"; }

data="$work/speech.data"
phones=$(wc -l < "$work/corpus/phones.list")

# Every row: 24 finite features of a plausible size (a wrong byte order gives
# absurd values) and a class number within the phone list.
awk -F, -v phones="$phones" '
  function bad(m) { print "e2e: FAIL: " FILENAME " row " NR ": " m > "/dev/stderr"; err = 1; exit }
  NF != 25 { bad(NF " fields, expected 24 features and a class") }
  {
    for (i = 1; i < NF; i++) {
      if ($i !~ /^-?[0-9]+\.[0-9]+$/) bad("feature " i " is " $i)
      if ($i + 0 > 1000 || $i + 0 < -1000) bad("feature " i " is " $i)
    }
    if ($NF !~ /^[0-9]+$/ || $NF < 1 || $NF > phones) bad("class " $NF " outside 1.." phones)
  }
  END { if (!err && NR == 0) bad("no rows"); exit err }' "$data" || exit 1

# The demo's closing line holds the validation error of the weights corvane
# keeps and the error of always guessing the most frequent class of the
# validation rows.
grep -q "^Creating ANN of size 216, " "$work/corvane.log" \
  || fail "corvane did not create a network for 9 x 24 inputs (log: $work/corvane.log)"
summary=$(grep '^Validation error: ' "$work/demo.log") || fail "the demo printed no validation error"
read -r kept_error majority_error < <(echo "$summary" \
  | sed -n 's/^Validation error: \([0-9.]*\) .* would give \([0-9.]*\))$/\1 \2/p') || true
[ -n "${majority_error:-}" ] || fail "cannot read the closing line: $summary"

for png in learning-curve.png confusion.png; do
  head -c 8 "$work/$png" | od -An -t x1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || fail "$png is not a PNG"
done

echo "e2e: $summary"
awk -v a="$kept_error" -v b="$majority_error" 'BEGIN { exit !(a < b) }' \
  || fail "the network ($kept_error) does not beat the majority class ($majority_error)"

# corvane-apply on the validation tail with the kept weights: the same
# error, to the six decimals corvane prints.
agreement=$(grep '^Validation agreement: ' "$work/demo.log") || fail "the demo printed no validation agreement"
echo "e2e: $agreement"
read -r applied printed < <(echo "$agreement" \
  | sed -n 's/^Validation agreement: corvane-apply gives \([0-9.]*\) .* corvane printed \([0-9.]*\)$/\1 \2/p') || true
[ -n "${printed:-}" ] || fail "cannot read: $agreement"
[ "$applied" = "$printed" ] || fail "corvane-apply gives $applied on the validation rows, corvane printed $printed"

test_line=$(grep '^Test error: ' "$work/demo.log") || fail "the demo printed no test error"
echo "e2e: $test_line"
read -r test_error test_majority < <(echo "$test_line" \
  | sed -n 's/^Test error: \([0-9.]*\) .* would give \([0-9.]*\))$/\1 \2/p') || true
[ -n "${test_majority:-}" ] || fail "cannot read: $test_line"
awk -v a="$test_error" -v b="$test_majority" 'BEGIN { exit !(a < b) }' \
  || fail "on the test rows the network ($test_error) does not beat the majority class ($test_majority)"
echo "e2e: PASS"
