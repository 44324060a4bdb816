#!/bin/sh
# The x64 installer under wine, in one fresh prefix: msiexec installs it
# (zobal.exe in Program Files\zobal, the folder once on the machine's PATH,
# one Add/Remove Programs entry), a new console finds zobal through PATH
# alone and builds every target with a Windows Go, msiexec /x takes all
# three away again, and the new version installed over an older one leaves
# one entry and the folder once on PATH, in its place. The x86 package,
# given, is installed and removed the same way (its program is not run:
# that needs wine32), replaces the x64 one of its version, and a newer one
# of it stops the older x64 package. wine reg is told /reg:64, as it
# reads the 32-bit view otherwise, and `wine cmd /c` ends with 0 even when
# it finds no program, so the checks read output and registry.
# Usage: msi_wine_test.sh NEW_MSI VERSION OLD_MSI OLD_VERSION [X86_MSI]
set -eu
new_msi=$(realpath "$1")
version=$2
old_msi=$(realpath "$3")
old_version=$4
x86_msi=${5:+$(realpath "$5")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/unavailable.sh"
# Always the x86 wine on PATH: the packages are for x64 and x86.
unset ZOBAL_WINE ZOBAL_WINESERVER
. "$here/wine.sh"
. "$here/output_kinds.sh"
for tool in wine wineserver go; do
  command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
done
goroot=$(sh "$here/windows_go_toolchain.sh")

work=$(mktemp -d)
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fresh_prefix "$work/prefix"
std_cache_copy "$goroot" "$work/gocache"
. "$here/windows_path.sh"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
program="$WINEPREFIX/drive_c/Program Files/zobal/zobal.exe"
folder='C:\Program Files\zobal'
view=64
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# msiexec ACTION MSI, ending with STATUS (default 0; Windows' status, which
# wine passes on modulo 256); its log goes to $work/msi.log.
msiexec() { # ACTION MSI [STATUS]
  status=0
  wine msiexec "$1" "$(windows_path "$2")" /qn /l "$(windows_path "$work/msi.log")" </dev/null \
    >"$work/msiexec" 2>&1 || status=$?
  [ "$status" -eq $((${3:-0} % 256)) ] ||
    fail "msiexec $1 $(basename "$2") ended with $status, not ${3:-0}: $(cat "$work/msiexec")"
}
# wine reg query, once more when wine itself fails it (under load wine 8
# now and then cannot start a process: see docs/contributing/testing.md).
reg_query() {
  for try in 1 2 3; do
    wine reg query "$@" </dev/null >"$work/reg" 2>/dev/null && { tr -d '\r' <"$work/reg"; return; }
  done
  fail "wine reg query $* fails"
}
# The machine's PATH as the registry holds it, one element a line.
path_elements() {
  reg_query "$environment" /v PATH /reg:64 | sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n'
}
# "DisplayName DisplayVersion" of each Add/Remove Programs entry named zobal,
# in the registry view of the package's architecture.
entries() {
  reg_query "$uninstall" /s "/reg:$view" | awk '
    /^HKEY/ { if (name == "zobal") print name, shown; name = ""; shown = "" }
    $1 == "DisplayName" { name = $3 }
    $1 == "DisplayVersion" { shown = $3 }
    END { if (name == "zobal") print name, shown }'
}
installed() { # VERSION
  [ -f "$program" ] || fail "$1: no zobal.exe in Program Files\\zobal"
  [ "$(entries)" = "zobal $1" ] || fail "$1: Add/Remove Programs holds '$(entries)'"
  [ "$(path_elements | grep -cxF "$folder")" -eq 1 ] ||
    fail "$1: PATH does not hold the folder once: $(path_elements | tr '\n' ';')"
}
removed() {
  [ ! -e "$program" ] || fail "zobal.exe is still installed"
  [ -z "$(entries)" ] || fail "Add/Remove Programs still holds '$(entries)'"
  ! path_elements | grep -qixF "$folder" || fail "PATH still holds the folder"
}
# A new console started in FOLDER runs the batch file there; Go's folder
# comes through WINEPATH, zobal's only through the PATH the installer set.
console() { # FOLDER COMMAND
  printf '@echo off\r\n%s\r\n' "$2" >"$1/run.bat"
  # shellcheck disable=SC2046
  (cd "$1" && env $(env | sed -n 's/^\(C\{0,1\}GO[A-Za-z0-9_]*\)=.*/-u \1/p') \
    WINEPATH="$(windows_path "$goroot/bin")" GOCACHE="$(windows_path "$work/gocache")" \
    GOPATH="$(windows_path "$work/gopath")" wine cmd /c run.bat </dev/null 2>"$work/errors" |
    tr -d '\r')
}

before=$(path_elements)
app=$work/app
mkdir -p "$app"
cat >"$app/hello.go" <<'GO'
package main

func main() { println("hello") }
GO

# --- Install, use, remove.
msiexec /i "$new_msi"
installed "$version"
console "$app" 'zobal -p hello.go' >"$work/console"
{
  printf 'Dir: \nFile: hello.go\n'
  built_lines hello
} >"$work/expected"
if cmp -s "$work/expected" "$work/console"; then
  check_output_kinds "$app/hello"
else
  fail "a new console's zobal -p hello.go: $(diff "$work/expected" "$work/console"; cat "$work/errors")"
fi
msiexec /x "$new_msi"
removed
after=$(path_elements | sed '/^$/d')
[ "$after" = "$(printf '%s\n' "$before" | sed '/^$/d')" ] || fail "PATH after removal: $(printf '%s\n' "$after" | tr '\n' ';')"
console "$app" 'zobal -h' >"$work/console"
! grep -q '^usage: zobal' "$work/console" || fail "zobal still runs after removal"

# --- An older version, then this one over it: one entry, PATH once, and
# the element where it was, before one added after it.
msiexec /i "$old_msi"
installed "$old_version"
path=$(path_elements | sed '/^$/d' | tr '\n' ';')
wine reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "${path}C:\\later" /f /reg:64 \
  </dev/null >/dev/null 2>&1 || fail "wine reg add PATH"
msiexec /i "$new_msi"
installed "$version"
[ "$(path_elements | sed '/^$/d' | tr '\n' ';')" = "${path}C:\\later;" ] ||
  fail "PATH after the upgrade: $(path_elements | tr '\n' ';')"
msiexec /x "$new_msi"
removed

# --- The x86 package: Program Files (x86), the 32-bit registry view.
if [ -n "$x86_msi" ]; then
  program="$WINEPREFIX/drive_c/Program Files (x86)/zobal/zobal.exe"
  folder='C:\Program Files (x86)\zobal'
  view=32
  msiexec /i "$x86_msi"
  installed "$version"
  msiexec /x "$x86_msi"
  removed

  # Over the x64 package of its version it takes that one's place; an
  # older x64 package then stops, with the x86 one left as it was.
  x64_program="$WINEPREFIX/drive_c/Program Files/zobal/zobal.exe"
  msiexec /i "$new_msi"
  msiexec /i "$x86_msi"
  installed "$version"
  [ ! -e "$x64_program" ] || fail "the x86 package leaves the x64 one's zobal.exe"
  ! path_elements | grep -qixF 'C:\Program Files\zobal' || fail "the x86 package leaves the x64 one's PATH element"
  view=64
  [ -z "$(entries)" ] || fail "the x86 package leaves the x64 entry '$(entries)'"
  view=32
  msiexec /i "$old_msi" 1603
  # Stopped by its launch condition on the newer x86 package it found
  # (wine's log leaves the condition's message out; check-channels reads it).
  tr -d '\0\r' <"$work/msi.log" >"$work/msi.txt"
  grep -q '^Property(S): ZOBALX86NEWER = {' "$work/msi.txt" &&
    grep -q 'LaunchConditions\. Return value 0\.$' "$work/msi.txt" ||
    fail "the older x64 package is not stopped by its launch condition: $(grep -E 'ZOBALX86|Return value' "$work/msi.txt")"
  [ ! -e "$x64_program" ] || fail "an older x64 package installs over a newer x86 one"
  installed "$version"
  msiexec /x "$x86_msi"
  removed
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS: $(basename "$new_msi") under $(wine --version): installed, on PATH once, builds the" \
  "$target_count targets from a new console, upgrades $old_version in place, removed with its PATH entry and key${x86_msi:+; the x86 package installed and removed, replacing the x64 one and refusing an older x64 one}"
