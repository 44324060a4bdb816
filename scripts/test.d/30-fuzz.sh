#!/bin/sh
# Builds the libFuzzer targets (fuzz/) with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, replays the committed corpus, then runs all
# targets at once for ZOBAL_FUZZ_SECONDS (60 by default). New inputs go to a
# scratch folder; an input that crashes or breaks a property is kept in
# build-fuzz/findings/ and fails the stage.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/install-packages" clang libclang-rt-14-dev cmake make
seconds=${ZOBAL_FUZZ_SECONDS:-60}
build="$root/build-fuzz"

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DZOBAL_FUZZ=ON \
  -DZOBAL_BUILD_TESTS=OFF -DZOBAL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/findings"
targets="reader wrap usage paths quoting"
for name in $targets; do
  mkdir "$work/$name"
  (
    status=0
    "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
      "$work/$name" "$root/fuzz/corpus/$name" >"$work/$name.log" 2>&1 ||
      status=$?
    echo "$status" >"$work/$name.status"
  ) &
done
wait

failed=0
for name in $targets; do
  status=$(cat "$work/$name.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
  printf '%-7s %12s executions  status %s\n' "$name" "${runs:-?}" "$status"
  if [ "$status" -ne 0 ]; then
    failed=1
    tail -n 30 "$work/$name.log"
  fi
done
exit "$failed"
