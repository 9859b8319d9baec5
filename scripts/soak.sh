#!/usr/bin/env bash
# The full soak: 100,000 mixed exchanges (trade query, buy, close, stop,
# forwarded command, history of a few bars) per host, two host processes
# that load the library by path (--hosts N for more or fewer), and
# `mtbridge terminal --echo` with injected faults (drop,
# late within and beyond the timeout, doubled answers) and random pauses,
# in the native build and in the 64-bit DLL under Wine. For each it prints
# the exchanges by kind, answered / failed / collision / mismatched /
# duplicate counts, the host's (and natively the terminal's) memory and
# descriptor or handle counts at start and end, the elapsed time and the
# exchanges per second, then PASS or FAIL.
#
#   scripts/soak.sh                          both builds, 100000 exchanges each
#   SOAK_BUILDS=native scripts/soak.sh       one build only (native | windows)
#   scripts/soak.sh --exchanges 200000 --seed 7 --fault-rate 0.002
#                                            options go to velmora_soak:
#     --exchanges N (at most 250000)  --seed N  --fault-rate X  --timeout MS
#     --poll MS (0: low-latency waits)  --pause-every N  --max-pause-ms MS
#     --hosts N (1 to 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
builds=${SOAK_BUILDS:-native windows}
status=0

for build in $builds; do
  case $build in
    native)
      printf '\n=== soak: native build\n'
      cmake -S . -B build/soak-native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BENCH=OFF >/dev/null
      cmake --build build/soak-native -j"$jobs" --target velmora_soak >/dev/null
      build/soak-native/tests/reliability/velmora_soak "$@" || status=1
      ;;
    windows)
      printf '\n=== soak: Windows x64 build under Wine\n'
      cmake -S . -B build/soak-windows -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
      cmake --build build/soak-windows -j"$jobs" --target velmora_soak >/dev/null
      export WINEPREFIX=${WINEPREFIX:-$root/build/wine-soak}
      export WINEDEBUG=-all
      # Wine's message round trip is slower: a longer timeout by default
      # (a later --timeout wins).
      scripts/wine-run.sh build/soak-windows/tests/reliability/velmora_soak.exe --timeout 250 "$@" || status=1
      wineserver -k >/dev/null 2>&1 || true
      ;;
    *)
      echo "soak.sh: unknown build '$build' (native or windows)" >&2
      exit 2
      ;;
  esac
done
exit $status
