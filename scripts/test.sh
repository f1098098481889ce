#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds the
# tests and the fuzz targets again with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), runs the tests there and fuzzes
# every reader for 20 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
# The end-to-end test synthesises speech and computes its features with
# Debian's festival and speech-tools, and draws with matplotlib.
scripts/install-deps.sh libopenmpi-dev openmpi-bin festival festlex-cmu festlex-poslex festvox-kallpc16k festvox-kdlpc16k \
  festvox-us-slt-hts speech-tools python3-matplotlib
scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)")

scripts/build-asan.sh
. scripts/asan-env.sh
# The whole speech pipeline is left to the plain build: under the sanitizers
# it adds minutes and no reader that the fuzz targets do not cover.
(cd build-asan && ctest --output-on-failure -j"$(nproc)" -E '^E2E\.SpeechPipeline$')
scripts/fuzz.sh 20
