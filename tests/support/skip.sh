# Sourced by the shell tests (through tests/e2e/unavailable.sh): the one
# rule for a test that cannot run, as tests/support/skip.hpp is for the C++
# tests (docs/contributing/testing.md, "Skips").
#   unavailable WHY   something CI installs or has is missing (a tool, a Go
#                     release, a terminal): a skip on an ordinary machine, a
#                     failure under CI=true
#   not_here WHY      what the test needs cannot be had on this host at all:
#                     a skip everywhere, CI included
# A skip exits 77 (CTest's SKIP_RETURN_CODE) and, where ZOBAL_SKIP_LOG names
# a file, appends "NAME: WHY" to it; NAME is ZOBAL_TEST_NAME, which CTest
# sets, or e2e. and the script's name.
skip_name() {
  printf '%s' "${ZOBAL_TEST_NAME:-e2e.$(basename "$0" .sh | sed 's/_test$//')}"
}
skip_now() {
  echo "SKIP: $*"
  [ -z "${ZOBAL_SKIP_LOG:-}" ] || printf '%s: %s\n' "$(skip_name)" "$*" >>"$ZOBAL_SKIP_LOG"
  exit 77
}
unavailable() {
  if [ "${CI:-}" = true ]; then echo "FAIL: $* (needed under CI=true)"; exit 1; fi
  skip_now "$@"
}
not_here() {
  skip_now "$@"
}
