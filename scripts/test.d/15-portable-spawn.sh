#!/bin/sh
# The fallback spawn path that macOS takes (posix_spawn, pipe and pselect in
# place of vfork, pipe2 and ppoll), forced on this system with
# ZOBAL_PORTABLE_SPAWN=ON: the whole suite runs on it, and the dynamically
# linked build (made for valgrind) must import none of the primitives it
# replaces.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/install-packages" g++ cmake make libgtest-dev golang-go valgrind binutils
build=$root/build-portable
jobs=$(nproc)

# The further Go releases were tried in the plain build; here Debian's is enough.
cmake -S "$root" -B "$build" -DZOBAL_PORTABLE_SPAWN=ON \
  -DZOBAL_WARNINGS_AS_ERRORS=ON -DZOBAL_GO_RELEASES= >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

imports=$(nm -D --undefined-only "$build/tests/zobal_dynamic" |
  awk '{ sub("@.*", "", $NF); print $NF }')
status=0
for name in vfork pipe2 ppoll; do
  if echo "$imports" | grep -qx "$name"; then
    echo "FAIL: the portable build imports $name"
    status=1
  fi
done
for name in posix_spawn pipe pselect; do
  if ! echo "$imports" | grep -qx "$name"; then
    echo "FAIL: the portable build does not import $name"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "portable spawn: posix_spawn, pipe and pselect; no vfork, pipe2 or ppoll"
exit "$status"
