#!/usr/bin/env bash
# End-to-end tests: `mtbridge host` against `mtbridge terminal`, each a
# separate process, talking only through the bridge file and the wake-up.
#
#   e2e.sh CASE MTBRIDGE WORKDIR [RUNNER] [NATIVE_MTBRIDGE]
#
# CASE       exchanges | history | faults | restart | crash | relogin |
#            late_same_code | inspect | cli | stop | mixed
# MTBRIDGE   the mtbridge executable under test (mtbridge.exe in a Windows build)
# WORKDIR    a private directory for this case (emptied first)
# RUNNER     how to run MTBRIDGE (scripts/wine-run.sh for a Windows build)
# NATIVE_MTBRIDGE  for "mixed": a native mtbridge that plays the host against
#            the Windows terminal through the file in Wine's temporary directory
#
# Each case uses its own account number, so cases may run at once even where
# they share one temporary directory (inside one Wine prefix).
set -u

CASE=$1
MT=$2
WORK=$3
RUNNER=${4:-}
NATIVE=${5:-}

rm -rf "$WORK" && mkdir -p "$WORK" || exit 1
# shellcheck source=../support/echo_session.sh
. "$(dirname "$0")/../support/echo_session.sh"
# shellcheck source=../support/case_helpers.sh
. "$(dirname "$0")/../support/case_helpers.sh"
# winepath must look into the prefix the runner uses (wine-run.sh's default).
if [ -n "$RUNNER" ] && [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(cd "$(dirname "$RUNNER")/.." && pwd)/build/wine
  export WINEPREFIX
fi
# fresh_bridge ACCOUNT...: removes the bridge files an earlier run left for
# these accounts. Natively each run has its own temporary directory; a Wine
# prefix keeps one for every run, and a terminal killed there gets no chance
# to detach and delete its file.
fresh_bridge() {
  [ -n "$RUNNER" ] || return 0
  if [ -z "${WINTEMP:-}" ]; then
    local p
    p=$("$RUNNER" "$MT" inspect --account 1 --json 2>/dev/null | tr -d '\r' | sed -n 's/.*"path":"\([^"]*\)mt4sock031.sys".*/\1/p' | sed 's/\\\\/\\/g')
    WINTEMP=$(winepath_retry -u "$p")
  fi
  [ -n "$WINTEMP" ] || return 0
  for a in "$@"; do rm -f "$WINTEMP/mt4sock03$a.sys" "$WINTEMP/mt4sock13$a.sys"; done
}

# An account no earlier run has used, for the cases that need no bridge file
# at all (a Wine prefix keeps one temporary directory for every run).
fresh_account() { echo $((800000000 + $$ % 100000 * 1000 + RANDOM % 1000)); }
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"

mtbridge() {
  if [ -n "$RUNNER" ]; then "$RUNNER" "$MT" "$@"; else "$MT" "$@"; fi
}

# start_terminal NAME ACCOUNT [terminal options...]: starts it in the
# background and waits until it has attached and delivered its first status.
start_terminal() { launch_terminal "$1" "$MT" "${@:2}"; }

# wait_terminal NAME: waits for it to end (it was started with a time limit).
wait_terminal() {
  local pid
  eval "pid=\$PID_$1"
  wait "$pid"
}

# host NAME [host arguments...]: runs a host session, results in NAME.out,
# failures in NAME.err, both in NAME.txt; exit status in $STATUS.
host() {
  local name=$1
  shift
  mtbridge host "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"
  STATUS=$?
  cat "$WORK/$name.out" "$WORK/$name.err" | tr -d '\r' >"$WORK/$name.txt"
  return $STATUS
}

# host_bg NAME [host arguments...]: a host session in the background, its
# results and failures together in NAME.out in the order they came.
host_bg() {
  local name=$1
  shift
  mtbridge host "$@" >"$WORK/$name.out" 2>&1
}

# expect_soon OUTPUT TEXT...: each text appears within 10 s (for what the
# other process writes on its own time, such as a notice on its next tick).
expect_soon() {
  local file=$WORK/$1
  shift
  for t in "$@"; do
    local i=0
    while ! grep -qF -- "$t" "$file" 2>/dev/null && [ $i -lt 100 ]; do
      sleep 0.1
      i=$((i + 1))
    done
    grep -qF -- "$t" "$file" 2>/dev/null || fail "$(basename "$file") lacks: $t"
  done
}

# expect_not OUTPUT TEXT...
expect_not() {
  local file=$WORK/$1
  shift
  for t in "$@"; do
    if grep -qF -- "$t" "$file"; then fail "$(basename "$file") holds: $t"; fi
  done
}

# --- every exchange kind, checked through the terminal's echo mode ----------
# The session is tests/support/echo_session.txt, which mixed.sh runs as well.
case_exchanges() {
  local A=7101
  fresh_bridge "$A"
  start_terminal t "$A" --echo --label "echo terminal" --exit-after-ms 60000 || finish
  host s --json login $A -- time -- "${ECHO_STEPS[@]}" -- buy EURUSD -3 -- logout
  expect_status "echo session" "$STATUS" 1
  expect s.txt '{"message":"Pellmar.dll V4.23"}' '{"message":"echo terminal  connected"}' \
    '"step":"login","source":"login 7101","ok":true' "${ECHO_EXPECT[@]}" \
    '"source":"buy EURUSD -3","ok":false' \
    '"step":"logout","source":"logout","ok":true'
  expect_not s.txt '"ok":false,"error":"no answer'
  # The terminal saw the login and the logout announced (the logout on its
  # next tick or wake-up).
  expect_soon t.log 'Velmora Connected / Dll V4.23' 'Velmora Disconnected!' 'a text'
  # Readable output of the same kind of session.
  host r login $A -- quote EUR/USD -- trade 7 -- quote NOSUCH
  expect_status "readable session" "$STATUS" 1
  expect r.txt 'message: Pellmar.dll V4.23' 'login 7101: logged in to account 7101 (demo)' \
    'quote EUR/USD: EUR/USD price=472 spread=6' 'trade 7: open, amount 7 open=7.25 close=7.5 profit=7.75 swap=14.00' \
    'quote NOSUCH: FAILED: no quote for NOSUCH'
  finish
}

# --- a long history download against the simulated market -----------------
case_history() {
  local A=7102
  fresh_bridge "$A"
  start_terminal t "$A" --server-offset +02:00 --exit-after-ms 120000 || finish
  # 2026-01-05 to 2026-01-08 in 5-minute bars: 3 days + 1 bar = 865 bars,
  # three requests of 300 at least. The host time is UTC, the server's
  # UTC+2: the first `time` corrects the shift, and every bar comes back in
  # host time.
  local csv1=$WORK/h300.csv csv2=$WORK/h7.csv
  host s login $A -- time -- time \
    -- history EURUSD 2026-01-05T00:00:00 2026-01-08T00:00:00 5 --csv "$(hostpath "$csv1")" \
    -- history EURUSD 2026-01-05T00:00:00 2026-01-05T12:00:00 5 7 --csv "$(hostpath "$csv2")" \
    -- history EURUSD 2026-01-05T00:00:00 2026-01-06T00:00:00 1440 \
    -- history NOSUCH 2026-01-05T00:00:00 2026-01-06T00:00:00 60
  # An asset the terminal does not serve fails the step (and the session).
  expect_status "history session" "$STATUS" 1
  expect s.txt 'message: MT4/5 time zone shift -2' \
    "865 bars of EURUSD in " ", 2026-01-05T00:00:00 to 2026-01-08T00:00:00, written to" \
    "145 bars of EURUSD in " \
    "history NOSUCH 2026-01-05T00:00:00 2026-01-06T00:00:00 60: FAILED: no bars, and no quote for NOSUCH"
  expect_not s.out "FAILED"
  tr -d '\r' <"$csv1" >"$WORK/h300.txt"
  tr -d '\r' <"$csv2" >"$WORK/h7.txt"
  expect h300.txt 'time,open,high,low,close,spread,volume'
  # One row per 5 minutes, ascending, no duplicate and no gap.
  local bad
  bad=$(awk -F, 'NR == 1 { next }
    { cmd = "date -u -d " $1 " +%s"; cmd | getline t; close(cmd)
      if (NR > 2 && t - prev != 300) { print "step " t - prev " at " $1; exit }
      prev = t; if ($3 < $4 || $2 > $3 || $2 < $4 || $5 > $3 || $5 < $4) { print "bad bar " $0; exit } }
    END { if (NR != 866) print "rows " NR - 1 }' "$WORK/h300.txt")
  [ -z "$bad" ] || fail "the stitched history: $bad"
  # The same twelve hours fetched 7 bars at a time are the same rows.
  head -n 146 "$WORK/h300.txt" | cmp -s - "$WORK/h7.txt" || fail "history in batches of 7 differs from batches of 300"
  # Daily bars sit on server midnight, 22:00 in host time.
  grep -qE '^  2026-01-04T22:00:00 |^  2026-01-05T22:00:00 ' "$WORK/s.txt" || fail "daily bars not on server midnight"
  finish
}

# --- late and dropped answers, and a terminal whose status stops ----------
case_faults() {
  local A=7103
  fresh_bridge "$A"
  # Echo answers show whose request an answer belongs to.
  start_terminal t "$A" --echo --exit-after-ms 60000 \
    --fault drop:175:1 --fault late:176:1500:1 --fault drop:172:1 --fault drop:174:1 \
    --fault twice:178:1 --fault drop:179:1 --fault late:160:1200:1:1 || finish
  host s --json login $A -- timeout 600 \
    -- trade 5 -- trade 6 \
    -- sell 7 1 -- trade 8 -- sleep 1500 -- sell 9 2 \
    -- history EURUSD 2026-01-05T00:00:00 2026-01-05T01:00:00 5 -- history EURUSD 2026-01-05T00:00:00 2026-01-05T01:00:00 5 \
    -- buy EURUSD 11 -- buy EURUSD 12 \
    -- stop 3 1.5 -- trade 13 \
    -- command 1010 77 -- command 1010 78 \
    -- command 180 slow -- sleep 1500 -- command 180 quick
  expect_status "fault session" "$STATUS" 1
  # trade 8 waited behind the late close: not taken in time, it was
  # withdrawn and never carried out.
  expect_not t.log 'request 175 id=8'
  # Each first request fails, and what comes after it is its own answer.
  expect s.txt '"source":"trade 5","ok":false,"error":"no answer from the terminal within 600 ms"' \
    '"source":"trade 6","ok":true' '"id":6,"result":6,"open":6.25' \
    '"source":"sell 7 1","ok":false,"error":"no answer from the terminal within 600 ms"' \
    '"source":"trade 8","ok":false' \
    '"source":"sell 9 2","ok":true' '"id":9,"amount":2,"result":9,"filled":2,"close":11' \
    '"source":"history EURUSD 2026-01-05T00:00:00 2026-01-05T01:00:00 5","ok":false,"error":"the terminal did not answer in time' \
    '"requests":1,"bars":13' \
    '"source":"buy EURUSD 11","ok":false,"error":"no answer from the terminal within 600 ms"' \
    '"source":"buy EURUSD 12","ok":true' '"id":12,"price":6' \
    '"source":"stop 3 1.5","ok":true' '"id":13,"result":13,"open":13.25' \
    '"source":"command 1010 77","ok":false,"error":"no answer' \
    '"command":1010,"parameter":78,"result":1088' \
    '"source":"command 180 slow","ok":false' '"source":"command 180 quick","ok":true'
  expect_not s.txt '"id":5,"result":5' '"id":7,"amount":1,"result":7'
  stop_terminal t

  # A terminal that stops delivering status: the login's sign-of-life wait
  # runs out. The timeout set in the first login holds for the second.
  local A2=7113
  fresh_bridge "$A2"
  start_terminal u "$A2" --fault stop-status:20 --exit-after-ms 60000 || finish
  host u1 login $A2 -- timeout 800 -- logout -- sleep 3000 -- login $A2 -- time
  expect_status "stopped status" "$STATUS" 1
  expect u1.txt 'login 7113: logged in' 'timeout 800: timeout 800 ms' \
    'message: MT4/5 bridge timeout! Check Velmora EA setup ' 'FAILED: login refused'
  finish
}

# --- a terminal that restarts while a host is logged in ---------------------
case_restart() {
  local A=7104
  fresh_bridge "$A"
  start_terminal a "$A" --echo --exit-after-ms 2500 || finish
  host_bg s login $A -- timeout 3000 -- time -- trade 1 -- sleep 3500 -- time -- trade 2 -- sleep 5000 \
    -- login $A -- time -- trade 3 -- logout &
  local hostpid=$!
  wait_terminal a
  # Natively the file goes at once. On Windows it stays while the host still
  # maps it, and the next terminal attaches to that same file.
  if [ -e "$(bridge_file a)" ]; then
    [ -z "$RUNNER" ] && fail "the stopped terminal left its bridge file"
    echo "note: the bridge file outlives its terminal while the host maps it"
  fi
  # The new terminal starts once the host has seen the old one gone.
  for _ in $(seq 1 100); do
    grep -q '^trade 2:' "$WORK/s.out" 2>/dev/null && break
    sleep 0.1
  done
  start_terminal b "$A" --echo --exit-after-ms 60000 || finish
  wait "$hostpid"
  STATUS=$?
  tr -d '\r' <"$WORK/s.out" >"$WORK/s.txt"
  expect_status "restart session" "$STATUS" 1
  # Before: live. After the restart: BrokerTime 0, requests refused at once,
  # then a new login reaches the new terminal.
  local lines
  lines=$(grep -E '^(time:|trade |login )' "$WORK/s.txt" | sed 's/:.*FAILED.*/: FAILED/; s/^\(time: live\).*/\1/; s/^\(trade [0-9]\): open.*/\1: ok/; s/^\(login [0-9]*\): logged in.*/\1: ok/')
  local want="login 7104: ok
time: live
trade 1: ok
time: FAILED
trade 2: FAILED
login 7104: ok
time: live
trade 3: ok"
  [ "$lines" = "$want" ] || fail "restart steps were:
$lines"
  expect s.txt 'time: FAILED: BrokerTime 0: the bridge is dead' 'trade 3: open, amount 3 open=3.25'
  expect b.log 'Velmora Connected / Dll V4.23'
  finish
}

# --- a terminal that dies without detaching and comes back -----------------
# The bridge file stays with magic set, but the terminal's lock went with its
# process: the host sees the bridge dead at once. The new terminal takes the
# lock, attaches to the same file and resets its login count.
case_crash() {
  local A=7105
  fresh_bridge "$A"
  start_terminal a "$A" --echo --fault exit-mid:175:1 --exit-after-ms 60000 || finish
  host s1 login $A -- timeout 1000 -- trade 1 -- time
  expect_status "crash session" "$STATUS" 1
  expect s1.txt 'trade 1: FAILED' 'time: FAILED: BrokerTime 0'
  wait_terminal a
  [ -e "$(bridge_file a)" ] || fail "the crashed terminal's bridge file is gone"
  # A host that logs in after the crash and the restart is served.
  start_terminal b "$A" --echo --fault exit-mid:178:1 --exit-after-ms 60000 || finish
  host s2 login $A -- timeout 2000 -- trade 2 -- logout
  expect_status "after the restart" "$STATUS" 0
  expect s2.txt 'trade 2: open, amount 2'
  finish
}

# --- a host logged in through a terminal's crash and restart ----------------
# The restarted terminal attaches to the file the crash left behind and
# starts counting host logins from 0, while this host is still logged in.
# Once the host logs in again it must be served, and a request it was told
# had failed must never be carried out later.
case_relogin() {
  local A=7115
  fresh_bridge "$A"
  start_terminal a "$A" --fault exit-mid:175:1 --exit-after-ms 60000 || finish
  host_bg s login $A -- timeout 1000 -- trade 1 -- sleep 3000 -- buy EURUSD 10 -- login $A -- trade 2 \
    -- logout -- login $A -- trade 3 -- subscribe EURUSD -- buy EURUSD 20 -- logout &
  local hostpid=$!
  wait_terminal a
  start_terminal b "$A" --exit-after-ms 60000 || finish
  wait "$hostpid"
  sleep 1
  stop_terminal b
  tr -d '\r' <"$WORK/s.out" >"$WORK/s.txt"
  expect s.txt 'trade 1: FAILED' 'trade 3: FAILED: the terminal has no information about trade 3' 'buy EURUSD 20: trade '
  for amount in 10 20; do
    if grep -q "buy EURUSD $amount: FAILED" "$WORK/s.txt" && grep -q "request 174 EURUSD amount=$amount" "$WORK/b.log"; then
      fail "the buy of $amount was reported as failed and carried out afterwards"
    fi
  done
  finish
}

# --- a late answer followed by a request of the same code -------------------
# The late answer to the first query lands while the second one waits for
# its own: it must not be taken for the second one's answer, nor shift every
# later answer by one.
case_late_same_code() {
  local A=7116
  fresh_bridge "$A"
  start_terminal t "$A" --echo --latency-ms 300 --fault late:175:700:1 --exit-after-ms 60000 || finish
  host s --json login $A -- timeout 500 -- trade 5 -- trade 6 -- trade 7 -- sleep 1000 -- trade 8
  expect s.txt '"source":"trade 5","ok":false'
  expect_not s.txt '"id":6,"result":5' '"id":7,"result":6' '"id":8,"result":7'
  finish
}

# --- inspect: a live bridge, and files that are no live bridge -------------
case_inspect() {
  local A=7106
  fresh_bridge "$A"
  start_terminal t "$A" --server-offset +02:00 --label "inspect me" --exit-after-ms 60000 || finish
  host s login $A -- time -- time -- subscribe EURUSD -- subscribe NOSUCH -- subscribe EUR/USD -- sleep 9000 -- logout &
  local hostpid=$!
  sleep 3
  local file
  file=$(bridge_file t)
  mtbridge inspect --account $A --json --sample 500 >"$WORK/i1.out" 2>&1
  expect_status "inspect live" $? 0
  mtbridge inspect --account $A >"$WORK/i2.out" 2>&1
  expect_status "inspect live readable" $? 0
  mtbridge inspect --path "$(hostpath "$file")" --watch --count 2 --json >"$WORK/i3.out" 2>&1
  expect_status "inspect watch" $? 0
  tr -d '\r' <"$WORK/i1.out" >"$WORK/i1.txt"
  tr -d '\r' <"$WORK/i2.out" >"$WORK/i2.txt"
  tr -d '\r' <"$WORK/i3.out" >"$WORK/i3.txt"
  expect i1.txt '"state":"live"' '"magic":42380' '"label":"inspect me","labelTerminated":true' \
    '"hostLogins":1,"ackLogins":1' '"timeShift":-7200,"timeShiftHours":-2' '"requestCode":0' \
    '"name":"EURUSD"' '"name":"NOSUCH"' '"name":"EUR/USD"' '"values":[-1,' '"claimValue":0'
  grep -q '"heartbeatsPerSecond":[1-9]' "$WORK/i1.txt" || fail "inspect: the heartbeat does not move"
  grep -q '"window":[1-9]' "$WORK/i1.txt" || fail "inspect: no window handle"
  grep -q '"serverTime":"20[0-9-]*T' "$WORK/i1.txt" || fail "inspect: no server time"
  expect i2.txt 'state       live (magic 42380)' 'label       "inspect me"' 'time shift  -7200 s (-2.00 h)' \
    '1 logged in, 1 acknowledged' ' not served'
  [ "$(grep -c '"state":"live"' "$WORK/i3.txt")" = 2 ] || fail "inspect --watch --count 2: not two snapshots"
  grep -q '"heartbeatsPerSecond":[1-9]' "$WORK/i3.txt" || fail "inspect --watch: no rate"
  command -v python3 >/dev/null && { python3 -c 'import json,sys
for l in open(sys.argv[1]): json.loads(l)' "$WORK/i3.txt" || fail "inspect --json: not JSON"; }
  wait "$hostpid"

  # Files that are no live bridge: each gets its own explanation and status.
  local B dir
  B=$(fresh_account)
  dir=$(dirname "$file")
  mtbridge inspect --account $B >"$WORK/m.out" 2>&1
  expect_status "inspect missing" $? 3
  tr -d '\r' <"$WORK/m.out" >"$WORK/m.txt"
  expect m.txt "no terminal has attached for account $B (demo)"
  [ -e "$dir/mt4sock03$B.sys" ] && fail "inspect created a bridge file"
  mtbridge inspect --account $B --real >"$WORK/m2.out" 2>&1
  expect_status "inspect missing real" $? 3
  tr -d '\r' <"$WORK/m2.out" >"$WORK/m2.txt"
  expect m2.txt "account $B (real)"

  head -c 1000 /dev/zero >"$dir/mt4sock03$B.sys"
  mtbridge inspect --account $B >"$WORK/short.out" 2>&1
  expect_status "inspect short" $? 4
  tr -d '\r' <"$WORK/short.out" >"$WORK/short.txt"
  expect short.txt "holds 1000 bytes"

  head -c 35840 /dev/zero >"$dir/mt4sock03$B.sys"
  mtbridge inspect --account $B --json >"$WORK/dead.out" 2>&1
  expect_status "inspect dead" $? 5
  tr -d '\r' <"$WORK/dead.out" >"$WORK/dead.txt"
  expect dead.txt '"state":"dead"' 'is dead (magic 0)'

  printf '\x01\x02\x03\x04' | dd of="$dir/mt4sock03$B.sys" bs=1 seek=35000 conv=notrunc status=none
  mtbridge inspect --account $B >"$WORK/foreign.out" 2>&1
  expect_status "inspect foreign" $? 6

  # Random bytes with a live magic: every name unterminated, NaNs, indices
  # anywhere. inspect reads it all, and the file stays as it was.
  head -c 35840 /dev/urandom >"$dir/mt4sock03$B.sys"
  printf '\x8c\xa5\x00\x00' | dd of="$dir/mt4sock03$B.sys" bs=1 seek=35000 conv=notrunc status=none
  local before
  before=$(cksum <"$dir/mt4sock03$B.sys")
  mtbridge inspect --account $B --sample 0 >"$WORK/garbage.out" 2>&1
  expect_status "inspect garbage" $? 0
  mtbridge inspect --account $B --sample 0 --json >"$WORK/garbage.json" 2>&1
  expect_status "inspect garbage json" $? 0
  command -v python3 >/dev/null && { tr -d '\r' <"$WORK/garbage.json" | python3 -c 'import json,sys; json.load(sys.stdin)' ||
    fail "inspect --json of random bytes: not JSON"; }
  [ "$(cksum <"$dir/mt4sock03$B.sys")" = "$before" ] || fail "inspect changed the file"
  rm -f "$dir/mt4sock03$B.sys"
  finish
}

# --- the command line itself -------------------------------------------------
case_cli() {
  local A=7107
  fresh_bridge "$A"
  host u1 login $A -- fly
  expect_status "unknown step" "$STATUS" 2
  grep -q "unknown step 'fly'" "$WORK/u1.err" || fail "unknown step: no explanation"
  printf 'login %s\ntime\nhistory EURUSD 2026-01-05 2026-01-04 60\n' $A >"$WORK/bad.script"
  host u2 --script "$(hostpath "$WORK/bad.script")"
  expect_status "bad script" "$STATUS" 2
  grep -q "line 3: history: START must be earlier" "$WORK/u2.err" || fail "bad script: no line number"
  host u3 --library "$(hostpath "$WORK/none.so")" time
  expect_status "no library" "$STATUS" 3
  # No terminal: the login is refused with the library's messages, and the
  # empty bridge file the login leaves behind reads as dead.
  local N
  N=$(fresh_account)
  host u4 login $N -- time
  expect_status "no terminal" "$STATUS" 1
  expect u4.txt 'message: Access denied at ' "message: Check account number $N" 'time: FAILED'
  mtbridge inspect --account $N >/dev/null 2>&1
  expect_status "inspect after a refused login" $? 5
  # A script on stdin.
  start_terminal t "$A" --exit-after-ms 60000 || finish
  printf '# comment\nlogin %s\n\ntime\naccount\n' $A | mtbridge host >"$WORK/u5.out" 2>&1
  expect_status "stdin script" $? 0
  tr -d '\r' <"$WORK/u5.out" >"$WORK/u5.txt"
  expect u5.txt 'account: balance=10000.00 equity=10000.00 margin=0.00'
  rm -f "$(dirname "$(bridge_file t)")/mt4sock03$N.sys"
  finish
}

# --- the stop file: how a shell stops a terminal no signal reaches ----------
# (Under Wine a Linux signal kills the Windows process without a detach.)
# The file is made from this shell; the terminal stops, detaches with the
# host still logged in, and removes its bridge, ready and stop files.
case_stop() {
  local A=7109
  fresh_bridge "$A"
  rm -f "$WORK/stop"
  start_terminal t "$A" --stop-file "$(hostpath "$WORK/stop")" --exit-after-ms 60000 || finish
  local file
  file=$(bridge_file t)
  [ -e "$file" ] || fail "no bridge file at $file"
  host_bg h login $A -- sleep 3000 &
  local hostpid=$!
  expect_soon t.log 'Velmora Connected'
  touch "$WORK/stop"
  wait_terminal t
  expect_status "stopped by the stop file" $? 0
  expect t.log 'exit status 0 (stop file)'
  for f in "$WORK/t.ready" "$WORK/stop"; do
    [ ! -e "$f" ] || fail "left after the stop: $f"
  done
  # Detached: the block is dead at once. (Windows keeps a file that a host
  # still maps, so there it may stay, dead, until the host lets go.)
  mtbridge inspect --account $A >/dev/null 2>&1
  local state=$?
  [ "$state" = 3 ] || [ "$state" = 5 ] || fail "after the stop, inspect exit status $state (3 or 5 expected)"
  wait "$hostpid" 2>/dev/null
  if [ -z "$RUNNER" ]; then
    expect t.log 'deinit bridge file deleted'
    [ ! -e "$file" ] || fail "left after the stop: $file"
  fi
  rm -f "$file"
  # A stop file that is already there stops the terminal once it has
  # attached: a stop never gets lost to a terminal that starts late.
  touch "$WORK/stop"
  mtbridge terminal --account $A --stop-file "$(hostpath "$WORK/stop")" --exit-after-ms 60000 \
    >"$WORK/early.out" 2>&1
  expect_status "a stop file made before the start" $? 0
  tr -d '\r' <"$WORK/early.out" >"$WORK/early.txt"
  expect early.txt 'exit status 0 (stop file)'
  [ ! -e "$file" ] && [ ! -e "$WORK/stop" ] || fail "a stop file made before the start: files left"
  finish
}

# --- the native host against the Windows terminal, through Wine's temp ------
# The wake-up cannot cross from Linux into Wine: the host relies on the
# terminal's own tick (100 ms), so each exchange takes up to one tick.
case_mixed() {
  [ -n "$NATIVE" ] || { echo "mixed: no native mtbridge given"; exit 0; }
  local A=7108
  fresh_bridge "$A"
  start_terminal t "$A" --echo --exit-after-ms 60000 || finish
  local file dir
  file=$(bridge_file t)
  dir=$(dirname "$file")
  [ -e "$file" ] || { fail "no bridge file at $file"; finish; }
  TMPDIR=$dir "$NATIVE" host --json login $A -- time -- subscribe EURUSD -- quote EURUSD -- trade 4 \
    -- history EURUSD 2026-01-05T00:00:00 2026-01-05T01:00:00 5 -- command 180 mixed -- logout >"$WORK/s.out" 2>"$WORK/s.err"
  STATUS=$?
  tr -d '\r' <"$WORK/s.out" >"$WORK/s.txt"
  expect_status "native host, Windows terminal" "$STATUS" 0
  expect s.txt '"source":"login 7108","ok":true' '"id":4,"result":4,"open":4.25' '"requests":1,"bars":13' \
    '"command":180,"text":"mixed","result":1'
  TMPDIR=$dir "$NATIVE" inspect --account $A >"$WORK/i.out" 2>&1
  expect_status "native inspect of the Windows bridge" $? 0
  # Wine's server holds the Windows terminal's lock as a lock on the file
  # itself: a native terminal for the account is refused, and a native host
  # sees the Windows terminal's death at its next BrokerTime.
  TMPDIR=$dir "$NATIVE" terminal --account $A --exit-after-ms 2000 >"$WORK/n.out" 2>&1
  [ $? -ne 0 ] || fail "a native terminal attached to the bridge the Windows terminal holds"
  expect n.out 'MT4Init failed'
  TMPDIR=$dir "$NATIVE" host login $A -- timeout 2000 -- time -- sleep 3000 -- time >"$WORK/d.out" 2>"$WORK/d.err" &
  local hostpid=$!
  kill_once_logged_in t "$file"
  wait "$hostpid"
  # Failed steps are reported on stderr.
  cat "$WORK/d.out" "$WORK/d.err" | tr -d '\r' >"$WORK/d.txt"
  expect d.txt 'time: live' 'time: FAILED: BrokerTime 0'
  # The reverse: a native terminal takes the file over; a Windows terminal
  # is then refused, and a Windows host sees it live.
  rm -f "$WORK/n2.ready"
  TMPDIR=$dir "$NATIVE" terminal --account $A --echo --exit-after-ms 30000 --ready-file "$WORK/n2.ready" >"$WORK/n2.out" 2>&1 &
  local npid=$!
  TERMINALS+=("$npid")
  for _ in $(seq 1 100); do [ -s "$WORK/n2.ready" ] && break; sleep 0.1; done
  [ -s "$WORK/n2.ready" ] || fail "the native terminal did not take the file over"
  mtbridge terminal --account $A --exit-after-ms 2000 >"$WORK/w.out" 2>&1
  [ $? -ne 0 ] || fail "a Windows terminal attached to the bridge the native terminal holds"
  mtbridge host login $A -- timeout 3000 -- time -- logout >"$WORK/wh.out" 2>&1
  tr -d '\r' <"$WORK/wh.out" >"$WORK/wh.txt"
  expect wh.txt 'time: live'
  kill "$npid" 2>/dev/null
  wait "$npid" 2>/dev/null
  finish
}

"case_$CASE"
