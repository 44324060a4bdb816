#!/bin/sh
# zobal against the real Go toolchain with the targets a user chooses
# (ZOBAL_TARGETS), on a program of several packages: each output of the
# kind `file` names for its target; a pair go does not know fails with go's
# own words while the run goes on, and an older output at its name stays
# and is named; a c-archive asked for through GOFLAGS (in the environment
# or stored) is built and kept; and a package folder named like a Go file
# that is main on Windows only fails its Linux targets. The Go settings
# live in a scratch folder, never the developer's own.
# Usage: target_choice_test.sh ZOBAL [RELEASE]: the go on PATH, or Go
# RELEASE (fetched by go_release.sh).
set -eu
zobal=$(realpath "$1")
release=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/go_scratch.sh"
command -v file >/dev/null 2>&1 || unavailable "file is not installed"
fail() { echo "FAIL: $*"; echo "--- console:"; cat "$work/console"; echo "--- errors:"; cat "$work/errors"; exit 1; }
# same EXPECTED ACTUAL WHAT
same() { cmp -s "$1" "$2" || { diff "$1" "$2" || true; fail "$3 differs"; }; }
# kind FILE PATTERN: `file` says FILE is of a kind that PATTERN matches.
kind() {
  said=$(file -b "$1")
  # shellcheck disable=SC2254 # the pattern is one
  case $said in
    $2) ;;
    *) fail "$1 is '$said', not '$2'" ;;
  esac
}

# A program of three packages: main, one of its own, and one with a file
# for Windows and one for the rest.
mkdir -p "$work/greeter/cmd/greet" "$work/greeter/internal/words" "$work/greeter/internal/where"
printf 'module example.com/greeter\n\ngo 1.19\n' >"$work/greeter/go.mod"
cat >"$work/greeter/cmd/greet/main.go" <<'GO'
package main

import (
	"fmt"

	"example.com/greeter/internal/where"
	"example.com/greeter/internal/words"
)

func main() { fmt.Println(words.Hello(), where.System()) }
GO
printf 'package words\n\nfunc Hello() string { return "hello from" }\n' >"$work/greeter/internal/words/words.go"
printf '//go:build windows\n\npackage where\n\nfunc System() string { return "Windows" }\n' \
  >"$work/greeter/internal/where/where_windows.go"
printf '//go:build !windows\n\npackage where\n\nfunc System() string { return "elsewhere" }\n' \
  >"$work/greeter/internal/where/where_other.go"
cd "$work/greeter"

# The targets users ship, written both ways, with every kind of separator.
status=0
ZOBAL_TARGETS=' linux-arm64, darwin-arm64	windows-arm64 ,linux/riscv64' \
  "$zobal" -p ./cmd/greet >"$work/console" 2>"$work/errors" || status=$?
cat >"$work/expected" <<'EOT'
Dir: ./cmd/
File: greet
1) Compiling linux-arm64 - (windows compiler)... Built ./cmd/greet-linux-arm64
2) Compiling darwin-arm64 - (windows compiler)... Built ./cmd/greet-darwin-arm64
3) Compiling windows-arm64 - (windows compiler)... Built ./cmd/greet-windows-arm64.exe
4) Compiling linux-riscv64 - (windows compiler)... Built ./cmd/greet-linux-riscv64
EOT
[ "$status" -eq 0 ] || fail "chosen targets: exit status $status"
same "$work/expected" "$work/console" "the console of the chosen targets"
[ ! -s "$work/errors" ] || fail "chosen targets: standard error not empty"
kind cmd/greet-linux-arm64 'ELF 64-bit LSB executable, ARM aarch64, *'
kind cmd/greet-darwin-arm64 'Mach-O 64-bit arm64 executable*'
kind cmd/greet-windows-arm64.exe 'PE32+ executable (console) Aarch64*'
kind cmd/greet-linux-riscv64 'ELF 64-bit LSB executable, UCB RISC-V, *'
stored=$(env -u GOOS -u GOARCH go env GOOS GOARCH | tr '\n' ' ')
[ "$stored" = "linux riscv64 " ] || fail "stored settings are '$stored'"

# A pair go does not know, whose name an older file holds: go's words, the
# older file named and left as it was, the next target built, and a
# closing line on standard error.
printf 'older\n' >cmd/greet-plan9-arm64
status=0
ZOBAL_TARGETS='plan9/arm64,linux-arm64' \
  "$zobal" -p ./cmd/greet >"$work/console" 2>"$work/errors" || status=$?
