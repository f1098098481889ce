#!/usr/bin/env bash
# Installs what is missing, builds, and trains corvane on the small bundled
# example (examples/tiny.data), working in a copy under example-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
mkdir -p example-output
cp examples/tiny.data example-output/tiny.data
rm -f example-output/tiny.wts
build/src/trainer/corvane example-output/tiny 8 3 0.9-0.1-0.5 0 1 1 16 </dev/null | tee example-output/corvane.log
echo "Results in example-output/: tiny.fre (class frequencies), tiny.wts (weights), corvane.log"
