#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# The end-to-end test synthesises speech and computes its features with
# Debian's festival and speech-tools, and draws with matplotlib.
scripts/install-deps.sh libopenmpi-dev openmpi-bin festival festlex-cmu festlex-poslex festvox-kallpc16k festvox-kdlpc16k \
  festvox-us-slt-hts speech-tools python3-matplotlib
scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
