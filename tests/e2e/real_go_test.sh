#!/bin/sh
# zobal against the real Go toolchain: its lines, an output of the right
# kind for each target, and the stored settings left at the last target's
# (targets.sh gives the targets and their kinds); then a package that is not
# main, whose archives are failures and are removed, not left under the
# programs' names (not_main.sh), with a closing line naming them all. The
# Go settings live in a scratch folder, never the developer's own; hostile
# settings are planted there and in the environment to show they cannot
# change a target.
# Usage: real_go_test.sh ZOBAL [RELEASE]: the go on PATH, or Go RELEASE
# (fetched by go_release.sh).
set -eu
zobal=$(realpath "$1")
release=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/go_scratch.sh"
. "$here/output_kinds.sh"
mkdir -p "$work/my app"
cat >"$work/my app/hello.go" <<'GO'
package main

func main() { println("hello") }
GO
printf 'GOOS=js\nGOARCH=wasm\n' >"$GOENV"

src="$work/my app/hello.go"
out="$work/my app/hello"
cd "$work"
status=0
GOOS=js GOARCH=wasm "$zobal" -p "$src" >"$work/console" 2>"$work/errors" || status=$?

fail() { echo "FAIL: $*"; echo "--- console:"; cat "$work/console"; exit 1; }

{
  printf 'Dir: %s/\nFile: hello.go\n' "$work/my app"
  built_lines "$out"
} >"$work/expected"
[ "$status" -eq 0 ] || fail "exit status $status"
cmp -s "$work/expected" "$work/console" || { diff "$work/expected" "$work/console"; fail "console differs"; }
[ ! -s "$work/errors" ] || fail "standard error not empty"

check_output_kinds "$out"

stored=$(env -u GOOS -u GOARCH go env GOOS GOARCH | tr '\n' ' ')
[ "$stored" = "$last_os $last_arch " ] || fail "stored settings are '$stored'"

. "$here/not_main.sh"
cd "$work/mod"
status=0
"$zobal" -p ./lib >"$work/console" 2>"$work/errors" || status=$?
[ "$status" -eq 1 ] || fail "a package that is not main: exit status $status"
not_main_console ./ lib >"$work/expected"
cmp -s "$work/expected" "$work/console" || { diff "$work/expected" "$work/console"; fail "console differs"; }
# The closing line names every target.
printf 'zobal: %s of %s targets failed: %s\n' "$target_count" "$target_count" \
  "$(printf '%s\n' "$target_labels" | paste -sd , - | sed 's/,/, /g')" >"$work/expected"
cmp -s "$work/expected" "$work/errors" || { diff "$work/expected" "$work/errors"; fail "the closing line differs"; }
left=$(ls "$work/mod" | tr '\n' ' ')
[ "$left" = "go.mod lib " ] || fail "beside the package: $left"
echo "PASS: $built_with: $target_count outputs of the right kinds, settings left at" \
  "$last_os/$last_arch; a package that is not main refused for each, nothing left"
