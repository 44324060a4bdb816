#!/bin/sh
# The README's build-flags example with the real Go toolchain: GOFLAGS as
# the README gives it for this release strips the outputs (where it says
# -s), stamps main.version and leaves build paths out, in every output. The Go
# settings live in a scratch folder, never the developer's own.
# Usage: go_flags_test.sh ZOBAL [RELEASE]: the go on PATH, or Go RELEASE
# (fetched by go_release.sh).
set -eu
zobal=$(realpath "$1")
release=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
readme=$here/../../README.md

. "$here/go_scratch.sh"
mkdir -p "$work/app"
cat >"$work/app/hello.go" <<'GO'
package main

import "fmt"

var version = "dev"

func main() { fmt.Println(version) }
GO

fail() { echo "FAIL: $*"; [ ! -e "$work/console" ] || { echo "--- console:"; cat "$work/console"; }; exit 1; }

# The README's two command lines: the quoted form first, then Go 1.19's.
examples=$(grep '^    GOFLAGS=.* zobal -p hello.go$' "$readme" | sed 's/^    //; s/ zobal -p hello.go$//')
[ "$(echo "$examples" | wc -l)" -eq 2 ] || fail "the README does not give two GOFLAGS lines"
case $built_with in
  go1.19 | go1.19.* | go1.20 | go1.20.*) example=$(echo "$examples" | sed -n 2p) ;;
  *) example=$(echo "$examples" | sed -n 1p) ;;
esac
eval "export $example"

cd "$work/app"
status=0
"$zobal" -p hello.go >"$work/console" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "$example: exit status $status"
. "$here/output_kinds.sh"
[ "$(grep -c '\.\.\. Built ' "$work/console")" -eq "$target_count" ] ||
  fail "$example: not $target_count Built lines"
cd "$work"

check_output_kinds "$work/app/hello"
[ "$(app/hello-linux-amd64)" = 1.2.3 ] || fail "linux-amd64 prints '$(app/hello-linux-amd64)', not 1.2.3"
# Go records -ldflags in the build information only without -trimpath, so
# the other outputs show the stamp by holding its text.
for label in $target_labels; do
  output=$(target_output app/hello "$label")
  grep -q -a -F 1.2.3 "$output" || fail "$output: no stamped version"
  go version -m "$output" >"$work/info" || fail "$output: no build information"
  grep -q -- '-trimpath=true' "$work/info" || fail "$output: not built with -trimpath"
  ! grep -q -F "$work" "$output" || fail "$output holds the build's path"
  case $example in
    *-s*) ! go tool nm "$output" >/dev/null 2>&1 || fail "$output keeps its symbol table" ;;
  esac
done
echo "PASS: $built_with: GOFLAGS=$GOFLAGS stamps 1.2.3 into all $target_count, paths trimmed"
