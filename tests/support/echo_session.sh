# Sourced by tests/e2e/e2e.sh and tests/mixed/mixed.sh: reads the echo
# session (echo_session.txt beside this file) into two arrays.
#   ECHO_STEPS   the session's host arguments, its steps joined with "--"
#   ECHO_EXPECT  the texts its JSON output must hold
ECHO_STEPS=()
ECHO_EXPECT=()
while IFS= read -r echo_line; do
  case $echo_line in
    "step "*)
      [ ${#ECHO_STEPS[@]} -gt 0 ] && ECHO_STEPS+=(--)
      read -ra echo_words <<<"${echo_line#step }"
      ECHO_STEPS+=("${echo_words[@]}")
      ;;
    "expect "*) ECHO_EXPECT+=("${echo_line#expect }") ;;
  esac
done <"$(dirname "${BASH_SOURCE[0]}")/echo_session.txt"
unset echo_line echo_words
