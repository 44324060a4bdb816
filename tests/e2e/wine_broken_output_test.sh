#!/bin/sh
# zobal.exe under wine whose standard output's reader goes away: `head -c
# 10` takes the first line's start and leaves. The next write finds the
# pipe broken, nothing more starts (fewer than the run's commands reach
# the stand-in go.exe) and zobal.exe exits 1.
# With no standard output at all, the run goes on quietly to its end.
# Usage: wine_broken_output_test.sh ZOBAL_EXE STUB_GO_EXE
set -eu
zobal=$(realpath "$1")
stub=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

. "$here/unavailable.sh"
. "$here/wine.sh"
for tool in "$wine" "$wineserver" head; do
  command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
done

work=$(mktemp -d)
unset ZOBAL_STUB_OUTPUT ZOBAL_STUB_EXIT ZOBAL_STUB_LINES ZOBAL_STUB_TIMES \
  ZOBAL_STUB_SIGNAL ZOBAL_STUB_FAIL ZOBAL_STUB_CRASH ZOBAL_JOBS
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fresh_prefix "$work/prefix"

. "$here/windows_path.sh"
. "$here/targets.sh"
all=$((3 * target_count))
fail() { echo "FAIL: $*"; exit 1; }

cd "$work"
printf 'package main\n' >hello.go
cp "$zobal" zobal.exe
export WINEPATH ZOBAL_STUB_LOG
WINEPATH=$(windows_path "$(dirname "$stub")")
ZOBAL_STUB_LOG=$(windows_path "$work/log")
# Each command takes a while, so that head has gone before the next line.
export ZOBAL_STUB_SLEEP_MS=200 ZOBAL_STUB_SETTING_SLEEP_MS=200

# zobal.exe's status goes to standard error, which stays open. head reads
# once the first lines wait in the pipe, and goes while the settings run;
# the next line, the first build's, finds no reader. (Through cmd.exe, wine
# 10 hands zobal.exe a console of its own, whose host is the one to meet
# the broken pipe.)
{ s=0; "$wine" zobal.exe -p hello.go </dev/null || s=$?; echo "exit=$s" >&2; } 2>err |
  { sleep 1; head -c 10 >out; }
status=$(tr -d '\r ' <err | sed -n 's/^exit=//p')
commands=$(cat log 2>/dev/null | wc -l)
[ "$(wc -c <out)" -eq 10 ] || fail "head took $(wc -c <out) bytes"
[ "$status" = 1 ] || fail "exit status '$status', not 1: $(cat err)"
[ "$commands" -lt "$all" ] || fail "all $commands commands ran"

# No standard output: every command runs, and the run succeeds. (Wine 8
# makes the standard output of a program started with fd 1 closed a handle
# on the folder it started in, which it reopened as fd 1; a write to it
# fails as an invalid handle, which zobal.exe takes as no stream.)
# A stand-in also notes each command once done (times): a command in
# neither file never ran or died before its first line, one only in times
# could not be logged. The stand-ins' Linux standard error is err, where
# wine says its own faults.
rm -f log times
status=0
ZOBAL_STUB_TIMES=$(windows_path "$work/times") \
  "$wine" zobal.exe -p hello.go </dev/null >&- 2>err || status=$?
[ "$status" = 0 ] || fail "without standard output: status $status: $(cat err)"
if [ "$(wc -l <log)" -ne "$all" ]; then
  for label in $target_labels; do
    printf 'go env -w GOOS=%s\ngo env -w GOARCH=%s\ngo build -o %s hello.go\n' \
      "${label%%-*}" "${label#*-}" "$(target_output hello "$label")"
  done | sort >expected
  sort log | comm -23 expected - >missing
  fail "without standard output: $(wc -l <log) commands; missing:
$(cat missing)
done (start, end, command):
$(cat times 2>/dev/null)
standard error:
$(cat err)"
fi
echo "broken output: $commands commands, status 1"
