#!/bin/sh
# The hosts built with Zig (scripts/install-zig): windows-arm64, macos-arm64,
# macos-amd64 and freebsd-amd64 (and freebsd-arm64 when named) are compiled
# and linked with warnings as errors and inspected, as they cannot run here; linux-amd64
# against musl is built with its tests and runs the whole suite. windows-arm64
# is built with its tests too, which stage 28 runs under wine for arm64, so
# that Zig's runtimes for it are built once a run. Each POSIX
# build shows the primitives its feature checks took, and the stage fails if
# one took vfork from headers that deprecate it, if a macOS or FreeBSD
# program imports other primitives than those, or if the Windows program
# lacks its manifest or version information.
# Set ZOBAL_ZIG_HOSTS to a subset to build fewer; freebsd-arm64, which the
# release does not ship, is left out by default, as its first build makes
# Zig's C++ runtime for one more target.
# With --runtimes it makes only Zig's runtimes for those hosts, all at once:
# each by linking an empty program as the builds link theirs (Release,
# stripped, static where the target allows it), so that their cache keys
# are the same. scripts/test runs that in the background at the lowest
# priority, on what earlier stages leave idle of the cores, as process
# group ZOBAL_ZIG_RUNTIMES, which this stage ends before its own builds
# (and --stop-runtimes alone, for a run that ends sooner).
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
hosts=${ZOBAL_ZIG_HOSTS:-windows-arm64 macos-arm64 macos-amd64 freebsd-amd64 linux-amd64-musl}
# The Zig target of host $1, from its toolchain file.
zig_target() {
  sed -n 's/^set(ZOBAL_ZIG_TARGET \(.*\))$/\1/p' "$root/cmake/zig-$1.cmake"
}
# Ends process group ZOBAL_ZIG_RUNTIMES if it is still that making of the
# runtimes (its leader's command line says so: the number alone may since
# name another process), and waits up to 10 s for it to go.
stop_runtimes() {
  group=${ZOBAL_ZIG_RUNTIMES:-}
  [ -n "$group" ] || return 0
  { tr '\0' ' ' <"/proc/$group/cmdline"; } 2>/dev/null | grep -q -- '27-zig-hosts.sh --runtimes' ||
    return 0
  kill -TERM "-$group" 2>/dev/null || return 0
  tries=0
  while kill -0 "-$group" 2>/dev/null && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  echo "Zig's runtimes in the background: stopped"
}
if [ "${1:-}" = --stop-runtimes ]; then
  stop_runtimes
  exit 0
fi
if [ "${1:-}" = --runtimes ]; then
  sh "$root/scripts/install-zig" >/dev/null
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  trap 'exit 1' HUP INT TERM
  printf 'int main() { return 0; }\n' >"$work/main.cpp"
  for host in $hosts; do
    target=$(zig_target "$host")
    (
      set -- "$root/cmake/zig/c++" --target="$target" -O3 -DNDEBUG -s -o "$work/$host" "$work/main.cpp"
      "$@" -static 2>/dev/null || "$@"
    ) &
  done
  wait
  exit 0
fi
"$root/scripts/install-packages" cmake make googletest golang-go llvm
sh "$root/scripts/install-zig" >/dev/null
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Builds host $1 into build-$1-ci, its log in $logs/$1.log and its time in
# seconds in $logs/$1.time. Only the musl and windows-arm64 builds have their
# tests: the others' programs cannot run here. Their end-to-end tests take
# Debian's Go only, as the first stage tried the further releases.
# The builds without tests are much the shorter; they run at a lower
# priority, on what the two with tests leave of the cores, so that the
# longest build is not the last one left and the stage ends sooner.
build() {
  start=$(date +%s)
  tests=OFF wine= wineserver= niceness=10
  case $1 in
    linux-amd64-musl) tests=ON niceness=0 ;;
    windows-arm64)
      tests=ON niceness=0
      wine=$root/scripts/wine-arm64 wineserver=$root/scripts/wineserver-arm64
      ;;
  esac
  {
    nice -n "$niceness" cmake -S "$root" -B "$root/build-$1-ci" --toolchain "$root/cmake/zig-$1.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DZOBAL_WARNINGS_AS_ERRORS=ON -DZOBAL_BUILD_TESTS=$tests \
      -DZOBAL_GO_RELEASES= -DZOBAL_WINE_GO_RELEASES= \
      -DZOBAL_WINE="$wine" -DZOBAL_WINESERVER="$wineserver" &&
      nice -n "$niceness" cmake --build "$root/build-$1-ci" -j "$jobs"
  } >"$logs/$1.log" 2>&1
  echo $(($(date +%s) - start)) >"$logs/$1.time"
}
# What the background made of the runtimes stays in Zig's cache; what it
# is making now is left to the builds, which would otherwise wait for a
# process at the lowest priority while they take the cores.
stop_runtimes
started=
for host in $hosts; do
  [ -f "$root/cmake/zig-$host.cmake" ] || { echo "FAIL: unknown host $host"; exit 1; }
  build "$host" &
  started="$started $!:$host"
