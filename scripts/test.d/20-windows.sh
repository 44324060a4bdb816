#!/bin/sh
# Windows: cross-builds zobal.exe and its tests with MinGW-w64 (warnings are
# errors), then runs the unit tests and the end-to-end build against a real
# Windows Go toolchain under wine, through CTest.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
# wine64 alone: the tests are 64-bit, and wine32 would bring in a hundred
# i386 packages.
"$root/scripts/install-packages" g++-mingw-w64-x86-64-posix wine wine64 \
  golang-go cmake make
for tool in x86_64-w64-mingw32-g++-posix wine wineserver go; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done
build=$root/build-windows-ci
jobs=$(nproc)

cmake -S "$root" -B "$build" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DZOBAL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs"

. "$root/scripts/wine-prefix"
wine_list_tests "$build"
# wine 8 now and then fails a process call on its own side under load (see
# docs/contributing/testing.md, "wine's own faults"); a failed test gets one more try, so a fault
# of zobal's, which fails every time, still fails the stage.
# The tests labelled wine10 need a newer wine; stage 26 runs them. Go 1.24
# under wine 8 (a Windows toolchain of its own to make, over 3 minutes cold
# on two cores) only with ZOBAL_WINE8_ALL=1: stage 26 runs a newer Go on
# Windows, under wine 10.
skipped='^e2e\.wine_go_1\.24$'
[ "${ZOBAL_WINE8_ALL:-}" != 1 ] || skipped='^$'
CI=${CI:-} ctest --test-dir "$build" -j "$jobs" --output-on-failure \
  --repeat until-pass:2 -LE wine10 -E "$skipped"
