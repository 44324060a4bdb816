#!/bin/sh
# Wine's "Internal error" without zobal: runs a Windows Go toolchain's
# go.exe build of a one-line program directly under wine, RUNS times,
# PARALLEL at once, each run in a fresh prefix with an empty build cache
# (so go.exe starts the compiler and assembler for every standard package,
# as in the end-to-end test), and counts the failed builds, those whose
# output holds "Internal error", and the runs with "wine client error:" on
# standard error.
# Usage: bench/wine_go_build_loop.sh WINDOWS_GOROOT [RUNS [PARALLEL [GOARCH]]]
# Under wine 10: scripts/wine10-root run sh bench/wine_go_build_loop.sh ...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/e2e/windows_path.sh"

# One build, in a fresh prefix with its cache inside: prints its verdict.
if [ "${1:-}" = --one ]; then
  n=$2 dir=$3 goroot=$4 arch=$5
  mkdir -p "$dir"
  . "$here/../scripts/wine-prefix"
  status=0
  # shellcheck disable=SC2046 # no Linux GO* setting may reach go.exe
  env $(env | sed -n 's/^\(C\{0,1\}GO[A-Za-z0-9_]*\)=.*/-u \1/p') \
    GOOS=windows GOARCH="$arch" GOCACHE="$(windows_path "$WINEPREFIX/cache")" GOENV=off \
    wine "$goroot/bin/go.exe" build -o "$(windows_path "$dir/hello.exe")" \
    "$(windows_path "$(dirname "$dir")/hello.go")" </dev/null >"$dir/out" 2>"$dir/err" ||
    status=$?
  internal=$(cat "$dir/out" "$dir/err" | grep -c 'Internal error' || true)
  client=$(grep -c 'wine client error:' "$dir/err" || true)
  echo "run $n: status $status internal $internal client $client"
  exit 0
fi

[ $# -ge 1 ] || { echo "usage: wine_go_build_loop.sh WINDOWS_GOROOT [RUNS [PARALLEL [GOARCH]]]" >&2; exit 2; }
goroot=$(realpath "$1") runs=${2:-40} parallel=${3:-8} arch=${4:-amd64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'package main\n\nfunc main() { println("hello") }\n' >"$work/hello.go"
seq "$runs" | xargs -P "$parallel" -I{} \
  sh "$0" --one {} "$work/run-{}" "$goroot" "$arch" | tee "$work/verdicts"
awk -v cell="$(wine --version) go.exe build GOARCH=$arch" '
  { runs++; if ($4 != 0) failed++; if ($6 != 0) internal++; if ($8 != 0) client++ }
  END { printf "%s: %d runs, %d failed, %d with Internal error, %d with wine client error\n",
        cell, runs, failed + 0, internal + 0, client + 0 }' "$work/verdicts"
# Each "Internal error" line as go.exe printed it.
cat "$work"/run-*/out "$work"/run-*/err 2>/dev/null | grep 'Internal error' | sort | uniq -c || true
