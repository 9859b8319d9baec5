#!/usr/bin/env bash
# Builds what the benchmarks need (native Release and, where mingw-w64 and
# Wine are installed, the Windows DLL) and prints one table of every figure:
# the in-process calls, then the two-process exchanges natively (with the
# other transports measured beside ours, interleaved, each with its ratio to
# ours) and under Wine. Takes a few minutes; the machine should be otherwise
# idle.
#   scripts/bench.sh             everything
#   QUICK=1 scripts/bench.sh     fewer samples, for a first look
#   POLL0=1 scripts/bench.sh     the poll-0 rows only, native (under a minute
#                                once built)
#   NO_WINE=1 scripts/bench.sh   native only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
quick=()
[ -n "${QUICK:-}" ] && quick=(--quick)
[ -n "${POLL0:-}" ] && quick+=(--poll0)

native=build/bench-native
windows=build/bench-windows
log=$(mktemp)
trap 'rm -f "$log"' EXIT

build() {
  if ! { cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_TOOLS=OFF "${@:2}" &&
         cmake --build "$1" -j"$jobs" --target "${targets[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "bench: the build in $1 failed" >&2
    exit 1
  fi
}

targets=(velmora velmora_bench_ipc velmora_bench_local)
build "$native"
wine_ok=
if [ -z "${NO_WINE:-}" ] && [ -z "${POLL0:-}" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  targets=(velmora velmora_bench_ipc)
  build "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
  wine_ok=1
fi

export TMPDIR=${TMPDIR:-/tmp}
if [ -z "${POLL0:-}" ]; then
  # Local figures: five repetitions each, median and slowest reported.
  "$native/velmora_bench_local" --table --benchmark_repetitions=5 \
    ${QUICK:+--benchmark_min_time=0.05}
  "$native/velmora_bench_ipc" --no-header "${quick[@]}"
else
  "$native/velmora_bench_ipc" "${quick[@]}"
fi

if [ -n "$wine_ok" ]; then
  # Every process of a run shares one prefix and so one wineserver.
  export WINEPREFIX="$root/build/wine-bench" WINEDEBUG=-all
  trap 'WINEPREFIX="$root/build/wine-bench" wineserver -k >/dev/null 2>&1 || true; rm -f "$log"' EXIT
  # Boot the prefix before anything is timed.
  bash scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
  bash scripts/wine-run.sh "$windows/velmora_bench_ipc.exe" --no-header "${quick[@]}" | tr -d '\r'
fi
