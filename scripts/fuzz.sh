#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with Clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and fuzzes each for SECONDS
# (default 60), starting from its seeds in fuzz/seeds/<target>/. Prints the
# executions and the time of every target; exits 1 when any target crashed,
# leaked, ran out of memory or time, with the input saved as
# build-asan/crashes/<target>-*. Usage: scripts/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
root="$(pwd)"
build="$root/build-asan"

targets=(data_file_fuzz data_unlabelled_fuzz data_readers_agree_fuzz guess_file_fuzz weights_layered_fuzz
  weights_connections_fuzz weights_round_trip_fuzz norms_file_fuzz sentence_file_fuzz apply_list_fuzz
  priors_file_fuzz label_file_fuzz rec_file_fuzz param_file_fuzz phone_list_fuzz kaldi_table_fuzz held_features_fuzz alignments_fuzz
  list_file_fuzz checkpoint_fuzz class_names_fuzz input_record_fuzz)
[ $# -gt 0 ] && targets=("$@")

scripts/build-asan.sh "${targets[@]}" >/dev/null
. scripts/asan-env.sh
# The inputs are written to files, which a memory-backed folder takes far
# faster than a disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

mkdir -p "$build/crashes" "$build/logs"
failed=0
printf '%-26s %12s %8s  %s\n' target executions seconds result
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  log="$build/logs/$t.log"
  start=$(date +%s%N)
  status=0
  # The corpus grows in build-asan/corpus; the seeds are only read.
  "$build/fuzz/$t" "$corpus" "$root/fuzz/seeds/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$t-" </dev/null >"$log" 2>&1 || status=$?
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    result="FAILED (exit $status, log $log)"
    failed=1
  fi
  printf '%-26s %12s %8s  %s\n' "$t" "${runs:-?}" "$((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100))" "$result"
  if [ "$status" -ne 0 ]; then
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -5 | sed 's/^/    /'
  fi
done
exit "$failed"
