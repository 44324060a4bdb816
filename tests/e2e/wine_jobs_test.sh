#!/bin/sh
# zobal.exe under wine with ZOBAL_JOBS, against the stand-in go.exe that
# records when each command ran: with four jobs the console is byte for byte
# that of one, and a failing target in the middle (whose build ends first)
# keeps its report under its own line; the eight settings come in their
# order, each alone and before any build; a bad value is refused on
# standard error before anything runs; and the four builds overlap. A
# build that crashes is reported by its exception's status.
# Usage: wine_jobs_test.sh ZOBAL_EXE STUB_GO_EXE
set -eu
zobal=$(realpath "$1")
stub=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

. "$here/unavailable.sh"
. "$here/wine.sh"
for tool in "$wine" "$wineserver"; do
  command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
done

work=$(mktemp -d)
unset ZOBAL_STUB_OUTPUT ZOBAL_STUB_EXIT \
  ZOBAL_STUB_SIGNAL ZOBAL_STUB_FAIL ZOBAL_STUB_CRASH
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fresh_prefix "$work/prefix"

. "$here/windows_path.sh"
fail() { echo "FAIL: $*"; exit 1; }

cd "$work"
printf 'package main\n' >hello.go
export WINEPATH
WINEPATH=$(windows_path "$(dirname "$stub")")
export ZOBAL_STUB_SETTING_SLEEP_MS=30 ZOBAL_STUB_SLEEP_MS=300

# Runs zobal.exe with ZOBAL_JOBS=$1; output in out-$1-$2, err-$1-$2,
# status-$1-$2 and the stand-in's times in times-$1-$2.
run() {
  ZOBAL_JOBS=$1 ZOBAL_STUB_TIMES=$(windows_path "$work/times-$1-$2") \
    "$wine" "$zobal" -p hello.go </dev/null >"out-$1-$2" 2>"err-$1-$2" &&
    echo 0 >"status-$1-$2" || echo $? >"status-$1-$2"
}

built() {
  n=1
  for t in windows-386.exe windows-amd64.exe linux-386 linux-amd64; do
    label=${t%.exe}
    printf '%s) Compiling %s - (windows compiler)... ' "$n" "$label"
    if [ "$label" = "${1:-}" ]; then
      printf 'Failed (exit status 1)\n    # command-line-arguments\n    ./hello.go:1:1: stub failure\n'
    else
      printf 'Built hello-%s\n' "$t"
    fi
    n=$((n + 1))
  done
}

run 1 ok
# Builds long enough for all four to start before the first ends, also
# where each start takes half a second (wine for arm64 under qemu).
ZOBAL_STUB_SLEEP_MS=2500 run 4 ok
{ printf 'Dir: \nFile: hello.go\n'; built; } >expected-ok
cmp -s out-1-ok expected-ok || fail "one job's console: $(cat out-1-ok)"
cmp -s out-4-ok out-1-ok || fail "four jobs' console differs: $(cat out-4-ok)"
[ "$(cat status-4-ok)" = 0 ] || fail "four jobs: status $(cat status-4-ok)"
drop_wine_lines err-4-ok
[ ! -s err-4-ok ] || fail "four jobs: standard error: $(cat err-4-ok)"

# In the order the commands ended: the settings, then the builds; no
# command starts before the one before it ended, nor a build before the
# last setting.
settings="GOOS=windows GOARCH=386 GOOS=windows GOARCH=amd64 GOOS=linux GOARCH=386 GOOS=linux GOARCH=amd64"
sort -n -k2 times-4-ok | awk -v settings="$settings" '
  BEGIN { n = split(settings, want, " ") }
  {
    ++i
    if (i <= n && $0 !~ ("go env -w " want[i] "$")) { print "setting " i ": " $0; bad = 1 }
    if (i > n && $4 != "build") { print "not a build: " $0; bad = 1 }
    if (i > 1 && $1 < (i <= n + 1 ? last : settingsEnd)) { print "too early: " $0; bad = 1 }
    if (i == n) settingsEnd = $2
    if (i > n) { if ($1 > latestStart) latestStart = $1; if (!firstEnd || $2 < firstEnd) firstEnd = $2 }
    last = $2
  }
  END {
    if (i != n + 4) { print i " commands"; bad = 1 }
    if (latestStart >= firstEnd) { print "the four builds did not overlap"; bad = 1 }
    exit bad
  }' || fail "four jobs: the commands' times: $(sort -n -k2 times-4-ok)"

ZOBAL_STUB_FAIL=windows/amd64 run 4 fail
{ printf 'Dir: \nFile: hello.go\n'; built windows-amd64; } >expected-fail
# The stand-in's standard error is in text mode: its lines end in CR LF.
tr -d '\r' <out-4-fail | cmp -s - expected-fail || fail "four jobs, a failing target: $(cat out-4-fail)"
[ "$(cat status-4-fail)" = 1 ] || fail "four jobs, a failing target: status $(cat status-4-fail)"

# The report's own lines, indented, are wine's: it starts its debugger
# whatever the error mode (which its children do not inherit either), where
# Windows, with the error mode and the job's limit, shows no dialog.
ZOBAL_STUB_CRASH=windows/amd64 run 1 crash
{
  printf 'Dir: \nFile: hello.go\n'
  built | sed 's|^\(2) .*\.\.\. \).*|\1Failed (exit status 0xC0000005)|'
} >expected-crash
grep -v '^    ' out-1-crash | cmp -s - expected-crash ||
  fail "a crashing build: $(cat out-1-crash)"
[ "$(cat status-1-crash)" = 1 ] || fail "a crashing build: status $(cat status-1-crash)"

run many bad
drop_wine_lines err-many-bad
[ "$(cat status-many-bad)" = 1 ] || fail "a bad value: status $(cat status-many-bad)"
[ ! -s out-many-bad ] || fail "a bad value: standard output: $(cat out-many-bad)"
[ ! -e times-many-bad ] || fail "a bad value: a command ran"
[ "$(cat err-many-bad)" = 'zobal: ZOBAL_JOBS="many" is neither a number of builds (1 or more) nor auto' ] ||
  fail "a bad value: standard error: $(cat err-many-bad)"

echo "PASS: four jobs give the console of one, settings first and alone, builds at once"
