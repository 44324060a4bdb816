#!/bin/sh
# The other release hosts: cross-builds zobal and its tests for linux-386,
# linux-arm64 and windows-386 (warnings are errors) and runs each CTest
# suite here: linux-386 natively (static 32-bit programs need nothing more),
# linux-arm64 under qemu-aarch64-static, windows-386 under wine with wine32.
# Set ZOBAL_HOSTS to a subset ("linux-386 linux-arm64 windows-386") to run
# fewer.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
hosts=${ZOBAL_HOSTS:-linux-386 linux-arm64 windows-386}
if [ "$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi
jobs=$(nproc)

packages="cmake make googletest golang-go"
for host in $hosts; do
  case $host in
    linux-386) packages="$packages g++-i686-linux-gnu" ;;
    linux-arm64) packages="$packages g++-aarch64-linux-gnu qemu-user-static" ;;
    windows-386)
      # wine32 comes from the i386 architecture, which apt must know first.
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
      fi
      packages="$packages g++-mingw-w64-i686-posix wine wine64 wine32:i386"
      ;;
    *) echo "FAIL: unknown host $host"; exit 1 ;;
  esac
done
# shellcheck disable=SC2086
"$root/scripts/install-packages" $packages

# Builds host $1 with toolchain file $2 into build-$1-ci. The further Go
# releases were tried in the first stage; here Debian's is enough.
build() {
  dir=$root/build-$1-ci
  cmake -S "$root" -B "$dir" --toolchain "$root/cmake/$2" \
    -DZOBAL_WARNINGS_AS_ERRORS=ON -DZOBAL_GO_RELEASES= >/dev/null
  cmake --build "$dir" -j "$jobs"
}
suite() {  # CTest over the last build, with any further arguments
  CI=${CI:-} ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@"
}

linux_386() {
  build linux-386 linux-i686.cmake
  suite
}

# CTest starts the test programs through qemu (CMAKE_CROSSCOMPILING_EMULATOR),
# but they start zobal, which starts go: those children need the kernel to
# hand arm64 programs to qemu itself. The entry is registered for this run
# and removed again, with binfmt_misc unmounted if this mounted it, however
# the run ends.
linux_arm64() (
  build linux-arm64 linux-aarch64.cmake
  binfmt=/proc/sys/fs/binfmt_misc
  mounted='' registered=''
  # shellcheck disable=SC2317 # run by the trap
  cleanup() {
    if [ -n "$registered" ]; then echo -1 | $sudo tee "$binfmt/qemu-aarch64" >/dev/null; fi
    if [ -n "$mounted" ]; then $sudo umount "$binfmt"; fi
  }
  trap cleanup EXIT
  trap 'exit 1' HUP INT TERM
  if [ ! -e "$binfmt/register" ]; then
    $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
    mounted=yes
  fi
  # An entry that was there before stays as it is.
  if [ ! -e "$binfmt/qemu-aarch64" ]; then
    $sudo tee "$binfmt/register" </usr/lib/binfmt.d/qemu-aarch64.conf >/dev/null
    registered=yes
  fi
  # qemu-user carries out vfork as a fork; the child of a failed execve
  # then reports its errno through the pipe, so every test runs here too.
  suite
)

# A fresh wine prefix (with wine32, a 64-bit prefix that also runs 32-bit
# programs); e2e.wine_go has the 32-bit zobal.exe drive the cached 64-bit
# Windows Go toolchain.
windows_386() (
  build windows-386 mingw-w64-i686.cmake
  . "$root/scripts/wine-prefix"
  wine_list_tests "$dir"
  # wine 8 now and then fails a process call on its own side under load
  # (docs/contributing/testing.md, "wine's own faults"); a failed test gets one more try, so
  # a fault of zobal's, which fails every time, still fails the stage.
  # The tests labelled wine10 need a newer wine; stage 26 runs them. The
  # chosen targets' part of e2e.wine_go drives the same 64-bit go.exe as
  # stage 20's, which runs it (tests/e2e/wine_go_test.sh says why not twice).
  export ZOBAL_WINE_CHOSEN_TARGETS=no
  suite --repeat until-pass:2 -LE wine10
)

for host in $hosts; do
  printf '\n--- %s\n' "$host"
  start=$(date +%s)
  case $host in
    linux-386) linux_386 ;;
    linux-arm64) linux_arm64 ;;
    windows-386) windows_386 ;;
  esac
  echo "$host: passed in $(($(date +%s) - start)) s"
done
