#!/bin/sh
# Windows under wine 10: runs the CTest suites of the windows-amd64 and
# windows-386 builds (those of stages 20 and 25, built here if missing) in
# the Debian 13 root of scripts/wine10-root, with the real Windows Go
# toolchain of Go 1.27, the newest. The end-to-end builds with Debian's Go
# (which the wine 8 stages run), 1.24 and 1.26 are left out to keep
# CI within its time on two cores; ZOBAL_WINE10_ALL=1 runs them too. The Go
# releases and their Windows toolchains are fetched and built here first,
# once per machine, into the cache the root shares.
# Set ZOBAL_WINE10_HOSTS to a subset ("windows-amd64 windows-386") to run
# fewer.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
hosts=${ZOBAL_WINE10_HOSTS:-windows-amd64 windows-386}
if [ "${ZOBAL_WINE10_ALL:-}" = 1 ]; then
  releases="1.24 1.26 1.27" skipped='^$'
else
  releases=1.27 skipped='^e2e\.wine_go(_1\.24|_1\.26)?$'
fi
jobs=$(nproc)

# The suite inside the root: CTest over build folder $2 in a fresh prefix.
if [ "${1:-}" = --inside ]; then
  dir=$2
  . "$root/scripts/wine-prefix"
  echo "$(wine --version) in $(. /etc/os-release && echo "$PRETTY_NAME")"
  wine_list_tests "$dir"
  # Wine 10 too may fail a process call on its own side under load
  # (bench/wine_faults.sh), as wine 8 does in stages 20 and 25: a
  # failed test gets one more try, so a fault of zobal's, which fails every
  # time, still fails the stage.
  CI=${CI:-} ctest --test-dir "$dir" -j "$jobs" --output-on-failure \
    --repeat until-pass:2 -E "$3"
  exit 0
fi

"$root/scripts/install-packages" debootstrap g++-mingw-w64-x86-64-posix \
  g++-mingw-w64-i686-posix golang-go cmake make
for tool in debootstrap unshare chroot flock go; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done

start=$(date +%s)
"$root/scripts/wine10-root" path >/dev/null
echo "Debian 13 root ready in $(($(date +%s) - start)) s"

# Every Go release the suites use, ready in the cache before the root sees
# it (the root has neither the machine's apt sources nor its Go).
start=$(date +%s)
[ "$releases" = 1.27 ] || sh "$root/tests/e2e/windows_go_toolchain.sh" >/dev/null
for release in $releases; do
  sh "$root/tests/e2e/windows_go_toolchain.sh" \
    "$(sh "$root/tests/e2e/go_release.sh" "$release")" >/dev/null
done
echo "Windows Go toolchains ready in $(($(date +%s) - start)) s"

# Debian's Go (the one on PATH) and CMake's own modules (CTest lists the
# unit tests through them) are bound into the root at the same paths.
host_goroot=$(readlink -f "$(go env GOROOT)")
# Debian keeps parts of it elsewhere (src/ in /usr/share), through links.
go_binds=$host_goroot
for part in "$host_goroot"/*; do
  [ ! -L "$part" ] || go_binds="$go_binds $(dirname "$(readlink -f "$part")")"
done
probe=$(mktemp)
echo 'message("${CMAKE_ROOT}")' >"$probe"
cmake_modules=$(cmake -P "$probe" 2>&1)
rm -f "$probe"

for host in $hosts; do
  case $host in
    windows-amd64) dir=$root/build-windows-ci toolchain=mingw-w64-x86_64.cmake ;;
    windows-386) dir=$root/build-windows-386-ci toolchain=mingw-w64-i686.cmake ;;
    *) echo "FAIL: unknown host $host"; exit 1 ;;
  esac
  printf '\n--- %s under wine 10\n' "$host"
  start=$(date +%s)
  # The same folder and settings as stages 20 and 25, so that a build made
  # there is taken as it is. Wine is named, as the machine may have none.
  cmake -S "$root" -B "$dir" --toolchain "$root/cmake/$toolchain" \
    -DZOBAL_WARNINGS_AS_ERRORS=ON -DZOBAL_WINE=/usr/bin/wine >/dev/null
  cmake --build "$dir" -j "$jobs"
  PATH="$host_goroot/bin:/usr/local/bin:/usr/bin:/bin" \
    ZOBAL_ROOT="$root" ZOBAL_ROOT_BINDS="$go_binds $cmake_modules $dir" \
    "$root/scripts/wine10-root" run sh "$root/scripts/test.d/26-wine10.sh" --inside "$dir" "$skipped"
  echo "$host under wine 10: passed in $(($(date +%s) - start)) s"
done
