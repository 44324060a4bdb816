#!/bin/sh
# zobal against the real Go toolchain: the six lines, four outputs of the
# right kinds, and the stored settings left at linux/amd64; then a package
# that is not main, whose four archives are failures and are removed, not
# left under the programs' names (lib.sh). The Go settings
# live in a scratch folder, never the developer's own; hostile settings are
# planted there and in the environment to show they cannot change a target.
# Usage: real_go_test.sh ZOBAL [RELEASE]: the go on PATH, or Go RELEASE
# (fetched by go_release.sh).
set -eu
zobal=$(realpath "$1")
release=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/go_scratch.sh"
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

cat >"$work/expected" <<EOT
Dir: $work/my app/
File: hello.go
1) Compiling windows-386 - (windows compiler)... Built $out-windows-386.exe
2) Compiling windows-amd64 - (windows compiler)... Built $out-windows-amd64.exe
3) Compiling linux-386 - (windows compiler)... Built $out-linux-386
4) Compiling linux-amd64 - (windows compiler)... Built $out-linux-amd64
EOT
[ "$status" -eq 0 ] || fail "exit status $status"
cmp -s "$work/expected" "$work/console" || { diff "$work/expected" "$work/console"; fail "console differs"; }
[ ! -s "$work/errors" ] || fail "standard error not empty"

. "$here/output_kinds.sh"
check_output_kinds "$out"

stored=$(env -u GOOS -u GOARCH go env GOOS GOARCH | tr '\n' ' ')
[ "$stored" = "linux amd64 " ] || fail "stored settings are '$stored'"

. "$here/not_main.sh"
cd "$work/mod"
status=0
"$zobal" -p ./lib >"$work/console" 2>"$work/errors" || status=$?
[ "$status" -eq 1 ] || fail "a package that is not main: exit status $status"
not_main_console ./ lib >"$work/expected"
cmp -s "$work/expected" "$work/console" || { diff "$work/expected" "$work/console"; fail "console differs"; }
left=$(ls "$work/mod" | tr '\n' ' ')
[ "$left" = "go.mod lib " ] || fail "beside the package: $left"
echo "PASS: $built_with: four outputs of the right kinds, settings left at linux/amd64; a package" \
  "that is not main four times refused, nothing left"
