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

# Fills Go build cache $2 with the standard library for the four targets,
# compiled here by Linux go $1, the release the Windows toolchain was made
# from: Go keys its cache by the release and the sources, not the host, so
# go.exe then finds that library built and compiles and links only the
# program. Under wine that library is most of a build's time (under qemu,
# for arm64, nearly all of it) and none of zobal's doing.
seed_go_cache() { # LINUX_GO CACHE
  seed=$(mktemp -d)
  printf 'package main\n\nfunc main() {}\n' >"$seed/seed.go"
  for target in windows/386 windows/amd64 linux/386 linux/amd64; do
    # -a: also what the release installed prebuilt (Debian's Go 1.19 has
    # linux/amd64's), which the Windows toolchain lacks.
    (cd "$seed" && env -i PATH=/usr/bin:/bin HOME="$seed" GOCACHE="$2" GOENV=off \
      GOTOOLCHAIN=local CGO_ENABLED=0 GOOS="${target%/*}" GOARCH="${target#*/}" \
      "$1" build -a -o /dev/null seed.go) || return 1
  done
  rm -rf "$seed"
}
