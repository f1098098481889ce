#!/usr/bin/env bash
# Configures and builds build-asan/: Clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (any finding ends the program), the unit tests
# and the fuzz targets. Usage: scripts/build-asan.sh [TARGET...] (default all).
# Run the programs with scripts/asan-env.sh's settings.
set -euo pipefail
cd "$(dirname "$0")/.."
# Clang, its sanitizer runtimes and libFuzzer.
scripts/install-deps.sh clang-14 libclang-rt-14-dev
# x86-64-v3 as in the release build where this processor runs it, else the
# compiler's default: an instrumented build runs where it is built.
arch=""
v3_flags=(avx avx2 bmi1 bmi2 f16c fma abm movbe xsave)
if [ "$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -cxF "$(printf '%s\n' "${v3_flags[@]}")")" \
  -eq ${#v3_flags[@]} ]; then
  arch=x86-64-v3
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_ARCH="$arch" \
  -DCORVANE_FUZZ=ON -DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build-asan -j"$(nproc)" --target "$@"
else
  cmake --build build-asan -j"$(nproc)"
fi
