# Sourced by tests/e2e/e2e.sh and tests/mixed/mixed.sh: terminals in the
# background, checks on the outputs, and the end of a case. The script sets
# CASE, WORK (the case's private directory) and RUNNER (how to run a Windows
# mtbridge, empty natively) before it sources this file.
# shellcheck source=winepath.sh
. "$(dirname "${BASH_SOURCE[0]}")/winepath.sh"

FAILURES=0
TERMINALS=()
BRIDGES=()  # bridge files the clean-up removes
# The kinds of output finish shows when a case failed.
FINISH_SHOWS=(txt err log)

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

# A Windows path given to the Windows build, a plain one natively.
hostpath() {
  if [ -n "$RUNNER" ]; then winepath_retry -w "$1"; else echo "$1"; fi
}

cleanup() {
  for pid in "${TERMINALS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  for f in "${BRIDGES[@]}"; do rm -f "$f"; done
}
trap cleanup EXIT

# launch_terminal NAME MTBRIDGE ACCOUNT [terminal options...]: starts it in
# the background and waits until it has attached and delivered its first
# status. Its pid is in PID_NAME.
launch_terminal() {
  local name=$1 mt=$2 account=$3
  shift 3
  rm -f "$WORK/$name.ready"
  # Started directly, so that $! is the terminal itself (wine-run.sh execs
  # wine) and the clean-up reaches it.
  local args=(terminal --account "$account" --ready-file "$(hostpath "$WORK/$name.ready")"
    --log-file "$(hostpath "$WORK/$name.log")" "$@")
  if [ -n "$RUNNER" ]; then
    "$RUNNER" "$mt" "${args[@]}" >"$WORK/$name.out" 2>&1 &
  else
    "$mt" "${args[@]}" >"$WORK/$name.out" 2>&1 &
  fi
  local pid=$!
  TERMINALS+=("$pid")
  eval "PID_$name=$pid"
  for _ in $(seq 1 600); do
    [ -s "$WORK/$name.ready" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "terminal $name did not come up"
  cat "$WORK/$name.out" "$WORK/$name.log" 2>/dev/null
  return 1
}

# stop_terminal NAME: asks it to stop (SIGTERM) and waits.
stop_terminal() {
  local pid
  eval "pid=\$PID_$1"
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# kill_once_logged_in NAME FILE: once the bridge file counts a host login
# (hostLogins, the block's second word; 20 s at most) and the host has had a
# moment for its next step, kills terminal NAME at once and reaps it.
kill_once_logged_in() {
  local pid
  eval "pid=\$PID_$1"
  for _ in $(seq 1 200); do
    [ "$(od -An -tu4 -j4 -N4 "$2" 2>/dev/null | tr -d ' ')" = 1 ] && break
    sleep 0.1
  done
  sleep 0.5
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# The bridge file the terminal NAME reports in its ready file, as a Linux path.
bridge_file() {
  local p
  p=$(sed -n 's/^bridge=//p' "$WORK/$1.ready" | tr -d '\r')
  if [ -n "$RUNNER" ]; then winepath_retry -u "$p"; else echo "$p"; fi
}

expect_status() {  # WHAT GOT WANT
  [ "$2" = "$3" ] || fail "$1: exit status $2, expected $3"
}

# expect OUTPUT TEXT...: every text appears in the output (fixed strings).
expect() {
  local file=$WORK/$1
  shift
  for t in "$@"; do
    grep -qF -- "$t" "$file" || fail "$(basename "$file") lacks: $t"
  done
}

# finish: ends the case, showing the outputs when anything failed.
finish() {
  if [ "$FAILURES" -ne 0 ]; then
    local kind f
    echo "---- $CASE: $FAILURES failure(s); the outputs:"
    for kind in "${FINISH_SHOWS[@]}"; do
      for f in "$WORK"/*."$kind"; do
        [ -s "$f" ] && { echo "== $f"; head -c 6000 "$f"; }
      done
    done
    exit 1
  fi
  echo "$CASE: ok"
  exit 0
}
