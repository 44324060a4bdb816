#!/bin/sh
# valgrind memcheck over whole runs of zobal with the stub go: a clean run,
# failing builds with capped output, a missing source, help and a usage
# error. Any memory error, leak or still reachable block fails the test.
# Usage: valgrind_test.sh ZOBAL STUB_GO_DIR
set -eu
zobal=$1
stub_dir=$2
. "$(cd "$(dirname "$0")" && pwd)/unavailable.sh"
valgrind=$(command -v valgrind) || unavailable "valgrind is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'package main\n' >"$work/hello.go"
failed=0

check() {  # NAME EXPECTED_STATUS "VARIABLE=value ..." ARGUMENT...
  name=$1 expected=$2 settings=$3
  shift 3
  status=0
  # shellcheck disable=SC2086
  env $settings "$valgrind" --quiet --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=all --errors-for-leak-kinds=all \
    --log-file="$work/$name.log" "$zobal" "$@" >"$work/$name.out" 2>&1 ||
    status=$?
  if [ "$status" -ne "$expected" ] || [ -s "$work/$name.log" ]; then
    echo "FAIL: $name: status $status, expected $expected"
    cat "$work/$name.log"
    failed=1
  else
    echo "ok: $name"
  fi
}

go="PATH=$stub_dir"
check built 0 "$go" -p "$work/hello.go"
check failed 1 "$go ZOBAL_STUB_OUTPUT=300000 ZOBAL_STUB_EXIT=2" -p "$work/hello.go"
check killed 1 "$go ZOBAL_STUB_SIGNAL=9" -p "$work/hello.go"
check no-go 1 "PATH=/nonexistent" -p "$work/hello.go"
check missing 1 "$go" -p "$work/gone.go"
check help 0 "" --help
check usage-error 1 "" -p a.go extra
exit "$failed"
