#!/bin/sh
# zobal while what a build leaves behind floods its pipe faster than zobal
# reads (tests/support/slow_read_shim.cpp, preloaded, puts off each read):
# the build's end and a SIGTERM must still reach zobal at once, whatever the
# kernel does with a signal while descriptors are ready. Two leftovers
# flood the first build's pipe for 4 s. In each run the shim must note
# that zobal read through it (ZOBAL_SHIM_MARK).
# Usage: busy_pipe_test.sh ZOBAL_DYNAMIC SHIM STUB_GO_DIR TEST_CHILD
set -u
zobal=$1 shim=$2 stubdir=$3 child=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/targets.sh"
. "$here/scratch.sh"
cat >"$work/bin/go" <<SCRIPT
#!/bin/sh
"$stubdir/go" "\$@" || exit
if [ "\$1" = build ] && [ "\$GOARCH" = 386 ] && [ "\$GOOS" = windows ]; then
  "$child" pipeflood 4000 &
  "$child" pipeflood 4000 &
  sleep 0.3  # the build ends while its pipe is full
fi
exit 0
SCRIPT
chmod +x "$work/bin/go"
now_ms() { echo $(($(date +%s%N) / 1000000)); }
status=0
export ZOBAL_SHIM_MARK="$work/mark"
# loaded WHAT: fails WHAT unless the shim marked zobal since the last call.
loaded() {
  grep -qx "$(basename "$zobal")" "$work/mark" 2>/dev/null ||
    { echo "FAIL $1: the shim was not loaded into zobal (no mark from $shim)"; status=1; }
  rm -f "$work/mark"
}

# Every target, the first one's pipe flooded: without the flood the
# run takes about 0.9 s, and a missed end would hold it for the 4 s.
start=$(now_ms)
PATH="$work/bin:$PATH" LD_PRELOAD=$shim timeout -s KILL 30 "$zobal" -p "$work/hello.go" \
  >"$work/out" 2>&1
code=$? took=$(($(now_ms) - start))
built=$(grep -c ') Compiling .*Built ' "$work/out")
if [ "$code" -ne 0 ] || [ "$took" -gt 3000 ] || [ "$built" -ne "$target_count" ]; then
  echo "FAIL every target: status $code after $took ms (at most 3000), $built of $target_count built"
  cat "$work/out"
  status=1
else
  echo "ok every target: $took ms"
fi
loaded "every target"

# A SIGTERM a fifth of a second into the flood ends zobal by it within the
# bound after the build's end, not once the flood is over (SIGINT would be
# ignored: sh starts a job in the background with it so).
PATH="$work/bin:$PATH" LD_PRELOAD=$shim "$zobal" -p "$work/hello.go" >/dev/null 2>&1 &
pid=$!
sleep 0.2
start=$(now_ms)
kill -TERM "$pid"
wait "$pid"
code=$? took=$(($(now_ms) - start))
if [ "$code" -ne 143 ] || [ "$took" -gt 1500 ]; then
  echo "FAIL SIGTERM: status $code after $took ms (143 within 1500 ms expected)"
  status=1
else
  echo "ok SIGTERM: $took ms"
fi
loaded SIGTERM
exit "$status"
