#!/bin/sh
# Measures zobal side by side with what it replaces, on this machine:
#   1. own overhead: zobal with the stub go against the bare script (the same
#      commands, three a target, written out for sh) with the same stub
#   2. real toolchain, warm build cache: zobal against the bare script
#   3. peak resident size while the stub floods 1 GiB (and 1 KiB) of output
#   4. start-up: zobal -h against /bin/true
#   5. zobal's own cost, in a fixed environment of 44 variables: its
#      instructions (callgrind, its own process only) against dash's for
#      the bare script, and its system calls a run (strace, its own process)
#      against dash's for the same script, measured in the same run
# and prints a summary table. Usage: bench/run.sh [--quick]
# Builds at once (ZOBAL_JOBS) have a bench of their own, bench/jobs.sh,
# which takes about an hour and runs in neither mode.
# --quick (for CI) takes few runs and a smaller flood. The figures that do
# not move with the machine's load (instructions, system calls, peak
# resident size) are held to their goals and fail the run when missed;
# times are printed for information only, as load sways them.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac

# Each comparison runs in rounds: every command gets a few runs per round,
# in forward order in odd rounds and backward in even ones, so load from
# other work that comes and goes falls on all commands alike. A figure is
# the median over the rounds of each round's median (or of their ratio).
if $quick; then
  stub_rounds=4 stub_runs=10 real_rounds=3 real_runs=1
  start_rounds=4 start_runs=30 flood=$((64 * 1024 * 1024))
else
  stub_rounds=20 stub_runs=20 real_rounds=40 real_runs=1
  start_rounds=20 start_runs=50 flood=$((1024 * 1024 * 1024))
fi

"$root/scripts/install-packages" hyperfine time valgrind strace dash golang-go g++ cmake make libgtest-dev

build="$root/build-bench"
echo "Building zobal (Release, static) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOBAL_STATIC=ON >/dev/null
cmake --build "$build" --target zobal zobal_stub_go -j "$(nproc)" >/dev/null
zobal="$build/zobal"
# The fallback path other systems take (posix_spawn, pipe, pselect), for
# its figures beside those of the vfork path.
portable="$root/build-bench-portable"
cmake -S "$root" -B "$portable" -DCMAKE_BUILD_TYPE=Release -DZOBAL_STATIC=ON \
  -DZOBAL_PORTABLE_SPAWN=ON -DZOBAL_BUILD_TESTS=OFF >/dev/null
cmake --build "$portable" --target zobal -j "$(nproc)" >/dev/null
stubdir="$build/tests/stub-go"
plain_path=$PATH
stub_path="$stubdir:$PATH"

# Everything go touches lives in the scratch folder, never the user's own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GOENV="$work/go.env" GOCACHE="$work/cache" GOPATH="$work/gopath" HOME="$work/home"
unset GOFLAGS GOOS GOARCH CGO_ENABLED ZOBAL_STUB_OUTPUT ZOBAL_STUB_LOG \
  ZOBAL_STUB_EXIT ZOBAL_STUB_SIGNAL 2>/dev/null || true
mkdir -p "$HOME" "$work/hello"
cp "$root/examples/hello/hello.go" "$work/hello/"
src="$work/hello/hello.go"
# hyperfine -N splits a command line as a shell would, so paths are quoted.
run_zobal="'$zobal' -p '$src'"
help_zobal="'$zobal' -h"
# The bare script: a run's commands for the targets of tests/e2e/targets.sh,
# one line each, as sh runs them without zobal. Usage: bare.sh DIR STEM
# (builds DIR/STEM.go).
. "$root/tests/e2e/targets.sh"
commands=$((3 * target_count))
bare_script=$work/bare.sh
{
  echo 'set -e'
  echo 'd=$1 s=$2'
  for label in $target_labels; do
    env="GOOS=${label%%-*} GOARCH=${label#*-}"
    echo "$env go env -w GOOS=${label%%-*}"
    echo "$env go env -w GOARCH=${label#*-}"
    echo "$env go build -o \"$(target_output '$d/$s' "$label")\" \"\$d/\$s.go\""
  done
} >"$bare_script"
bare="sh '$bare_script' '$work/hello' hello"
cd "$work"

