#!/bin/sh
# Counts wine's own faults in the Windows end-to-end build: runs
# tests/e2e/wine_go_test.sh RUNS times, PARALLEL at once (load of its own),
# and counts the runs that showed "wine client error:" on standard error,
# the runs in which go.exe reported "Internal error" (a compiler it could not
# start), the runs in which qemu reported "uncaught target signal" (under
# wine for arm64: a process of the build that ended on a fault) with the
# number of such lines, and the runs that failed (a wrong result, whatever
# the cause).
# Each run's output is kept in the log folder.
# Usage: bench/wine_faults.sh [-n RUNS] [-j PARALLEL] [-l LOGDIR] ZOBAL_EXE PRNG_DLL [RELEASE]
# Under wine 10: scripts/wine10-root run sh bench/wine_faults.sh ...
# Under wine for arm64: ZOBAL_WINE=scripts/wine-arm64
# ZOBAL_WINESERVER=scripts/wineserver-arm64 sh bench/wine_faults.sh ...
set -eu
runs=50 parallel=6 logs=
while getopts n:j:l: option; do
  case $option in
    n) runs=$OPTARG ;;
    j) parallel=$OPTARG ;;
    l) logs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || { echo "usage: wine_faults.sh [-n RUNS] [-j PARALLEL] [-l LOGDIR] ZOBAL_EXE PRNG_DLL [RELEASE]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
test=$here/../tests/e2e/wine_go_test.sh
[ -n "$logs" ] || logs=$(mktemp -d)
mkdir -p "$logs"

# The toolchain is made once before the runs, so none of them waits on it.
sh "$test" "$@" >"$logs/warm-up" 2>&1 || true

start=$(date +%s)
seq "$runs" | xargs -P "$parallel" -I{} sh -c '
  status=0
  sh "$1" "$2" "$3" ${4:+"$4"} >"$5/run-$6" 2>&1 || status=$?
  echo "status $status" >>"$5/run-$6"' sh "$test" "$1" "$2" "${3:-}" "$logs" {}

client=$(grep -l 'wine client error:' "$logs"/run-* | wc -l)
internal=$(grep -l 'Internal error' "$logs"/run-* | wc -l)
qemu_runs=$(grep -l 'qemu: uncaught target signal' "$logs"/run-* | wc -l)
qemu_lines=$(cat "$logs"/run-* | grep -o 'qemu: uncaught target signal' | wc -l)
failed=$(grep -l '^FAIL' "$logs"/run-* | wc -l)
# A run that ended before its verdict failed for another reason (a full
# disk, say), which says nothing of wine.
unjudged=$(grep -L -e '^PASS' -e '^FAIL' "$logs"/run-* | wc -l)
echo "$("${ZOBAL_WINE:-wine}" --version) $1: $runs runs, $parallel at once," \
  "$(($(date +%s) - start)) s: wine client error in $client, Internal error" \
  "in $internal, qemu's uncaught target signal in $qemu_runs ($qemu_lines lines)," \
  "failed $failed, no verdict $unjudged (logs in $logs)"
