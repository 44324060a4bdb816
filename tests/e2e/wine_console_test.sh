#!/bin/sh
# The Windows tests of Ctrl+C against zobal.exe's console (ZobalExe.CtrlC*
# in tests/platform/host_windows_test.cpp) under wine, which gives a
# process a console that takes Ctrl+C only from a terminal: script(1)
# provides one.
# Usage: wine_console_test.sh ZOBAL_TESTS_EXE
set -eu
tests=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

. "$here/unavailable.sh"
. "$here/wine.sh"
for tool in "$wine" "$wineserver" script; do
  command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
done

work=$(mktemp -d)
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fresh_prefix "$work/prefix"

cd "$(dirname "$tests")"
timeout 300 script -qec "'$wine' '$tests' --gtest_filter='ZobalExe.CtrlC*' >'$work/log' 2>&1" \
  /dev/null </dev/null >/dev/null 2>&1 || true
grep -v ':err:' "$work/log" || true
grep -q '^\[  PASSED  \] 1 test\.' "$work/log" || { echo "FAIL: see above"; exit 1; }
! grep -q '^\[  SKIPPED \]' "$work/log" || unavailable "no console under script(1)"
