#!/bin/sh
# Builds at once: zobal with ZOBAL_JOBS=1, 2, 3, 4 and auto side by side
# with Debian's gox for the same targets (tests/e2e/targets.sh), their `go
# build` started together by a shell (the practical limit on those processors), and the
# slowest single target built alone (the critical path). On 1, 2, 3 and 4
# processors (taskset, the highest-numbered first: on 15, processor 14,
# then 13-14 and so on, or those of --cpus), with a warm and a cold build
# cache, for examples/hello and bench/jobs/realistic.go (a web service that
# takes in a broad part of the standard library; about 11 MB a target).
# Each round runs every command once, forward in odd rounds and backward in
# even ones, with the outputs removed first so every build links; figures
# are medians over the rounds of each round's ratio. Then the peak memory
# of 1 to 4 jobs on the most processors measured, summed over zobal's whole
# process tree.
# Not part of bench/run.sh: 5 warm rounds on 1 to 4 processors took about
# 30 minutes here, and one cold round of the realistic program about 15 on
# 2 processors and 10 on 4; the defaults (7 warm rounds, 3 cold ones on
# every count) take hours, --programs and --cold-rounds 0 less.
# Usage: bench/jobs.sh [--rounds N] [--cold-rounds N] [--cores "1 2 3 4"]
#                      [--cold-cores LIST] [--programs "hello realistic"]
#                      [--cpus "14 13 12 11"]
# (--cold-cores: the processor counts for the cold cache, by default those
# of --cores; --cpus: the processors to take, in order.)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
self="$root/bench/$(basename "$0")"
. "$root/tests/e2e/targets.sh"
targets=$(for t in $target_labels; do printf '%s/%s ' "${t%%-*}" "${t#*-}"; done)
targets=${targets% }

# One command, by name, for program $2 in its folder (the working folder);
# the bench runs itself so under taskset, as `--run NAME PROGRAM`.
run_named() {
  case $1 in
    zobal-*) ZOBAL_JOBS=${1#zobal-} "$zobal" -p "$2.go" >/dev/null ;;
    gox) gox -osarch="$targets" -output="$2-{{.OS}}-{{.Arch}}" . >/dev/null ;;
    together)
      for t in $targets; do
        GOOS=${t%/*} GOARCH=${t#*/} go build -o "$2-${t%/*}-${t#*/}" "$2.go" &
      done
      wait ;;
    alone-*)
      t=${1#alone-}
      GOOS=${t%-*} GOARCH=${t#*-} go build -o "$2-$t" "$2.go" ;;
  esac
}
if [ "${1:-}" = --run ]; then
  run_named "$2" "$3"
  exit
fi

rounds=7 cold_rounds=3 cores="1 2 3 4" cold_cores= programs="hello realistic"
cpus=$(seq $(($(nproc --all) - 1)) -1 0 | tr '\n' ' ')
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2 ;;
    --cold-rounds) cold_rounds=$2 ;;
    --cores) cores=$2 ;;
    --cold-cores) cold_cores=$2 ;;
    --programs) programs=$2 ;;
    --cpus) cpus=$2 ;;
    *) echo "usage: bench/jobs.sh [--rounds N] [--cold-rounds N] [--cores LIST] [--cold-cores LIST] [--programs LIST] [--cpus LIST]" >&2
       exit 2 ;;
  esac
  shift 2
done
cold_cores=${cold_cores:-$cores}

"$root/scripts/install-packages" gox golang-go g++ cmake make util-linux procps
build="$root/build-bench"
echo "Building zobal (Release, static) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOBAL_STATIC=ON >/dev/null
cmake --build "$build" --target zobal -j "$(nproc)" >/dev/null
export zobal="$build/zobal"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GOENV="$work/go.env" GOPATH="$work/gopath" HOME="$work/home"
unset GOFLAGS GOOS GOARCH CGO_ENABLED ZOBAL_JOBS 2>/dev/null || true
mkdir -p "$HOME"
for program in hello realistic; do
  mkdir -p "$work/$program"
  printf 'module %s\n\ngo 1.19\n' "$program" >"$work/$program/go.mod"
done
cp "$root/examples/hello/hello.go" "$work/hello/"
cp "$root/bench/jobs/realistic.go" "$work/realistic/"
commands="zobal-1 zobal-2 zobal-3 zobal-4 zobal-auto gox together$(printf ' alone-%s' $target_labels)"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The first $1 processors of --cpus, as taskset takes them.
cpu_set() { printf '%s\n' $cpus | head -n "$1" | paste -sd, -; }

