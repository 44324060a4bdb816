# Sourced by the real-Go tests, with $work set and targets.sh sourced: makes the module $work/mod
# holding the package ./lib, which is not main, and only that (go.mod
# aside); go writes such a package as an archive under the name -o gives.
# not_main_console DIR FILE prints the console zobal must then show: each
# target refused, the archive gone.
mkdir -p "$work/mod/lib"
printf 'module example.com/mod\n\ngo 1.19\n' >"$work/mod/go.mod"
printf 'package lib\n\nfunc Answer() int { return 42 }\n' >"$work/mod/lib/lib.go"
not_main_console() {
  printf 'Dir: %s\nFile: %s\n' "$1" "$2"
  n=0
  for target in $target_labels; do
    n=$((n + 1))
    printf '%s) Compiling %s - (windows compiler)... Failed (not a program: the package is not main)\n' "$n" "$target"
  done
}
