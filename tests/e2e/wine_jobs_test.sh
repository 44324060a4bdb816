#!/bin/sh
# zobal.exe under wine with ZOBAL_JOBS, against the stand-in go.exe that
# records when each command ran: with all builds at once the console is
# byte for byte that of one job, and a failing target in the middle (whose
# build ends first) keeps its report under its own line; the settings come
# in their order, each alone and before any build; a bad value is refused
# on standard error before anything runs; and the builds overlap. With
# ZOBAL_JOBS=auto, builds overlap under a mask of two processors and not
# under a mask of one. A build that crashes is reported by its exception's
# status.
# Usage: wine_jobs_test.sh ZOBAL_EXE STUB_GO_EXE
set -eu
zobal=$(realpath "$1")
stub=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

. "$here/unavailable.sh"
. "$here/wine.sh"
. "$here/targets.sh"
for tool in "$wine" "$wineserver" taskset; do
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

# The console of a run whose target $1, if given, fails; the runs that
# succeed before it leave their outputs, so its report names the older one.
built() {
  n=1
  for label in $target_labels; do
    printf '%s) Compiling %s - (windows compiler)... ' "$n" "$label"
    if [ "$label" = "${1:-}" ]; then
      printf 'Failed (exit status 1; an older output stays at %s)\n    # command-line-arguments\n    ./hello.go:1:1: stub failure\n' \
        "$(target_output hello "$label")"
    else
      printf 'Built %s\n' "$(target_output hello "$label")"
    fi
    n=$((n + 1))
  done
}
all=$target_count

run 1 ok
# Builds long enough for all to start before the first ends, also where
# each start takes half a second (wine for arm64 under qemu).
ZOBAL_STUB_SLEEP_MS=2500 run "$all" ok
{ printf 'Dir: \nFile: hello.go\n'; built; } >expected-ok
cmp -s out-1-ok expected-ok || fail "one job's console: $(cat out-1-ok)"
cmp -s "out-$all-ok" out-1-ok || fail "$all jobs' console differs: $(cat "out-$all-ok")"
[ "$(cat "status-$all-ok")" = 0 ] || fail "$all jobs: status $(cat "status-$all-ok")"
drop_wine_lines "err-$all-ok"
[ ! -s "err-$all-ok" ] || fail "$all jobs: standard error: $(cat "err-$all-ok")"

# In the order the commands ended: the settings, then the builds; no
# command starts before the one before it ended, nor a build before the
# last setting.
settings=$(for label in $target_labels; do printf 'GOOS=%s GOARCH=%s ' "${label%%-*}" "${label#*-}"; done)
sort -n -k2 "times-$all-ok" | awk -v settings="$settings" -v builds="$all" '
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
    if (i != n + builds) { print i " commands"; bad = 1 }
    if (latestStart >= firstEnd) { print "the builds did not overlap"; bad = 1 }
    exit bad
  }' || fail "$all jobs: the commands' times: $(sort -n -k2 "times-$all-ok")"

# auto follows the processors zobal.exe may use, which wine takes from
# the Linux mask: one build at a time on one, builds that overlap on two.
cpus=$(awk '/^Cpus_allowed_list/ {
  n = split($2, parts, ",")
  for (i = 1; i <= n && found < 2; i++) {
    split(parts[i], range, "-")
    last = range[2] == "" ? range[1] : range[2]
    for (cpu = range[1]; cpu <= last && found < 2; cpu++) printf "%s%s", found++ ? "," : "", cpu
  }
}' /proc/self/status)
case $cpus in *,*) ;; *) unavailable "fewer than two processors to set a mask of two" ;; esac
for mask in "${cpus%,*}" "$cpus"; do
  status=0
  sleep_ms=300 want=no
  [ "$mask" = "${cpus%,*}" ] || sleep_ms=2500 want=yes
  ZOBAL_JOBS=auto ZOBAL_STUB_SLEEP_MS=$sleep_ms ZOBAL_STUB_TIMES=$(windows_path "$work/times-auto-$mask") \
    taskset -c "$mask" "$wine" "$zobal" -p hello.go </dev/null >"out-auto-$mask" 2>/dev/null || status=$?
  [ "$status" -eq 0 ] || fail "auto on processors $mask: status $status"
  cmp -s "out-auto-$mask" out-1-ok || fail "auto on processors $mask: $(cat "out-auto-$mask")"
  overlap=$(awk '$4 == "build"' "times-auto-$mask" | sort -n |
    awk '{ if (NR > 1 && $1 < end) seen = 1; if ($2 > end) end = $2 } END { print seen ? "yes" : "no" }')
  [ "$overlap" = "$want" ] ||
    fail "auto on processors $mask: builds overlap: $overlap: $(sort -n "times-auto-$mask")"
done

ZOBAL_STUB_FAIL=windows/amd64 run "$all" fail
{ printf 'Dir: \nFile: hello.go\n'; built windows-amd64; } >expected-fail
# The stand-in's standard error is in text mode: its lines end in CR LF.
tr -d '\r' <"out-$all-fail" | cmp -s - expected-fail || fail "$all jobs, a failing target: $(cat "out-$all-fail")"
[ "$(cat "status-$all-fail")" = 1 ] || fail "$all jobs, a failing target: status $(cat "status-$all-fail")"

# The report's own lines, indented, are wine's: it starts its debugger
# whatever the error mode (which its children do not inherit either), where
# Windows, with the error mode and the job's limit, shows no dialog.
ZOBAL_STUB_CRASH=windows/amd64 run 1 crash
{
  printf 'Dir: \nFile: hello.go\n'
  built | sed 's|^\(2) .*\.\.\. \).*|\1Failed (exit status 0xC0000005; an older output stays at hello-windows-amd64.exe)|'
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

echo "PASS: $all jobs give the console of one, settings first and alone, builds at once"
