# Sourced by the end-to-end tests and the benchmarks: the targets zobal
# builds, in its order, each with the header its output must have ("pe
# MACHINE", or "elf CLASS MACHINE"). tests/e2e/target_table_test.cpp checks
# the labels against buildTargets.
target_table='
windows-386 pe 332
windows-amd64 pe 34404
linux-386 elf 1 3
linux-amd64 elf 2 62
'
# The labels, one a line; how many; and the last, whose settings a run
# leaves stored.
target_labels=$(printf '%s\n' "$target_table" | awk 'NF { print $1 }')
target_count=$(printf '%s\n' "$target_labels" | awk 'END { print NR }')
last_target=$(printf '%s\n' "$target_labels" | tail -n 1)
last_os=${last_target%%-*} last_arch=${last_target#*-}

# target_output STEM LABEL: the output built for LABEL from STEM.go.
target_output() {
  case $2 in
    windows-*) printf '%s\n' "$1-$2.exe" ;;
    *) printf '%s\n' "$1-$2" ;;
  esac
}

# built_lines STEM: the lines of a run whose builds all succeed from STEM.go
# (as zobal names it), after the Dir and File lines.
built_lines() {
  n=0
  for label in $target_labels; do
    n=$((n + 1))
    printf '%s) Compiling %s - (windows compiler)... Built %s\n' "$n" "$label" \
      "$(target_output "$1" "$label")"
  done
}
