#!/bin/sh
# A SIGTERM that comes during zobal's last write (sent from inside it by a
# preloaded shim, tests/support/signal_at_write_shim.cpp), with one job and
# all at once: every line is written, and zobal still takes it as an
# interruption, saying the note on standard error and ending by SIGTERM.
# Usage: last_write_signal_test.sh ZOBAL_DYNAMIC SHIM STUB_GO_DIR
set -u
zobal=$1 shim=$2 stubdir=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/targets.sh"
. "$here/scratch.sh"
note="zobal: interrupted; go's stored settings are now GOOS=$last_os GOARCH=$last_arch; to undo: go env -u GOOS GOARCH"
status=0
for jobs in 1 "$target_count"; do
  ZOBAL_JOBS=$jobs PATH="$stubdir:$PATH" LD_PRELOAD=$shim \
    ZOBAL_SIGNAL_AT=$(target_output hello "$last_target") \
    timeout -s KILL 20 "$zobal" -p "$work/hello.go" >"$work/out" 2>"$work/err"
  code=$?
  # What the shell may add of its own on the job's end is not zobal's.
  grep -v '^Terminated$' "$work/err" >"$work/zobal-err"
  built=$(grep -c ') Compiling .*Built ' "$work/out")
  if [ "$code" -ne 143 ] || [ "$built" -ne "$target_count" ] ||
    [ "$(cat "$work/zobal-err")" != "$note" ]; then
    echo "FAIL ZOBAL_JOBS=$jobs: status $code (143: by SIGTERM), $built targets built, standard error: '$(cat "$work/zobal-err")'"
    status=1
  else
    echo "ok ZOBAL_JOBS=$jobs: the note, then SIGTERM"
  fi
done
exit "$status"
