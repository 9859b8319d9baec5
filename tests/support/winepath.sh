# Sourced by tests/e2e/e2e.sh and tests/mixed/mixed.sh.
# winepath, tried again while it answers nothing: under a busy wineserver a
# run of it can fail, and an empty path would silently go to the program.
winepath_retry() {
  local out
  # An empty path has no answer to wait for.
  [ -n "${!#}" ] || return 1
  for _ in $(seq 1 20); do
    out=$(winepath "$@" 2>/dev/null)
    if [ -n "$out" ]; then
      printf '%s\n' "$out"
      return 0
    fi
    sleep 0.25
  done
  return 1
}