done
for job in $started; do
  host=${job#*:}
  if wait "${job%%:*}"; then
    echo "$host: built in $(cat "$logs/$host.time") s"
  else
    cat "$logs/$host.log"
    fail "$host does not build"
  fi
done
[ "$failures" -eq 0 ] || exit 1

cached() { # BUILD VARIABLE: its value in the build's CMake cache
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
for host in $hosts; do
  build=$root/build-$host-ci
  case $host in
    windows-*)
      resources=$(llvm-readobj --coff-resources "$build/zobal.exe")
      lacking=
      for type in 'MANIFEST (ID 24)' 'VERSIONINFO (ID 16)'; do
        printf '%s\n' "$resources" | grep -qF "Type: $type" || lacking="$lacking ${type%% *}"
      done
      if [ -n "$lacking" ]; then
        fail "$host: zobal.exe lacks resources:$lacking"
      else
        echo "$host: manifest and version information in zobal.exe"
      fi
      continue
      ;;
  esac
  vfork=$(cached "$build" ZOBAL_HAVE_VFORK)
  if [ "$vfork" = 1 ]; then start=vfork; else start=posix_spawn; fi
  [ "$(cached "$build" ZOBAL_HAVE_SPAWN_CLOEXEC_DEFAULT)" != 1 ] ||
    start="$start (POSIX_SPAWN_CLOEXEC_DEFAULT)"
  if [ "$(cached "$build" ZOBAL_HAVE_PIPE2)" = 1 ]; then pipe=pipe2; else pipe=pipe; fi
  if [ "$(cached "$build" ZOBAL_HAVE_PPOLL)" = 1 ]; then wait=ppoll; else wait=pselect; fi
  echo "$host: $start, $pipe, $wait"

  # The headers' own word on vfork, asked apart from the feature check.
  target=$(zig_target "$host")
  printf '#include <unistd.h>\nint f() { return vfork(); }\n' >"$logs/vfork.cpp"
  if [ "$vfork" = 1 ] && ! "$root/cmake/zig/c++" --target="$target" \
    -Werror=deprecated-declarations -c -o "$logs/vfork.o" "$logs/vfork.cpp" >"$logs/vfork.log" 2>&1; then
    cat "$logs/vfork.log"
    fail "$host took vfork, which its headers deprecate"
  fi

  # A dynamically linked program shows what it calls: exactly the chosen
  # primitives of the three pairs (macOS names some with a suffix, such as
  # _pselect$1050).
  imports=$(llvm-nm --undefined-only "$build/zobal" 2>/dev/null |
    awk '{ sub("^_", "", $NF); sub("[$].*", "", $NF); print $NF }')
  [ -n "$imports" ] || continue
  for name in vfork posix_spawn pipe2 pipe ppoll pselect; do
    case " $start $pipe $wait " in
      *" $name "*) want=yes ;;
      *) want=no ;;
    esac
    if printf '%s\n' "$imports" | grep -qx "$name"; then has=yes; else has=no; fi
    [ "$want" = "$has" ] || fail "$host: zobal imports $name: $has, expected $want"
  done
done

case " $hosts " in
  *" linux-amd64-musl "*)
    printf '\n--- linux-amd64-musl suite\n'
    start=$(date +%s)
    if CI=${CI:-} ctest --test-dir "$root/build-linux-amd64-musl-ci" -j "$jobs" \
      --output-on-failure; then
      echo "linux-amd64-musl: suite passed in $(($(date +%s) - start)) s"
    else
      fail "the musl suite"
    fi
    ;;
esac
[ "$failures" -eq 0 ] || { echo "$failures Zig host checks failed"; exit 1; }
echo "Zig hosts: all built and checked"
