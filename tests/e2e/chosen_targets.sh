# Sourced by the real-Go tests of chosen targets (ZOBAL_TARGETS), with
# $work set, output_kinds.sh sourced and a fail function: makes $work/greeter, a program of three
# packages (main, one of its own, and one with a file for Windows and one
# for the rest) beside a folder named mixed.go that is main on Windows and a
# library elsewhere; then gives what zobal must print for each case, run
# from $work/greeter with the paths below, the same on every host, and
# checks outputs' kinds by their headers and with `file`.
mkdir -p "$work/greeter/cmd/greet" "$work/greeter/internal/words" \
  "$work/greeter/internal/where" "$work/greeter/mixed.go"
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
printf 'package words\n\nfunc Hello() string { return "hello from" }\n' \
  >"$work/greeter/internal/words/words.go"
printf '//go:build windows\n\npackage where\n\nfunc System() string { return "Windows" }\n' \
  >"$work/greeter/internal/where/where_windows.go"
printf '//go:build !windows\n\npackage where\n\nfunc System() string { return "elsewhere" }\n' \
  >"$work/greeter/internal/where/where_other.go"
printf '//go:build windows\n\npackage main\n\nfunc main() {}\n' \
  >"$work/greeter/mixed.go/main_windows.go"
printf '//go:build !windows\n\npackage mixed\n\nfunc Answer() int { return 42 }\n' \
  >"$work/greeter/mixed.go/lib_other.go"

# The header of file $1: "elf CLASS MACHINE", "pe MACHINE", "macho CPUTYPE"
# or "ar".
header_of() {
  if [ "$(head -c 7 "$1")" = '!<arch>' ]; then
    echo ar
  elif [ "$(od -An -tx1 -N4 "$1" | tr -d ' \n')" = cffaedfe ]; then
    echo "macho $(le "$1" 4 4)"
  elif [ "$(le "$1" 0 2)" -eq 23117 ]; then
    echo "pe $(pe_machine "$1")"
  else
    echo "elf $(elf_kind "$1")"
  fi
}
# kind FILE HEADER PATTERN: FILE's header is HEADER, and `file` says it is
# of a kind that PATTERN matches (where there is a `file`: the wine 10
# root has none).
kind() {
  header=$(header_of "$1")
  [ "$header" = "$2" ] || fail "$1 has the header '$header', not '$2'"
  command -v file >/dev/null 2>&1 || return 0
  said=$(file -b "$1")
  # shellcheck disable=SC2254 # the pattern is one
  case $said in
    $3) ;;
    *) fail "$1 is '$said', not '$3'" ;;
  esac
}

# The targets users ship, written both ways, with every kind of separator;
# each output of its kind.
shipped_targets=' linux-arm64, darwin-arm64	windows-arm64 ,linux/riscv64'
shipped_console() {
  cat <<'EOT'
Dir: ./cmd/
File: greet
1) Compiling linux-arm64 - (windows compiler)... Built ./cmd/greet-linux-arm64
2) Compiling darwin-arm64 - (windows compiler)... Built ./cmd/greet-darwin-arm64
3) Compiling windows-arm64 - (windows compiler)... Built ./cmd/greet-windows-arm64.exe
4) Compiling linux-riscv64 - (windows compiler)... Built ./cmd/greet-linux-riscv64
EOT
}
check_shipped_kinds() {
  kind cmd/greet-linux-arm64 'elf 2 183' 'ELF 64-bit LSB executable, ARM aarch64, *'
  kind cmd/greet-darwin-arm64 'macho 16777228' 'Mach-O 64-bit arm64 executable*'
  kind cmd/greet-windows-arm64.exe 'pe 43620' 'PE32+ executable (console) Aarch64*'
  kind cmd/greet-linux-riscv64 'elf 2 243' 'ELF 64-bit LSB executable, UCB RISC-V, *'
}

# A pair go does not know, whose name an older file holds: go's words, the
# older file named, the next target built; then the closing line.
unknown_targets='plan9/arm64,linux-arm64'
unknown_console() {
  cat <<'EOT'
Dir: ./cmd/
File: greet
1) Compiling plan9-arm64 - (windows compiler)... Failed (exit status 2; an older output stays at ./cmd/greet-plan9-arm64)
    go: unsupported GOOS/GOARCH pair plan9/arm64
2) Compiling linux-arm64 - (windows compiler)... Built ./cmd/greet-linux-arm64
EOT
}
unknown_errors() { printf 'zobal: 1 of 2 targets failed: plan9-arm64\n'; }

# c-archives (GOFLAGS=-buildmode=c-archive): archives that are not Go
# packages, built and kept.
archive_targets='linux-arm64 windows-arm64'
archive_console() {
  cat <<'EOT'
Dir: ./cmd/
File: greet
1) Compiling linux-arm64 - (windows compiler)... Built ./cmd/greet-linux-arm64
2) Compiling windows-arm64 - (windows compiler)... Built ./cmd/greet-windows-arm64.exe
EOT
}
check_archive_kinds() {
  kind cmd/greet-linux-arm64 ar 'current ar archive*'
  kind cmd/greet-windows-arm64.exe ar 'current ar archive*'
}

# -p ./mixed.go: each output is looked at, and the library targets' ones,
# Go package archives, fail and go.
mixed_targets='windows-arm64 linux-arm64 darwin-arm64'
mixed_console() {
  cat <<'EOT'
Dir: ./
File: mixed.go
1) Compiling windows-arm64 - (windows compiler)... Built ./mixed-windows-arm64.exe
2) Compiling linux-arm64 - (windows compiler)... Failed (not a program: the package is not main)
3) Compiling darwin-arm64 - (windows compiler)... Failed (not a program: the package is not main)
EOT
}
mixed_errors() { printf 'zobal: 2 of 3 targets failed: linux-arm64, darwin-arm64\n'; }
check_mixed_left() {
  kind mixed-windows-arm64.exe 'pe 43620' 'PE32+ executable (console) Aarch64*'
  left=$(LC_ALL=C ls | tr '\n' ' ')
  [ "$left" = "cmd go.mod internal mixed-windows-arm64.exe mixed.go " ] || fail "left: $left"
}