# Appends "ROUND INDEX MEDIAN_MS" lines to $1 for each command after the
# first four arguments (INDEX counts from 1): $2 rounds of $3 runs, each
# run preceded by $4 warm-up runs.
rounds() {
  out=$1 count=$2 runs=$3 warmup=$4
  shift 4
  r=1
  while [ "$r" -le "$count" ]; do
    i=1
    while [ "$i" -le $# ]; do
      if [ $((r % 2)) -eq 1 ]; then k=$i; else k=$(($# + 1 - i)); fi
      cmd=
      eval "cmd=\${$k}"
      # Only a failure's message is shown, not the warnings about outliers.
      hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
        --export-csv "$work/one.csv" "$cmd" >/dev/null 2>"$work/one.err" ||
        { cat "$work/one.err" >&2; exit 1; }
      echo "$r $k $(awk -F, 'NR == 2 { printf "%.4f", $4 * 1000 }' "$work/one.csv")" >>"$out"
      i=$((i + 1))
    done
    printf .
    r=$((r + 1))
  done
  echo
}
median_of() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The middle half of the values, "first quartile-third quartile".
quartiles_of() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%.3f-%.3f", v[int(NR / 4) + 1], v[int(NR * 3 / 4) + 1] }'
}
# Median over rounds of command $2's medians in file $1, in ms.
mid() { awk -v k="$2" '$2 == k { print $3 }' "$1" | median_of; }
# Median over rounds of command $2's median divided by (op=ratio) or less
# (op=diff) command $3's in the same round; with a 5th argument "spread",
# the middle half of those instead.
paired() {
  awk -v a="$2" -v b="$3" -v op="$4" '$2 == a { x[$1] = $3 } $2 == b { y[$1] = $3 }
    END { for (r in x) printf "%.5f\n", op == "ratio" ? x[r] / y[r] : x[r] - y[r] }' "$1" |
    if [ "${5:-}" = spread ]; then quartiles_of; else median_of; fi
}

load_before=$(cut -d' ' -f1 /proc/loadavg)
echo
echo "== 1. own overhead: zobal vs sh, both with the stub go"
PATH="$stub_path"
rounds "$work/stub" "$stub_rounds" "$stub_runs" 3 \
  "$run_zobal" "$bare" "$help_zobal" "'$stubdir/go' env -w GOOS=linux"
PATH="$plain_path"
stub_zobal=$(mid "$work/stub" 1)
stub_sh=$(mid "$work/stub" 2)
stub_help=$(mid "$work/stub" 3)
stub_alone=$(mid "$work/stub" 4)
stub_ratio=$(paired "$work/stub" 1 2 ratio)
stub_spread=$(paired "$work/stub" 1 2 ratio spread)
# What zobal adds to one child beyond the child's own run (the stub started
# bare), its start-up (zobal -h) left out: in time, which load sways, and in
# zobal's own instructions (callgrind, children not traced), which it does not.
per_child=$(awk -v z="$stub_zobal" -v h="$stub_help" -v c="$stub_alone" -v n="$commands" \
  'BEGIN { printf "%.0f", ((z - h) / n - c) * 1000 }')
instructions() {
  PATH="$stub_path" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$zobal" "$@" 2>&1 >/dev/null | awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}
per_child_ir=$(awk -v run="$(instructions -p "$src")" -v help="$(instructions -h)" -v n="$commands" \
  'BEGIN { printf "%.0f", (run - help) / n }')

echo
echo "== 2. real toolchain, warm build cache: zobal vs sh"
"$zobal" -p "$src" >/dev/null  # fills the build cache
rounds "$work/real" "$real_rounds" "$real_runs" 0 "$run_zobal" "$bare"
real_zobal=$(mid "$work/real" 1)
real_sh=$(mid "$work/real" 2)
real_ratio=$(paired "$work/real" 1 2 ratio)
real_spread=$(paired "$work/real" 1 2 ratio spread)

echo
echo "== 3. peak resident size, the stub writing $flood bytes and 1 KiB per build"
# GNU time's %M is the larger of zobal's peak and its largest child's.
peak() {
  PATH="$stub_path" ZOBAL_STUB_OUTPUT=$1 /usr/bin/time -f %M -o "$work/rss" \
    "$zobal" -p "$src" >/dev/null
  cat "$work/rss"
}
rss_flood=$(peak "$flood")
rss_small=$(peak 1024)
echo "flood: $rss_flood KiB, 1 KiB: $rss_small KiB"

echo
echo "== 4. start-up: zobal -h vs /bin/true"
rounds "$work/start" "$start_rounds" "$start_runs" 5 "$help_zobal" /bin/true
start_zobal=$(mid "$work/start" 1)
start_true=$(mid "$work/start" 2)
start_diff=$(paired "$work/start" 1 2 diff)
start_spread=$(paired "$work/start" 1 2 diff spread)

echo
echo "== 5. own cost in an environment of 44 variables"
# The bench's own variables and typical ones, filled up with stand-ins of a
# usual length to the 44 variables of a measured user's environment, so the
# figures do not depend on who runs the bench.
fillers=
n=10
while [ "$n" -le 44 ]; do
  fillers="$fillers ZOBAL_BENCH_FILLER_$n=value-of-an-ordinary-length-$n"
  n=$((n + 1))
done
# Standard input and signal dispositions are fixed too: zobal fills a
# closed descriptor 0 itself, and puts back a signal it finds ignored (as
# sh does with SIGINT for a job in the background): one call more each.
in_fixed_env() {
  # shellcheck disable=SC2086
  env --default-signal -i PATH="$stub_path" HOME="$HOME" GOENV="$GOENV" GOCACHE="$GOCACHE" \
    GOPATH="$GOPATH" LANG=C.UTF-8 TERM=xterm-256color USER=bench \
    SHELL=/bin/sh $fillers "$@" </dev/null
}
[ "$(in_fixed_env /usr/bin/env | wc -l)" -eq 44 ] ||
  { echo "the fixed environment does not hold 44 variables" >&2; exit 1; }
# Instructions of the process itself, its children not traced.
own_instructions() {
  in_fixed_env valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" \
    2>&1 >/dev/null | awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}
# System calls of the process itself (strace without -f).
own_calls() {
  in_fixed_env strace -c -o "$work/calls" "$@" >/dev/null 2>&1
  awk '$NF == "total" { print $4 }' "$work/calls"
}
dash_ir=$(own_instructions dash "$bare_script" "$work/hello" hello)
dash_calls=$(own_calls dash "$bare_script" "$work/hello" hello)
zobal_ir=$(own_instructions "$zobal" -p "$src")
zobal_calls=$(own_calls "$zobal" -p "$src")
portable_ir=$(own_instructions "$portable/zobal" -p "$src")
portable_calls=$(own_calls "$portable/zobal" -p "$src")
echo "instructions: zobal $zobal_ir (portable path $portable_ir), dash $dash_ir"
echo "system calls: zobal $zobal_calls (portable path $portable_calls), dash $dash_calls"

verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit ? "met" : "MISSED") }'; }
# For times: printed beside the goal, never failing the run.
indication() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit ? "(met)" : "(above; times move with load)") }'; }
flood_label=$(awk -v b="$flood" 'BEGIN { printf (b >= 1073741824 ? "%g GiB" : "%g MiB"), (b >= 1073741824 ? b / 1073741824 : b / 1048576) }')

