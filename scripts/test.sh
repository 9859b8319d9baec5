#!/usr/bin/env bash
# Builds the libraries and runs every test: the native build, the 64-bit
# and 32-bit Windows builds under Wine (and the two against each other), and
# the fuzzers over their seed corpus (plus a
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

step "the bridge expert under clang, with AddressSanitizer and UBSan"
# The expert's tests, and mtbridge's terminal (which runs the expert)
# against the library.
cmake -S . -B build/clang-expert -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF >/dev/null
cmake --build build/clang-expert -j"$jobs" --target velmora mtbridge expert_test terminal_sim_test
ctest --test-dir build/clang-expert --output-on-failure -j"$jobs" -R '^(expert_|terminal_sim_test$)'

step "windows build (i686-w64-mingw32, for MetaTrader 4)"
cmake -S . -B build/windows32 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DVELMORA_MODULE=VelmoraMT4 -DVELMORA_DEF="$root/exports/VelmoraMT4.def" \
  -DVELMORA_BENCH=OFF >/dev/null
cmake --build build/windows32 -j"$jobs"

step "windows build (x86_64-w64-mingw32)"
# The native mtbridge plays the Linux host against the Windows terminal; the
# 32-bit build plays either side against this one.
cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVELMORA_NATIVE_MTBRIDGE="$root/build/native/mtbridge" \
  -DVELMORA_WIN32_BUILD="$root/build/windows32" >/dev/null
cmake --build build/windows -j"$jobs"

step "windows tests under Wine (64-bit, and mixed 32/64-bit pairs)"
# The prefix is made once, before tests start in parallel.
scripts/wine-run.sh build/windows/mtbridge.exe --help >/dev/null 2>&1 || true
ctest --test-dir build/windows --output-on-failure -j"$jobs" -LE bench

step "32-bit windows tests under Wine"
ctest --test-dir build/windows32 --output-on-failure -j"$jobs" -LE bench

if [ -f fuzz/CMakeLists.txt ] && [ -x scripts/fuzz.sh ]; then
  step "fuzzers (bounded run)"
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash scripts/fuzz.sh
fi

step "all tests passed"
