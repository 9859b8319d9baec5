#!/usr/bin/env bash
# Mixed word sizes: a 32-bit and a 64-bit copy of the library on one bridge
# file. The terminal runs one build's mtbridge.exe (with the library beside
# it), the host the other build's; both run in one Wine prefix, so they share
# its temporary directory and its window messages.
#
#   mixed.sh CASE TERMINAL_MTBRIDGE HOST_MTBRIDGE WORKDIR RUNNER ACCOUNT
#
# CASE   exchanges | market | holds
#        exchanges: every kind of request against an echo terminal that only
#                   runs when it is woken, so each answer proves the wake-up
#                   crossed from one word size to the other
#        market:    a trading session against the simulated market, and a
#                   history download compared with the same download made by
#                   two copies of the host's own word size
#        holds:     one terminal per bridge across the word sizes: the other
#                   size's terminal is refused, a host of the other size sees
#                   the terminal's death at its next BrokerTime, and a
#                   terminal of the other size takes the file over
# RUNNER scripts/wine-run.sh
# ACCOUNT this direction uses the accounts ACCOUNT, +2, +4 and +6 (the two
#        directions may run at once in one prefix)
set -u

CASE=$1
TERMINAL_MT=$2
HOST_MT=$3
WORK=$4
RUNNER=$5
ACCOUNT=$6

rm -rf "$WORK" && mkdir -p "$WORK" || exit 1
# shellcheck source=../support/echo_session.sh
. "$(dirname "$0")/../support/echo_session.sh"
# shellcheck source=../support/case_helpers.sh
. "$(dirname "$0")/../support/case_helpers.sh"
FINISH_SHOWS=(txt err log out)
# Each copy loads the library beside its own executable.
unset VELMORA_LIBRARY
# winepath must look into the prefix the runner uses (wine-run.sh's default).
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(cd "$(dirname "$RUNNER")/.." && pwd)/build/wine
  export WINEPREFIX
fi
# The runner makes the prefix (once, under its lock) before winepath below
# looks into it: winepath alone would make a bare one of its own meanwhile.
"$RUNNER" "$HOST_MT" --help >/dev/null 2>&1 || true

# start_terminal NAME MTBRIDGE ACCOUNT [terminal options...]: starts it and
# waits until it has attached and delivered its first status; its bridge
# file goes with the clean-up.
start_terminal() {
  launch_terminal "$@" || return 1
  BRIDGES+=("$(bridge_file "$1")")
  return 0
}

# host NAME MTBRIDGE [host arguments...]: output in NAME.txt, status in $STATUS.
host() {
  local name=$1 mt=$2
  shift 2
  "$RUNNER" "$mt" host "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"
  STATUS=$?
  tr -d '\r' <"$WORK/$name.out" >"$WORK/$name.txt"
}

# --- every exchange kind, each answer computed from its own request ---------
# The session is tests/support/echo_session.txt, which e2e.sh runs as well.
case_exchanges() {
  local A=$ACCOUNT
  # The terminal's own timer fires every 30 s: within a session it runs only
  # when the host's wake-up message reaches its window.
  start_terminal t "$TERMINAL_MT" "$A" --echo --label "mixed echo" --tick-ms 30000 --exit-after-ms 120000 || finish
  host s "$HOST_MT" --json login $A -- "${ECHO_STEPS[@]}" -- logout
  # Only the second claim fails: it is refused by design.
  expect_status "echo session" "$STATUS" 1
  expect s.txt '{"message":"mixed echo  connected"}' \
    '"step":"login","source":"login '"$A"'","ok":true' "${ECHO_EXPECT[@]}" \
    '"step":"logout","source":"logout","ok":true'
  [ "$(grep -c '"ok":false' "$WORK/s.txt")" = 1 ] || fail "a step other than the refused claim failed"
  # The terminal took the login notice and the text on wake-ups; the logout
  # needs no wake-up and shows in the block at once (the terminal announces
  # it when it next runs).
  expect t.log 'Velmora Connected / Dll V4.23' 'a text'
  # The host's word size reads the terminal's block from outside as well.
  "$RUNNER" "$HOST_MT" inspect --account $A --json --sample 0 >"$WORK/i.out" 2>&1
  expect_status "inspect" $? 0
  tr -d '\r' <"$WORK/i.out" >"$WORK/i.txt"
  expect i.txt '"state":"live"' '"magic":42380' '"label":"mixed echo","labelTerminated":true' \
    '"hostLogins":0,'
  stop_terminal t
  finish
}

