#!/bin/sh
# Runs a Windows program under Wine and passes its exit code through; the
# cross builds use it as CMAKE_CROSSCOMPILING_EMULATOR.
#
# The prefix is WINEPREFIX when set, else build/wine in the source tree. A
# missing prefix is created on first use; a lock beside it makes tests that
# start at once wait for the one creating it instead of booting it twice.
set -u

here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/../build/wine}"
mkdir -p "$WINEPREFIX" || exit 125
WINEPREFIX=$(cd "$WINEPREFIX" && pwd)
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers, no dialogs, and no debugger: a program that
# crashes exits at once instead of waiting in winedbg.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=;winedbg.exe=d}"

ready="$WINEPREFIX/.velmora-ready"
if [ ! -f "$ready" ]; then
  (
    flock 9 || exit 125
    if [ ! -f "$ready" ]; then
      wineboot -i >/dev/null 2>&1 || exit 125
      # Windows without a display: message-only windows need no X server.
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || exit 125
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock" || { echo "wine-run.sh: cannot create the Wine prefix $WINEPREFIX" >&2; exit 125; }
fi

exec wine "$@"
