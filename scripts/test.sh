#!/usr/bin/env bash
# Builds both libraries and runs every test: the native build, the 64-bit
# Windows build under Wine, and the fuzzers over their seed corpus (plus a
# short bounded fuzzing run). Installs what is missing first.
#   scripts/test.sh            everything
#   JOBS=4 scripts/test.sh     fewer parallel jobs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}

bash scripts/setup.sh

export WINEDEBUG=-all
export WINEPREFIX="$root/build/wine"
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

step() { printf '\n=== %s\n' "$*"; }

step "native build"
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j"$jobs"

step "native tests"
ctest --test-dir build/native --output-on-failure -j"$jobs" -LE bench

step "windows build (x86_64-w64-mingw32)"
# The native mtbridge plays the Linux host against the Windows terminal.
cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVELMORA_NATIVE_MTBRIDGE="$root/build/native/mtbridge" >/dev/null
cmake --build build/windows -j"$jobs"

step "windows tests under Wine"
ctest --test-dir build/windows --output-on-failure -j"$jobs" -LE bench

if [ -f fuzz/CMakeLists.txt ] && [ -x scripts/fuzz.sh ]; then
  step "fuzzers (bounded run)"
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash scripts/fuzz.sh
fi

step "all tests passed"
