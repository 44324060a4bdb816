#!/bin/sh
# Windows on Arm: zobal.exe for arm64 and its whole CTest suite under
# Debian 13's arm64 wine 10 and qemu-aarch64-static (scripts/wine-arm64),
# with the stand-in go.exe and with a real windows/arm64 Go toolchain made
# from Debian's Go, which builds the four targets once per run. The build
# is the one stage 27 makes with its tests (the same folder and settings,
# so that Zig's runtimes for aarch64-windows are built once a run); it is
# made here if missing.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=$root/build-windows-arm64-ci
jobs=$(nproc)
"$root/scripts/install-packages" qemu-user-static golang-go cmake make googletest
for tool in unshare flock go; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done
ZOBAL_WINE=$root/scripts/wine-arm64 ZOBAL_WINESERVER=$root/scripts/wineserver-arm64
export ZOBAL_WINE ZOBAL_WINESERVER

start=$(date +%s)
"$root/scripts/wine-arm64-root" path >/dev/null
echo "arm64 wine tree ready in $(($(date +%s) - start)) s"
start=$(date +%s)
GOARCH=arm64 sh "$root/tests/e2e/windows_go_toolchain.sh" >/dev/null
echo "windows/arm64 Go toolchain ready in $(($(date +%s) - start)) s"

start=$(date +%s)
# Stage 27's configure line, word for word.
cmake -S "$root" -B "$build" --toolchain "$root/cmake/zig-windows-arm64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZOBAL_WARNINGS_AS_ERRORS=ON -DZOBAL_BUILD_TESTS=ON \
  -DZOBAL_GO_RELEASES= -DZOBAL_WINE_GO_RELEASES= \
  -DZOBAL_WINE="$ZOBAL_WINE" -DZOBAL_WINESERVER="$ZOBAL_WINESERVER" >/dev/null
cmake --build "$build" -j "$jobs"
echo "windows-arm64 build ready in $(($(date +%s) - start)) s"

# One prefix and one wineserver for the stand-in run and the unit tests
# (the end-to-end tests make their own).
. "$root/scripts/wine-prefix"
echo "$("$ZOBAL_WINE" --version) for arm64, qemu CPU ${QEMU_CPU:-cortex-a72}"

# The stand-in go.exe: the six lines with Windows paths, the four outputs,
# and its four builds.
start=$(date +%s)
(
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  . "$root/tests/e2e/windows_path.sh"
  printf 'package main\n\nfunc main() {}\n' >"$work/hello.go"
  out=$(windows_path "$work/hello")
  {
    printf 'Dir: %s\\\n' "$(windows_path "$work")"
    printf 'File: hello.go\n'
    printf '1) Compiling windows-386 - (windows compiler)... Built %s-windows-386.exe\n' "$out"
    printf '2) Compiling windows-amd64 - (windows compiler)... Built %s-windows-amd64.exe\n' "$out"
    printf '3) Compiling linux-386 - (windows compiler)... Built %s-linux-386\n' "$out"
    printf '4) Compiling linux-amd64 - (windows compiler)... Built %s-linux-amd64\n' "$out"
  } >"$work/expected"
  cd "$work"
  WINEPATH=$(windows_path "$build/tests/stub-go") ZOBAL_STUB_LOG=$(windows_path "$work/log") \
    "$ZOBAL_WINE" "$build/zobal.exe" -p "$(windows_path "$work/hello.go")" \
    </dev/null >"$work/console" 2>"$work/errors" || { cat "$work/console" "$work/errors"; exit 1; }
  cmp -s "$work/expected" "$work/console" || { diff "$work/expected" "$work/console"; exit 1; }
  for output in windows-386.exe windows-amd64.exe linux-386 linux-amd64; do
    [ -e "$work/hello-$output" ] || { echo "FAIL: no hello-$output"; exit 1; }
  done
  [ "$(grep -c '^go build ' "$work/log")" -eq 4 ] || { cat "$work/log"; exit 1; }
) || { echo "FAIL: zobal.exe with the stand-in go.exe"; exit 1; }
echo "stand-in go.exe: six lines, four outputs in $(($(date +%s) - start)) s"

# The whole suite. Wine may fail a process call on its own side under load
# (docs/contributing/testing.md, "wine's own faults"), under qemu as elsewhere: a failed
# test gets one more try, so a fault of zobal's, which fails every time,
# still fails the stage.
wine_list_tests "$build"
CI=${CI:-} ctest --test-dir "$build" -j "$jobs" --output-on-failure --repeat until-pass:2
