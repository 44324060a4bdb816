#!/bin/sh
# A go stopped at the terminal: the build's go reads /dev/tty, which stops
# it with SIGTTIN, as its process group is not the terminal's foreground
# group. A SIGINT to zobal must still end zobal by SIGINT, within the bound.
# Runs under script(1), which gives the run a terminal of its own.
# Usage: tty_stop_test.sh ZOBAL
set -u
zobal=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/unavailable.sh"
for tool in script ps; do
  command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
done
. "$here/scratch.sh"
cat >"$work/bin/go" <<SCRIPT
#!/bin/sh
[ "\$1" = build ] || exit 0
echo \$\$ >"$work/go.pid"
read answer </dev/tty
exit 0
SCRIPT
chmod +x "$work/bin/go"
PATH="$work/bin:$PATH" timeout -s KILL 20 script -qec \
  "sh -c 'echo \$\$ >\"$work/zobal.pid\"; exec \"$zobal\" -p \"$work/hello.go\"'" \
  "$work/typescript" </dev/null >/dev/null 2>&1 &
runner=$!
# Wait until the build's go has stopped at the terminal.
i=0 state=
while [ "$i" -lt 100 ]; do
  if [ -s "$work/go.pid" ]; then
    state=$(ps -o stat= -p "$(cat "$work/go.pid")" 2>/dev/null)
    case $state in T*) break ;; esac
  fi
  sleep 0.1
  i=$((i + 1))
done
case $state in
  T*) ;;
  *) echo "FAIL: the go never stopped at the terminal (state '$state')"; kill "$runner"; exit 1 ;;
esac
start=$(date +%s%N)
kill -INT "$(cat "$work/zobal.pid")"
wait "$runner"
code=$? took=$((($(date +%s%N) - start) / 1000000))
if [ "$code" -ne 130 ] || [ "$took" -gt 2000 ]; then
  echo "FAIL: status $code (130: ended by SIGINT) $took ms after the SIGINT"
  exit 1
fi
echo "ok: ended by SIGINT $took ms after it"
