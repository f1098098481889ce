#!/usr/bin/env bash
# Configures and builds build-asan/: Clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (any finding ends the program), the unit tests
# and the fuzz targets. Usage: scripts/build-asan.sh [TARGET...] (default all).
# Run the programs with scripts/asan-env.sh's settings. Like the release
# build, it targets the x86-64 baseline and chooses the vector width at run
# time, so the sanitizers see the code this processor runs there.
set -euo pipefail
cd "$(dirname "$0")/.."
# Clang, its sanitizer runtimes and libFuzzer.
scripts/install-deps.sh clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build-asan -j"$(nproc)" --target "$@"
else
  cmake --build build-asan -j"$(nproc)"
fi
