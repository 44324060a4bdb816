#!/bin/sh
# zobal under the BSD rule for signals let in by ppoll's or pselect's mask
# (tests/support/bsd_wait_shim.cpp, preloaded): a plain run of all the
# commands, and a run whose go leaves a process holding the pipe, each
# within the bound; the shim must note that zobal called it
# (ZOBAL_SHIM_MARK). Usage: bsd_wait_test.sh ZOBAL_DYNAMIC SHIM STUB_GO_DIR
set -u
zobal=$1 shim=$2 stubdir=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/targets.sh"
. "$here/scratch.sh"
mkdir -p "$work/leftover"
# A go whose build leaves a sleep holding its output.
cat >"$work/leftover/go" <<SCRIPT
#!/bin/sh
"$stubdir/go" "\$@" || exit
[ "\$1" = build ] && sleep 20 &
exit 0
SCRIPT
chmod +x "$work/leftover/go"
status=0
for row in "plain:$stubdir:10" "leftover:$work/leftover:10"; do
  name=${row%%:*} rest=${row#*:}
  dir=${rest%:*} limit=${rest##*:}
  start=$(date +%s)
  rm -f "$work/mark"
  PATH="$dir:$PATH" LD_PRELOAD=$shim ZOBAL_SHIM_MARK=$work/mark timeout -s KILL 20 "$zobal" -p "$work/hello.go" \
    >"$work/out" 2>&1
  code=$? took=$(($(date +%s) - start))
  built=$(grep -c ') Compiling .*Built ' "$work/out")
  if ! grep -qx "$(basename "$zobal")" "$work/mark" 2>/dev/null; then
    echo "FAIL $name: the shim was not loaded into zobal (no mark from $shim)"
    status=1
  elif [ "$code" -ne 0 ] || [ "$took" -gt "$limit" ] || [ "$built" -ne "$target_count" ]; then
    echo "FAIL $name: status $code after $took s (at most $limit s), $built targets built"
    cat "$work/out"
    status=1
  else
    echo "ok $name: $took s"
  fi
done
exit "$status"
