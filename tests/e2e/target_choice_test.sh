#!/bin/sh
# zobal against the real Go toolchain with the targets a user chooses
# (ZOBAL_TARGETS), on a program of several packages (chosen_targets.sh):
# each output of the kind `file` names for its target; a pair go does not
# know fails with go's own words while the run goes on, and an older output
# at its name stays and is named; a c-archive asked for through GOFLAGS (in
# the environment or stored) is built and kept; and a package folder named
# like a Go file that is main on Windows only fails its other targets. The
# Go settings live in a scratch folder, never the developer's own.
# Usage: target_choice_test.sh ZOBAL [RELEASE]: the go on PATH, or Go
# RELEASE (fetched by go_release.sh).
set -eu
zobal=$(realpath "$1")
release=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/go_scratch.sh"
. "$here/output_kinds.sh"
command -v file >/dev/null 2>&1 || unavailable "file is not installed"
fail() { echo "FAIL: $*"; echo "--- console:"; cat "$work/console"; echo "--- errors:"; cat "$work/errors"; exit 1; }
# same WHAT: standard output (or, with 2, standard error) is what stdin gives.
same() {
  cat >"$work/expected"
  cmp -s "$work/expected" "$work/${2:-console}" ||
    { diff "$work/expected" "$work/${2:-console}" || true; fail "$1 differs"; }
}
stored_pair() { env -u GOOS -u GOARCH go env GOOS GOARCH | tr '\n' ' '; }
# run TARGETS PATH [VAR=VALUE...]: zobal -p PATH for the targets, with the
# variables given, its status in $status.
run() {
  targets=$1 path=$2
  shift 2
  status=0
  env ZOBAL_TARGETS="$targets" "$@" "$zobal" -p "$path" >"$work/console" 2>"$work/errors" || status=$?
}

. "$here/chosen_targets.sh"
cd "$work/greeter"

run "$shipped_targets" ./cmd/greet
[ "$status" -eq 0 ] || fail "chosen targets: exit status $status"
shipped_console | same "the console of the chosen targets"
[ ! -s "$work/errors" ] || fail "chosen targets: standard error not empty"
check_shipped_kinds
[ "$(stored_pair)" = "linux riscv64 " ] || fail "stored settings are '$(stored_pair)'"

printf 'older\n' >cmd/greet-plan9-arm64
run "$unknown_targets" ./cmd/greet
[ "$status" -eq 1 ] || fail "an unknown pair: exit status $status"
unknown_console | same "the console of an unknown pair"
unknown_errors | same "the closing line of an unknown pair" errors
[ "$(cat cmd/greet-plan9-arm64)" = older ] || fail "the older output changed"
# go env -w refused the pair, so the pair before it stays stored.
[ "$(stored_pair)" = "linux arm64 " ] || fail "stored settings are '$(stored_pair)'"
rm -f cmd/greet-*

run "$archive_targets" ./cmd/greet GOFLAGS=-buildmode=c-archive
[ "$status" -eq 0 ] || fail "c-archives from the environment: exit status $status"
archive_console | same "the console of c-archives from the environment"
check_archive_kinds
rm -f cmd/greet-*
go env -w GOFLAGS=-buildmode=c-archive
run "$archive_targets" ./cmd/greet
go env -u GOFLAGS
[ "$status" -eq 0 ] || fail "stored c-archives: exit status $status"
archive_console | same "the console of stored c-archives"
check_archive_kinds
rm -f cmd/greet-*

run "$mixed_targets" ./mixed.go
[ "$status" -eq 1 ] || fail "a folder named mixed.go: exit status $status"
mixed_console | same "the console of a folder named mixed.go"
mixed_errors | same "the closing line of a folder named mixed.go" errors
check_mixed_left

echo "PASS: $built_with: linux-arm64, darwin-arm64, windows-arm64 and linux-riscv64" \
  "of the right kinds; an unknown pair fails, its older output named and kept;" \
  "c-archives built and kept; a folder named mixed.go fails its library targets"