cat >"$work/expected" <<'EOT'
Dir: ./cmd/
File: greet
1) Compiling plan9-arm64 - (windows compiler)... Failed (exit status 2; an older output stays at ./cmd/greet-plan9-arm64)
    go: unsupported GOOS/GOARCH pair plan9/arm64
2) Compiling linux-arm64 - (windows compiler)... Built ./cmd/greet-linux-arm64
EOT
[ "$status" -eq 1 ] || fail "an unknown pair: exit status $status"
same "$work/expected" "$work/console" "the console of an unknown pair"
printf 'zobal: 1 of 2 targets failed: plan9-arm64\n' >"$work/expected"
same "$work/expected" "$work/errors" "the closing line"
[ "$(cat cmd/greet-plan9-arm64)" = older ] || fail "the older output changed"
stored=$(env -u GOOS -u GOARCH go env GOOS GOARCH | tr '\n' ' ')
[ "$stored" = "linux arm64 " ] || fail "stored settings after an unknown pair are '$stored'"

# c-archives, asked for in the environment and in the stored settings: go
# writes archives that are not Go packages, which stay, as built.
rm -f cmd/greet-*
status=0
GOFLAGS=-buildmode=c-archive ZOBAL_TARGETS='linux-arm64 windows-arm64' \
  "$zobal" -p ./cmd/greet >"$work/console" 2>"$work/errors" || status=$?
cat >"$work/expected" <<'EOT'
Dir: ./cmd/
File: greet
1) Compiling linux-arm64 - (windows compiler)... Built ./cmd/greet-linux-arm64
2) Compiling windows-arm64 - (windows compiler)... Built ./cmd/greet-windows-arm64.exe
EOT
[ "$status" -eq 0 ] || fail "c-archive from the environment: exit status $status"
same "$work/expected" "$work/console" "the console of c-archives"
kind cmd/greet-linux-arm64 'current ar archive*'
kind cmd/greet-windows-arm64.exe 'current ar archive*'
rm -f cmd/greet-*
go env -w GOFLAGS=-buildmode=c-archive
status=0
ZOBAL_TARGETS=darwin-arm64 "$zobal" -p ./cmd/greet >"$work/console" 2>"$work/errors" || status=$?
go env -u GOFLAGS
printf 'Dir: ./cmd/\nFile: greet\n1) Compiling darwin-arm64 - (windows compiler)... Built ./cmd/greet-darwin-arm64\n' \
  >"$work/expected"
[ "$status" -eq 0 ] || fail "a stored c-archive: exit status $status"
same "$work/expected" "$work/console" "the console of a stored c-archive"
kind cmd/greet-darwin-arm64 'current ar archive*'
rm -f cmd/greet-*

# A folder named mixed.go, main on Windows and a library elsewhere: each
# output is looked at, and the Linux ones, archives, fail and go.
mkdir mixed.go
printf '//go:build windows\n\npackage main\n\nfunc main() {}\n' >mixed.go/main_windows.go
printf '//go:build !windows\n\npackage mixed\n\nfunc Answer() int { return 42 }\n' >mixed.go/lib_other.go
status=0
ZOBAL_TARGETS='windows-arm64 linux-arm64 darwin-arm64' \
  "$zobal" -p ./mixed.go >"$work/console" 2>"$work/errors" || status=$?
cat >"$work/expected" <<'EOT'
Dir: ./
File: mixed.go
1) Compiling windows-arm64 - (windows compiler)... Built ./mixed-windows-arm64.exe
2) Compiling linux-arm64 - (windows compiler)... Failed (not a program: the package is not main)
3) Compiling darwin-arm64 - (windows compiler)... Failed (not a program: the package is not main)
EOT
[ "$status" -eq 1 ] || fail "a folder named mixed.go: exit status $status"
same "$work/expected" "$work/console" "the console of a folder named mixed.go"
printf 'zobal: 2 of 3 targets failed: linux-arm64, darwin-arm64\n' >"$work/expected"
same "$work/expected" "$work/errors" "the closing line of a folder named mixed.go"
kind mixed-windows-arm64.exe 'PE32+ executable (console) Aarch64*'
left=$(LC_ALL=C ls | tr '\n' ' ')
[ "$left" = "cmd go.mod internal mixed-windows-arm64.exe mixed.go " ] || fail "left: $left"

echo "PASS: $built_with: linux-arm64, darwin-arm64, windows-arm64 and linux-riscv64" \
  "of the right kinds; an unknown pair fails, its older output named and kept;" \
  "c-archives built and kept; a folder named mixed.go fails its library targets"
