#!/bin/sh
# zobal.exe under wine against a real Windows Go toolchain: its lines with
# Windows paths in a folder named with a space and a non-ASCII letter, an
# output of the right kind for each target (targets.sh), the stored settings
# left at the last target's, and a go.exe in the current folder and a go.bat
# earlier on PATH never run; then a package that is not main, whose archives
# are failures and are removed (not_main.sh); then targets the user chooses
# (chosen_targets.sh): the arm64 and riscv64 outputs' kinds, an unknown pair
# beside an older output, and a folder named mixed.go.
# Everything lives in a scratch folder with its own fresh wine prefix; the
# toolchain is cached (see windows_go_toolchain.sh).
# Usage: wine_go_test.sh [--long-path] ZOBAL_EXE PRNG_DLL [RELEASE]
#   --long-path  the program's folder lies more than 300 characters deep
#   PRNG_DLL     the stand-in bcryptprimitives.dll, for a wine that has none
#   RELEASE      Go release (fetched by go_release.sh); default the go on PATH
set -eu
long_path=false
[ "$1" != --long-path ] || { long_path=true; shift; }
zobal=$(realpath "$1")
prng_dll=$(realpath "$2")
release=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/unavailable.sh"
. "$here/wine.sh"
. "$here/output_kinds.sh"
for tool in "$wine" "$wineserver" go; do
  command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
done

# The toolchain and the decoys are programs for zobal.exe's own Windows.
goarch=$(windows_goarch "$zobal")
if [ -n "$release" ]; then
  linux_goroot=$(sh "$here/go_release.sh" "$release") || unavailable "Go $release cannot be had"
  goroot=$(GOARCH=$goarch sh "$here/windows_go_toolchain.sh" "$linux_goroot")
else
  goroot=$(GOARCH=$goarch sh "$here/windows_go_toolchain.sh")
fi

work=$(mktemp -d)
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fresh_prefix "$work/prefix"
# Go loads bcryptprimitives.dll from system32 (from 1.22 on). Wine 10 has
# its own; wine 8 has none, and gets the stand-in, in this prefix only.
system_prng=$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll
[ -e "$system_prng" ] || cp "$prng_dll" "$system_prng"

. "$here/windows_path.sh"

fail() { echo "FAIL: $*"; echo "--- console:"; cat "$work/console" 2>/dev/null || true; exit 1; }

# zobal runs in the program's folder, or, when that is too deep to be a
# current folder (Windows caps those at 260 characters), in the scratch one.
app="$work/Zoë app"
current=$app
if [ "$long_path" = true ]; then
  # Three folders of 100 characters (each well within a name's limit).
  segment=$(printf '%0100d' 0 | tr 0 d)
  app="$work/$segment/$segment/$segment/Zoë app"
  current=$work
fi
mkdir -p "$app" "$work/bat"
cat >"$app/hello.go" <<'GO'
package main

func main() { println("hello") }
GO

# Decoys that leave a mark if they ever run: a go.exe in the current folder
# (a bare CreateProcessW looks there first) and a go.bat earlier on PATH.
cat >"$work/decoy.go" <<'GO'
package main

import "os"

func main() {
	if self, err := os.Executable(); err == nil {
		os.WriteFile(self+".ran", nil, 0o644)
	}
	os.Exit(3)
}
GO
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" GOCACHE="$work/host-cache" \
  GOENV=off GOOS=windows GOARCH="$goarch" CGO_ENABLED=0 \
  "$(command -v go)" build -o "$current/go.exe" decoy.go)
printf '@echo off\r\necho ran > "%s"\r\nexit /b 3\r\n' \
  "$(windows_path "$work/bat/go.bat.ran")" >"$work/bat/go.bat"

# Linux settings leak into wine: no GO* or CGO_* variable may reach go.exe
# (a GOROOT of /usr/lib/go breaks it) but the build cache, this test's own,
# which starts with the standard library built. Lower-case names are
# planted on purpose: Windows reads goos as GOOS, so zobal must replace them
# too.
std_cache_copy "$goroot" "$work/gocache"
in_wine() {
  # shellcheck disable=SC2046
  env $(env | sed -n 's/^\(C\{0,1\}GO[A-Za-z0-9_]*\)=.*/-u \1/p') \
    WINEPATH="$(windows_path "$work/bat");$(windows_path "$goroot/bin")" \
    GOCACHE="$(windows_path "$work/gocache")" "$@"
}

src_win=$(windows_path "$app/hello.go")
[ "$long_path" = false ] || [ "${#src_win}" -gt 300 ] || fail "the path is only ${#src_win} characters"
out_win=$(windows_path "$app/hello")
cd "$current"
status=0
in_wine goos=js goarch=wasm "$wine" "$zobal" -p "$src_win" \
  </dev/null >"$work/console" 2>"$work/errors" || status=$?