# --- trading and history against the simulated market -----------------------
# The market is a function of the seed and the server time, so a history
# range in the past comes back the same from every terminal: the mixed pair
# must deliver exactly the bars two copies of the host's word size deliver.
case_market() {
  local A=$((ACCOUNT + 2)) B=$((ACCOUNT + 4))
  local session=(login ACCOUNT -- time -- time -- subscribe EURUSD -- quote EURUSD -- account
    -- buy EURUSD 10 0.005 -- trade 1 -- sell 1 4 -- trade 1 -- sell 1 0 -- trade 1
    -- history EURUSD 2026-01-05T00:00:00 2026-01-08T00:00:00 5 --csv CSV
    -- history USDJPY 2026-01-05T00:00:00 2026-02-05T00:00:00 1440 -- logout)
  local name mt acct
  for name in mixed same; do
    if [ $name = mixed ]; then mt=$TERMINAL_MT acct=$A; else mt=$HOST_MT acct=$B; fi
    start_terminal $name "$mt" "$acct" --seed 7 --server-offset +02:00 --exit-after-ms 120000 || finish
    local args=("${session[@]}")
    args[1]=$acct
    local i
    for i in "${!args[@]}"; do [ "${args[$i]}" = CSV ] && args[$i]=$(hostpath "$WORK/$name.csv"); done
    host "h$name" "$HOST_MT" "${args[@]}"
    expect_status "$name session" "$STATUS" 0
    stop_terminal $name
  done
  expect hmixed.txt 'message: MT4/5 time zone shift -2' "logged in to account $A (demo)" \
    'buy EURUSD 10 0.005: trade 1 at ' 'sell 1 4:' 'sell 1 0:' \
    "865 bars of EURUSD in " ", 2026-01-05T00:00:00 to 2026-01-08T00:00:00, written to" \
    "31 bars of USDJPY in 1 request, 2026-01-05T22:00:00 to 2026-02-04T22:00:00"
  # The same bars, byte for byte, and the daily bars on the same dates.
  cmp -s "$WORK/mixed.csv" "$WORK/same.csv" || {
    fail "the mixed pair's history differs from the same-size pair's"
    diff "$WORK/mixed.csv" "$WORK/same.csv" | head -5
  }
  diff <(grep -E '^  2026-' "$WORK/hmixed.txt") <(grep -E '^  2026-' "$WORK/hsame.txt") >/dev/null ||
    fail "the daily bars differ between the pairs"
  finish
}

# --- one terminal per bridge, whatever the word sizes ------------------------
case_holds() {
  local A=$((ACCOUNT + 6))
  start_terminal t "$TERMINAL_MT" "$A" --echo --exit-after-ms 120000 || finish
  "$RUNNER" "$HOST_MT" terminal --account "$A" --exit-after-ms 3000 >"$WORK/second.out" 2>&1
  local second=$?
  [ "$second" -ne 0 ] || fail "a second terminal of the other word size attached"
  tr -d '\r' <"$WORK/second.out" >"$WORK/second.txt"
  expect second.txt 'MT4Init failed'
  # The host is logged in when the terminal dies: its next BrokerTime says so.
  "$RUNNER" "$HOST_MT" host login $A -- timeout 2000 -- time -- sleep 4000 -- time >"$WORK/s.out" 2>"$WORK/s.err" &
  local hostpid=$!
  # Logged in once the block counts it (the output is only complete at exit).
  kill_once_logged_in t "${BRIDGES[0]}"
  wait "$hostpid"
  # Failed steps are reported on stderr.
  cat "$WORK/s.out" "$WORK/s.err" | tr -d '\r' >"$WORK/s.txt"
  expect s.txt 'time: live' 'time: FAILED: BrokerTime 0'
  # A terminal of the other word size takes the dead one's file over.
  start_terminal t2 "$HOST_MT" "$A" --echo --exit-after-ms 120000 || finish
  host s2 "$TERMINAL_MT" login $A -- timeout 3000 -- time -- trade 3 -- logout
  expect_status "host after the takeover" "$STATUS" 0
  expect s2.txt 'time: live' 'trade 3: open'
  finish
}

"case_$CASE"
