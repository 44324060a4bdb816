# Sourced by the end-to-end tests: checks that the outputs starting with $1
# are of the right kinds by their headers, as targets.sh (sourced here from
# $here, the sourcing script's folder) gives them: the PE machine, or the
# ELF class and machine. Calls the sourcing script's fail function.
. "$here/targets.sh"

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
  for label in $target_labels; do
    header=$(printf '%s\n' "$target_table" | awk -v l="$label" '$1 == l { $1 = ""; print substr($0, 2) }')
    output=$(target_output "$1" "$label")
    case $header in
      pe\ *) [ "$(pe_machine "$output")" -eq "${header#pe }" ] || fail "$label is not PE for machine ${header#pe }" ;;
      elf\ *) [ "$(elf_kind "$output")" = "${header#elf }" ] || fail "$label is not ELF of class and machine ${header#elf }" ;;
      *) fail "$label: no header in targets.sh" ;;
    esac
  done
}
