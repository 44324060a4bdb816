#!/bin/sh
# Makes a Windows Go toolchain for GOARCH (amd64 unless set; arm64 for
# Windows on Arm) from a Linux one (by default the go on PATH) and prints its
# GOROOT. Only the go command and the compile, link and
# asm tools are cross-built, by that release itself from its own sources; the
# standard library builds from src/ on first use. Beside them, std-cache is
# a Go build cache holding that library for zobal's targets, compiled
# here by the Linux release: Go keys its cache by release, settings and
# sources, not by host, so a go.exe given a copy of it compiles and links
# only the program. The result is kept in a cache folder named after the Go
# version (and the GOARCH, but for amd64), so later runs take it as it is,
# its std-cache as long as it was made for the same targets.
# Usage: [GOARCH=ARCH] windows_go_toolchain.sh [GOROOT]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/targets.sh"
if [ $# -gt 0 ]; then
  host_goroot=$(readlink -f "$1")
else
  host_goroot=$(readlink -f "$(go env GOROOT)")
fi
version=$(env -u GOROOT GOENV=off "$host_goroot/bin/go" env GOVERSION)
arch=${GOARCH:-amd64}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zobal
case $arch in
  amd64) goroot=$cache/go-windows-$version ;;
  *) goroot=$cache/go-windows-$arch-$version ;;
esac
ready() {
  [ -f "$goroot/.complete" ] && [ -f "$goroot/std-cache/.complete" ] &&
    [ "$(cat "$goroot/std-cache/.complete")" = "$target_labels" ]
}
if ready; then
  echo "$goroot"
  exit 0
fi

mkdir -p "$cache"
# One maker at a time for each toolchain: a second caller (a stage, while
# scripts/test makes it in the background) waits, then takes the result.
exec 9>"$goroot.lock"
flock 9
if ready; then
  echo "$goroot"
  exit 0
fi
staging=$(mktemp -d "$cache/.go-windows-XXXXXX")
trap 'rm -rf "$staging"' EXIT

# The standard library for the targets into cache $1, which names them in
# its .complete. -a: also what
# the release installed prebuilt (Debian's Go 1.19 has linux/amd64's),
# which the Windows toolchain lacks.
std_cache() {
  mkdir -p "$staging/std"
  printf 'package main\n\nfunc main() {}\n' >"$staging/std/main.go"
  for target in $target_labels; do
    (cd "$staging/std" && env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$staging/home" \
      GOCACHE="$1" GOENV=off GOTOOLCHAIN=local CGO_ENABLED=0 \
      GOOS="${target%%-*}" GOARCH="${target#*-}" "$host_goroot/bin/go" build -a -o /dev/null main.go)
  done
  printf '%s\n' "$target_labels" >"$1/.complete"
}
# A toolchain made before std-cache was, or for other targets: only that is
# missing.
if [ -f "$goroot/.complete" ]; then
  std_cache "$staging/std-cache"
  rm -rf "$goroot/std-cache"
  mv -T "$staging/std-cache" "$goroot/std-cache"
  echo "$goroot"
  exit 0
fi
new=$staging/goroot
mkdir -p "$new/bin" "$new/pkg/tool/windows_$arch" "$new/pkg"
cp -rL "$host_goroot/src" "$new/src"
cp -rL "$host_goroot/pkg/include" "$new/pkg/include"
cp -L "$host_goroot/VERSION" "$new/VERSION"
# From Go 1.21 on, go.env holds the release's default settings.
[ ! -e "$host_goroot/go.env" ] || cp -L "$host_goroot/go.env" "$new/go.env"

# One build of all four, in a clean environment (the caller's GO* settings
# must not shape it): one build graph keeps both cores busy where four
# builds in a row would wait on each link.
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$staging/home" \
  GOCACHE="$staging/cache" GOENV=off GOFLAGS=-trimpath GOTOOLCHAIN=local \
  GOOS=windows GOARCH="$arch" CGO_ENABLED=0 \
  "$host_goroot/bin/go" build -o "$staging/out/" cmd/go cmd/compile cmd/link cmd/asm
mv "$staging/out/go.exe" "$new/bin/go.exe"
for tool in compile link asm; do
  mv "$staging/out/$tool.exe" "$new/pkg/tool/windows_$arch/$tool.exe"
done
std_cache "$new/std-cache"
touch "$new/.complete"
# Another run without the lock (an older checkout) may have finished first;
# either result is as good.
mv -T "$new" "$goroot" 2>/dev/null || [ -f "$goroot/.complete" ]
echo "$goroot"
