#!/bin/sh
# zobal.exe under wine against a real Windows Go toolchain: the six lines
# with Windows paths in a folder named with a space and a non-ASCII letter,
# four outputs of the right kinds, the stored settings left at linux/amd64,
# and a go.exe in the current folder and a go.bat earlier on PATH never run.
# Everything lives in a scratch folder with its own fresh wine prefix; the
# toolchain is cached (see windows_go_toolchain.sh).
set -eu
zobal=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

for tool in wine wineserver go; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then echo "FAIL: $tool is not installed"; exit 1; fi
    echo "SKIP: $tool is not installed"; exit 77
  fi
done

goroot=$(sh "$here/windows_go_toolchain.sh")

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all LANG=C.UTF-8
unset WINEPATH DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
# Wine's background services keep the standard streams of the first wine
# process; start them with none, so no captured output waits on them.
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1

# The Windows form of an absolute Linux path, through drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

fail() { echo "FAIL: $*"; echo "--- console:"; cat "$work/console" 2>/dev/null || true; exit 1; }

app="$work/Zoë app"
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
  GOENV=off GOOS=windows GOARCH=amd64 CGO_ENABLED=0 \
  "$(command -v go)" build -o "$app/go.exe" decoy.go)
printf '@echo off\r\necho ran > "%s"\r\nexit /b 3\r\n' \
  "$(windows_path "$work/bat/go.bat.ran")" >"$work/bat/go.bat"

# Linux settings leak into wine: no GO* or CGO_* variable may reach go.exe
# (a GOROOT of /usr/lib/go breaks it). Lower-case names are planted on
# purpose: Windows reads goos as GOOS, so zobal must replace them too.
in_wine() {
  # shellcheck disable=SC2046
  env $(env | sed -n 's/^\(C\{0,1\}GO[A-Za-z0-9_]*\)=.*/-u \1/p') \
    WINEPATH="$(windows_path "$work/bat");$(windows_path "$goroot/bin")" \
    "$@"
}

src_win=$(windows_path "$app/hello.go")
out_win=$(windows_path "$app/hello")
cd "$app"
status=0
in_wine goos=js goarch=wasm wine "$zobal" -p "$src_win" \
  </dev/null >"$work/console" 2>"$work/errors" || status=$?

{
  printf 'Dir: %s\\\n' "$(windows_path "$app")"
  printf 'File: hello.go\n'
  printf '1) Compiling windows-386 - (windows compiler)... Built %s-windows-386.exe\n' "$out_win"
  printf '2) Compiling windows-amd64 - (windows compiler)... Built %s-windows-amd64.exe\n' "$out_win"
  printf '3) Compiling linux-386 - (windows compiler)... Built %s-linux-386\n' "$out_win"
  printf '4) Compiling linux-amd64 - (windows compiler)... Built %s-linux-amd64\n' "$out_win"
} >"$work/expected"
[ "$status" -eq 0 ] || fail "exit status $status"
cmp -s "$work/expected" "$work/console" || { diff "$work/expected" "$work/console"; fail "console differs"; }
[ ! -s "$work/errors" ] || { cat "$work/errors"; fail "standard error not empty"; }
[ ! -e "$app/go.exe.ran" ] || fail "the go.exe in the current folder ran"
[ ! -e "$work/bat/go.bat.ran" ] || fail "the go.bat on PATH ran"

. "$here/output_kinds.sh"
check_output_kinds "$app/hello"

# go env -w keeps its settings in %APPDATA%\go\env inside the prefix.
set -- "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/go/env
[ -f "$1" ] || fail "no stored Go settings in the prefix"
grep -qx 'GOOS=linux' "$1" && grep -qx 'GOARCH=amd64' "$1" ||
  fail "stored settings are: $(tr '\n' ' ' <"$1")"
cd "$work"
stored=$(in_wine wine "$goroot/bin/go.exe" env GOOS GOARCH </dev/null 2>&1 | tr -d '\r' | tr '\n' ' ')
[ "$stored" = "linux amd64 " ] || fail "go env says '$stored'"
echo "PASS: six lines with Windows paths, four outputs of the right kinds," \
  "settings left at linux/amd64, decoys never run"
