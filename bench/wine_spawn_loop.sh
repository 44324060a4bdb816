#!/bin/sh
# Wine's process faults without zobal: builds wine_spawn_loop.c for 32- and
# 64-bit Windows and runs PARALLEL copies of each at once in one fresh wine
# prefix, RUNS children each, with and without a kill-on-close job, then
# prints per cell the failed starts, failed exits and lost lines the copies
# counted and the "wine client error:" lines wine wrote on standard error.
# Usage: bench/wine_spawn_loop.sh [RUNS [PARALLEL [PROGRAM [ARGUMENT]]]]
#   PROGRAM  a Windows program (a Linux path) to start instead, such as a
#            Windows go.exe with ARGUMENT "version"
# Under wine 10: scripts/wine10-root run sh bench/wine_spawn_loop.sh ...
set -eu
runs=${1:-200} parallel=${2:-8} program=${3:-} argument=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
# Go's settings and cache then go to the prefix's own user folders.
unset WINEPATH DISPLAY WAYLAND_DISPLAY GOROOT GOPATH GOCACHE GOFLAGS
export GOENV=off
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
# The compilers come from the machine (the wine 10 root has none), so the
# programs may be built beforehand into BUILT, a folder both can see.
built=${BUILT:-$work}
for bits in 32 64; do
  [ -e "$built/loop$bits.exe" ] && continue
  case $bits in 32) cc=i686-w64-mingw32-gcc ;; 64) cc=x86_64-w64-mingw32-gcc ;; esac
  $cc -O2 -static -o "$built/loop$bits.exe" "$here/wine_spawn_loop.c"
done
child=
[ -z "$program" ] || child="Z:$(printf '%s' "$(realpath "$program")" | tr / '\\')"
mkdir -p "$WINEPREFIX"
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1
for bits in 32 64; do
  for mode in plain job; do
    seq "$parallel" | xargs -P "$parallel" -I{} sh -c \
      'wine "$1" "$2" "$3" ${5:+"$5" "$6"} </dev/null >"$4.{}.out" 2>"$4.{}.err" || true' \
      sh "$built/loop$bits.exe" "$runs" "$mode" "$work/$bits-$mode" "$child" "$argument"
    cat "$work/$bits-$mode".*.out | awk -v cell="$(wine --version) $bits-bit $mode ${program:+$(basename "$program") $argument}" \
      -v client="$(cat "$work/$bits-$mode".*.err | grep -c 'wine client error:' || true)" '
      { runs += $1; start += $(NF-8); exit_ += $(NF-5); lost += $(NF-2) }
      END { printf "%s: %d children, %d failed starts, %d failed exits, %d lost lines, %d wine client errors\n",
            cell, runs, start, exit_, lost, client }'
    cat "$work/$bits-$mode".*.err | grep -e 'failed:' -e 'wine client error:' | sort | uniq -c || true
  done
done
