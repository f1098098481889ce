#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds the
# tests and the fuzz targets again with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), runs the tests there and fuzzes
# every reader for 20 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
# The end-to-end test synthesises speech and computes its features with
# Debian's festival and speech-tools, and draws with matplotlib; the
# corvane-mpi tests need Open MPI, the progress-line test tmux, the tests of
# the Python package numpy and torch, the manual's rendering tests cmark-gfm
# and groff.
scripts/install-deps.sh libopenmpi-dev openmpi-bin tmux cmark-gfm groff-base festival festlex-cmu festlex-poslex \
  festvox-kallpc16k festvox-kdlpc16k festvox-us-slt-hts speech-tools python3-matplotlib python3-numpy python3-torch
scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)")

scripts/build-asan.sh
. scripts/asan-env.sh
# Left to the plain build, as they add minutes under the sanitizers and
# nothing the rest does not cover: the whole speech pipeline (its readers are
# fuzzed), the manual's command blocks (every recipe on the demo corpus), the
# progress line in a terminal, which trains four times on 20000 rows
# (ProgressStreamTest checks the line's drawing here too), and corvane-mpi
# across a cut network link, whose timing the plain build checks.
(cd build-asan && ctest --output-on-failure -j"$(nproc)" \
  -E '^(E2E\.SpeechPipeline|Docs\.CommandBlocks|Progress\.TerminalLineAndRedirectedStderr|MpiRuns|MpiCutLink|E2E\.FullStandardOutput)$')
# corvane-mpi without leak checking: Open MPI's plugins keep allocations for
# the life of the process and are unloaded before LeakSanitizer reports, so
# their stacks name no module a suppression could match. Address and
# undefined-behaviour checks stay on; the code corvane-mpi shares with corvane
# is leak-checked above. The check of every program's standard output runs
# corvane-mpi too, so it goes here; the other programs are leak-checked by
# their own tests.
(cd build-asan && ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ctest --output-on-failure \
  -R '^(MpiRuns|E2E\.FullStandardOutput)$')
scripts/fuzz.sh 20
