# Sourced by the end-to-end tests: checks that the four outputs starting
# with $1 are of the right kinds by their headers (PE machine 0x14c and
# 0x8664; ELF class 1 with machine 3 and class 2 with machine 62). Calls
# the sourcing script's fail function.

# Little-endian unsigned integer of $3 bytes at offset $2 of file $1.
le() {
  od -An -tu1 -j "$2" -N "$3" "$1" | awk '{ v = 0; for (i = NF; i >= 1; i--) v = v * 256 + $i; print v }'
}
pe_machine() {
  [ "$(le "$1" 0 2)" -eq 23117 ] || fail "$1 has no MZ header"
  pe=$(le "$1" 60 4)
  [ "$(le "$1" "$pe" 4)" -eq 17744 ] || fail "$1 has no PE signature"
  le "$1" $((pe + 4)) 2
}
elf_kind() {
  [ "$(le "$1" 0 4)" -eq 1179403647 ] || fail "$1 has no ELF header"
  echo "$(le "$1" 4 1) $(le "$1" 18 2)"
}
check_output_kinds() {
  [ "$(pe_machine "$1-windows-386.exe")" -eq 332 ] || fail "windows-386 is not i386 PE"
  [ "$(pe_machine "$1-windows-amd64.exe")" -eq 34404 ] || fail "windows-amd64 is not x86-64 PE"
  [ "$(elf_kind "$1-linux-386")" = "1 3" ] || fail "linux-386 is not 32-bit i386 ELF"
  [ "$(elf_kind "$1-linux-amd64")" = "2 62" ] || fail "linux-amd64 is not 64-bit x86-64 ELF"
}
