#!/usr/bin/env bash
# Builds the fuzzers (clang, AddressSanitizer + UBSan, libFuzzer) in
# build/fuzz and runs each one for a bounded time, in parallel, starting from
# the committed seed corpus. Prints executions and coverage per fuzzer; exits
# non-zero when a fuzzer found a crash (its input is kept in
# build/fuzz/artifacts/<fuzzer>/).
#   scripts/fuzz.sh                 60 s per fuzzer (or FUZZ_SECONDS)
#   scripts/fuzz.sh 300             five minutes each
#   scripts/fuzz.sh 300 block       one fuzzer only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-${FUZZ_SECONDS:-60}}
shift || true
fuzzers=("$@")
[ ${#fuzzers[@]} -eq 0 ] && fuzzers=(block args)
build=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_TOOLS=OFF \
  -DVELMORA_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' "${fuzzers[@]}")

# First the committed seeds, once each: every input that ever mattered.
ctest --test-dir "$build/fuzz" --output-on-failure -R "^fuzz_($(IFS='|'; echo "${fuzzers[*]}"))_seeds\$"

# The block fuzzer's inputs are a block's patches plus the calls.
max_len() { [ "$1" = block ] && echo 8192 || echo 4096; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for f in "${fuzzers[@]}"; do
  work="$build/corpus/$f"
  mkdir -p "$work" "$build/artifacts/$f"
  cp -n fuzz/corpus/"$f"/* "$work"/ 2>/dev/null || true
  "$build/fuzz_$f" "$work" -max_total_time="$seconds" -max_len="$(max_len "$f")" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$f/" \
    >"$build/fuzz_$f.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!fuzzers[@]}"; do
  f=${fuzzers[$i]}
  if ! wait "${pids[$i]}"; then status=1; fi
  log="$build/fuzz_$f.log"
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  [ -n "$done_line" ] || done_line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$done_line")
  printf 'fuzz_%-6s %ss  executions: %s (%s/s)  cov: %s  ft: %s  corpus: %s\n' \
    "$f" "$seconds" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  if grep -qE 'ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error|contract broken' "$log"; then
    status=1
    echo "fuzz_$f FOUND A FAULT; log: $log, input: $(ls -t "$build/artifacts/$f"/* 2>/dev/null | head -1)"
    grep -E 'contract broken|runtime error|ERROR:|SUMMARY' "$log" | head -5
  fi
done
exit $status
