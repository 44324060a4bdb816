# shellcheck shell=sh
# Sourced by the wine scripts: the wine and wineserver they run, those on
# PATH or the runners a build names in their place (ZOBAL_WINE and
# ZOBAL_WINESERVER: scripts/wine-arm64 and scripts/wineserver-arm64 for
# Windows on Arm), and the GOARCH of the Windows programs they build.
wine=${ZOBAL_WINE:-wine}
wineserver=${ZOBAL_WINESERVER:-wineserver}

# arm64 for a zobal.exe $1 for arm64 (machine 0xAA64), as wine for
# arm64 runs no x86 program; amd64 for the x86 ones, the 32-bit one too, as
# on 64-bit Windows. Needs pe_machine from output_kinds.sh.
windows_goarch() {
  if [ "$(pe_machine "$1")" -eq 43620 ]; then
    echo arm64
  else
    echo amd64
  fi
}

# Makes folder $1 this test's fresh wine prefix, with a persistent
# wineserver of its own (the test's cleanup ends it). Wine's background
# services keep the standard streams of the first wine process; they are
# started with none, so no captured output waits on them.
fresh_prefix() {
  WINEPREFIX=$1
  export WINEPREFIX WINEDEBUG=-all LANG=C.UTF-8
  unset WINEPATH DISPLAY WAYLAND_DISPLAY
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1
}

# Build cache $2 for a test, a copy of the std-cache of Windows toolchain $1
# (windows_go_toolchain.sh): go.exe then compiles and links only the
# program. Compiling Go's standard library is most of a build's time under
# wine, nearly all of it under qemu, and none of zobal's doing.
std_cache_copy() { # GOROOT CACHE
  if [ -d "$1/std-cache" ]; then
    cp -r "$1/std-cache" "$2"
  else
    mkdir -p "$2"
  fi
}

# Takes wine's own lines out of standard error file $1 and prints them as a
# note. Under load wine may fail a process of the build on its own side,
# which says "wine client error:" on the Linux standard error it inherited,
# whatever its Windows handles say; under qemu a wine process (a compiler,
# conhost.exe, a process its job ends) may fault in wine's unix-side ntdll
# as it ends, which qemu reports as "qemu: uncaught target signal 11"
# there too (docs/contributing/testing.md). Neither is zobal's output.
drop_wine_lines() {
  if grep -q -e '^wine client error:' -e '^qemu: uncaught target signal' "$1"; then
    echo "note: wine reported: $(grep -e '^wine client error:' -e '^qemu: uncaught target signal' "$1" | tr '\n' ' ')"
    sed -i -e '/^wine client error:/d' -e '/^qemu: uncaught target signal/d' "$1"
  fi
}