# Times each command once a round on $2 processors, into
# $work/times: "ROUND NAME MS". $1: program, $3: warm or cold, $4: rounds.
measure() {
  program=$1 processors=$(cpu_set "$2") cache=$3 count=$4
  export GOCACHE="$work/cache-$program"
  cd "$work/$program"
  if [ "$cache" = warm ]; then
    rm -rf "$GOCACHE"
    taskset -c "$processors" sh "$self" --run together "$program"
  fi
  : >"$work/times"
  r=1
  while [ "$r" -le "$count" ]; do
    if [ $((r % 2)) -eq 1 ]; then order=$commands; else
      order=$(printf '%s\n' $commands | tac | tr '\n' ' '); fi
    for name in $order; do
      for t in $target_labels; do rm -f "$program-$t" "$program-$t.exe"; done
      [ "$cache" = warm ] || rm -rf "$GOCACHE"
      start=$(now_ms)
      taskset -c "$processors" sh "$self" --run "$name" "$program"
      echo "$r $name $(($(now_ms) - start))" | tee -a "$work/times"
    done
    r=$((r + 1))
  done
  cd "$work"
}
# Median over rounds of NAME's time in s, or of NAME's / OTHER's ratio;
# "alone" is the slowest of the targets alone in that round.
median_of() {
  awk -v a="$1" -v b="${2:-}" '
    { t[$1, $2] = $3; if ($1 > n) n = $1 }
    function value(r, name,   m, k) {
      if (name != "alone") return t[r, name]
      m = 0
      for (k in t) { split(k, p, SUBSEP); if (p[1] == r && p[2] ~ /^alone-/ && t[k] > m) m = t[k] }
      return m
    }
    END {
      for (r = 1; r <= n; r++) v[r] = b == "" ? value(r, a) / 1000 : value(r, a) / value(r, b)
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
      printf "%.2f", (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2)
    }' "$work/times"
}

available=$(printf '%s\n' $cpus | wc -l)
table="$work/table"
printf '| program, cache, processors | 1 job | 2 jobs | 3 jobs | 4 jobs | auto | gox | together | slowest alone | auto / 1 job | auto / gox | auto / together |\n| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n' >"$table"
for program in $programs; do
  for cache in warm cold; do
    if [ "$cache" = warm ]; then counts=$cores; else counts=$cold_cores; fi
    for n in $counts; do
      [ "$n" -le "$available" ] || { echo "skipping $n processors: --cpus has $available"; continue; }
      if [ "$cache" = warm ]; then count=$rounds; else count=$cold_rounds; fi
      [ "$count" -gt 0 ] || continue
      echo "== $program, $cache cache, $n processors ($(cpu_set "$n")), $count rounds"
      measure "$program" "$n" "$cache" "$count"
      printf '| %s, %s, %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$program" "$cache" "$n" \
        "$(median_of zobal-1)" "$(median_of zobal-2)" "$(median_of zobal-3)" "$(median_of zobal-4)" \
        "$(median_of zobal-auto)" "$(median_of gox)" "$(median_of together)" "$(median_of alone)" \
        "$(median_of zobal-auto zobal-1)" "$(median_of zobal-auto gox)" \
        "$(median_of zobal-auto together)" | tee -a "$table"
    done
  done
done

# Peak resident size summed over every process of the run's session (zobal
# gives each go a process group of its own, never a session), sampled every
# 20 ms, in MB.
peak_mb() {
  setsid -w sh -c 'echo $$ >"$0/sid"; exec "$@"' "$work" "$@" >/dev/null &
  runner=$!
  while [ ! -s "$work/sid" ]; do sleep 0.01; done
  sid=$(cat "$work/sid")
  rm -f "$work/sid"
  peak=0
  while kill -0 "$runner" 2>/dev/null; do
    sum=$(ps -e -o sid=,rss= | awk -v s="$sid" '$1 == s { t += $2 } END { print t + 0 }')
    [ "$sum" -le "$peak" ] || peak=$sum
    sleep 0.02
  done
  wait "$runner" || true
  echo $((peak / 1024))
}
# On the most processors measured.
most=$(printf '%s\n' $cores | sort -n | tail -n 1)
[ "$most" -le "$available" ] || most=$available
memory="$work/memory"
printf '| program, cache | 1 job (MB) | 2 jobs | 3 jobs | 4 jobs | 4 / 1 |\n| --- | ---: | ---: | ---: | ---: | ---: |\n' >"$memory"
for program in $programs; do
  export GOCACHE="$work/cache-$program"
  cd "$work/$program"
  for cache in warm cold; do
    [ "$cache" = cold ] || taskset -c "$(cpu_set "$most")" sh "$self" --run together "$program"
    row="| $program, $cache"
    for jobs in 1 2 3 4; do
      for t in $target_labels; do rm -f "$program-$t" "$program-$t.exe"; done
      [ "$cache" = warm ] || rm -rf "$GOCACHE"
      mb=$(peak_mb taskset -c "$(cpu_set "$most")" env ZOBAL_JOBS=$jobs "$zobal" -p "$program.go")
      [ "$jobs" -gt 1 ] || mb_1=$mb
      row="$row | $mb"
    done
    echo "$row | $(awk -v a="$mb" -v b="$mb_1" 'BEGIN { printf "%.1f", a / b }') |" | tee -a "$memory"
  done
  cd "$work"
done

echo
echo "== Summary (processors $(cpu_set "$most") of $(nproc --all), load average $(cut -d' ' -f1-3 /proc/loadavg); medians of paired rounds)"
cat "$table"
echo
echo "Peak memory over zobal's process tree on $most processors, one sample a 20 ms:"
cat "$memory"