echo
echo "== Summary ($(nproc) cores, load average $load_before before and $(cut -d' ' -f1 /proc/loadavg) after$($quick && echo '; quick mode: rough figures'))"
row() { printf '%-36s %-26s %-10s %-14s %s\n' "$@"; }
row "measure" "medians" "figure" "middle half" "goal"
row "1. stub go: zobal / sh" "$stub_zobal / $stub_sh ms" "$stub_ratio" \
  "$stub_spread" "<= 1.01 $(indication "$stub_ratio" 1.01)"
row "   own time per child start" "stub alone $stub_alone ms" "${per_child} us" "" ""
row "   own instructions per child" "callgrind" "$per_child_ir" "" ""
row "2. real go, warm cache: zobal / sh" "$real_zobal / $real_sh ms" "$real_ratio" \
  "$real_spread" "<= 1.01 $(indication "$real_ratio" 1.01)"
row "3. peak RSS, $flood_label per build" "" "$rss_flood KiB" "" \
  "<= 4096 KiB $(verdict "$rss_flood" 4096)"
row "   peak RSS, 1 KiB per build" "" "$rss_small KiB" "" \
  "<= 4096 KiB $(verdict "$rss_small" 4096)"
row "4. start-up: zobal -h - /bin/true" "$start_zobal / $start_true ms" "$start_diff ms" \
  "$start_spread" "<= 1 ms $(indication "$start_diff" 1)"
row "5. own instructions: zobal / dash" "$zobal_ir / $dash_ir" \
  "$(awk -v z="$zobal_ir" -v d="$dash_ir" 'BEGIN { printf "%.3f", z / d }')" "" \
  "<= 1.0 $(verdict "$zobal_ir" "$dash_ir")"
row "   own system calls a run" "dash $dash_calls" "$zobal_calls" "" \
  "<= dash's $(verdict "$zobal_calls" "$dash_calls")"
row "   portable path (posix_spawn)" "instructions, calls" \
  "$portable_ir" "$portable_calls calls" ""

# Only the figures load cannot sway decide the exit status.
for judged in "$(verdict "$rss_flood" 4096)" "$(verdict "$rss_small" 4096)" \
  "$(verdict "$zobal_ir" "$dash_ir")" "$(verdict "$zobal_calls" "$dash_calls")"; do
  [ "$judged" = met ] || { echo "FAIL: a goal was missed" >&2; exit 1; }
done