{
  printf 'Dir: %s\\\n' "$(windows_path "$app")"
  printf 'File: hello.go\n'
  built_lines "$out_win"
} >"$work/expected"
[ "$status" -eq 0 ] || fail "exit status $status"
cmp -s "$work/expected" "$work/console" || { diff "$work/expected" "$work/console"; fail "console differs"; }
# zobal writes nothing there; wine itself may (drop_wine_lines).
drop_wine_lines "$work/errors"
[ ! -s "$work/errors" ] || { cat "$work/errors"; fail "standard error not empty"; }
[ ! -e "$current/go.exe.ran" ] || fail "the go.exe in the current folder ran"
[ ! -e "$work/bat/go.bat.ran" ] || fail "the go.bat on PATH ran"

check_output_kinds "$app/hello"

# go env -w keeps its settings in %APPDATA%\go\env inside the prefix.
set -- "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/go/env
[ -f "$1" ] || fail "no stored Go settings in the prefix"
grep -qx "GOOS=$last_os" "$1" && grep -qx "GOARCH=$last_arch" "$1" ||
  fail "stored settings are: $(tr '\n' ' ' <"$1")"
cd "$work"
# Standard error apart: under qemu a go.exe may end on a fault of its own
# after printing (as above); the values are what counts.
go_env() {
  in_wine "$wine" "$goroot/bin/go.exe" env "$@" </dev/null 2>"$work/env-errors" | tr -d '\r' || true
  if grep -q '^qemu: uncaught target signal' "$work/env-errors"; then
    echo "note: qemu reported: $(tr '\n' ' ' <"$work/env-errors")"
  fi >&2
}
stored=$(go_env GOOS GOARCH | tr '\n' ' ')
[ "$stored" = "$last_os $last_arch " ] || fail "go env says '$stored'"
built_with=$(go_env GOVERSION)

. "$here/not_main.sh"
cd "$work/mod"
status=0
in_wine "$wine" "$zobal" -p ./lib </dev/null >"$work/console" 2>"$work/errors" || status=$?
[ "$status" -eq 1 ] || fail "a package that is not main: exit status $status"
not_main_console ./ lib >"$work/expected"
cmp -s "$work/expected" "$work/console" || { diff "$work/expected" "$work/console"; fail "console differs"; }
left=$(ls "$work/mod" | tr '\n' ' ')
[ "$left" = "go.mod lib " ] || fail "beside the package: $left"

# The chosen targets compile Go's standard library for four more targets:
# many more starts of go's own tools, any of which wine 8 now and then
# refuses ("Internal error", docs/contributing/testing.md). The windows-386
# suite drives the same 64-bit go.exe as the windows-amd64 one, which runs
# this part; ZOBAL_WINE_CHOSEN_TARGETS=no leaves it out there.
chosen=${ZOBAL_WINE_CHOSEN_TARGETS:-yes}
if [ "$chosen" = yes ]; then
. "$here/chosen_targets.sh"
cd "$work/greeter"
# same WHAT [errors]: standard output (or error) is what stdin gives.
same() {
  cat >"$work/expected"
  cmp -s "$work/expected" "$work/${2:-console}" ||
    { diff "$work/expected" "$work/${2:-console}" || true; fail "$1 differs"; }
}
# run TARGETS PATH [VAR=VALUE...]: zobal.exe -p PATH for the targets, with
# the variables given, its status in $status; wine's own lines dropped from
# standard error.
run() {
  targets=$1 path=$2
  shift 2
  status=0
  in_wine ZOBAL_TARGETS="$targets" "$@" "$wine" "$zobal" -p "$path" \
    </dev/null >"$work/console" 2>"$work/errors" || status=$?
  drop_wine_lines "$work/errors"
}
run "$shipped_targets" ./cmd/greet
[ "$status" -eq 0 ] || fail "chosen targets: exit status $status"
shipped_console | same "the console of the chosen targets"
[ ! -s "$work/errors" ] || { cat "$work/errors"; fail "chosen targets: standard error not empty"; }
check_shipped_kinds
printf 'older\n' >cmd/greet-plan9-arm64
run "$unknown_targets" ./cmd/greet
[ "$status" -eq 1 ] || fail "an unknown pair: exit status $status"
unknown_console | same "the console of an unknown pair"
unknown_errors | same "the closing line of an unknown pair" errors
[ "$(cat cmd/greet-plan9-arm64)" = older ] || fail "the older output changed"
# No c-archives here: go's linker runs ar for them, which Windows lacks.
rm -f cmd/greet-*
run "$mixed_targets" ./mixed.go
[ "$status" -eq 1 ] || fail "a folder named mixed.go: exit status $status"
mixed_console | same "the console of a folder named mixed.go"
mixed_errors | same "the closing line of a folder named mixed.go" errors
check_mixed_left
cd "$work"
fi
where=
[ "$long_path" = false ] || where=" from a path of ${#src_win} characters"
echo "PASS: $built_with under $("$wine" --version): $((target_count + 2)) lines with Windows paths$where," \
  "$target_count outputs of the right kinds, settings left at $last_os/$last_arch, decoys never run;" \
  "a package that is not main refused for each, nothing left; chosen targets" \
  "$([ "$chosen" = yes ] && echo "of the right kinds, an unknown pair and a folder named mixed.go failed" ||
    echo "not run (ZOBAL_WINE_CHOSEN_TARGETS=$chosen)")"
