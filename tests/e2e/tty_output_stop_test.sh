#!/bin/sh
# zobal in the background of a terminal with tostop set: its next progress
# line, after the first command has started, stops it by SIGTTOU. A shell's
# kill of the stopped job (SIGTERM, then SIGCONT, as bash's `kill %1` does)
# must end zobal by SIGTERM within the bound.
# Runs under script(1), which gives the run a terminal of its own; the shell
# there runs zobal as a job of its own (set -m).
# Usage: tty_output_stop_test.sh ZOBAL
set -u
zobal=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/unavailable.sh"
for tool in script ps; do
  command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
done
. "$here/scratch.sh"
# The first command holds the run until tostop is set, so the lines before
# it reach the terminal and the next one stops zobal; it notes zobal's pid.
cat >"$work/bin/go" <<SCRIPT
#!/bin/sh
[ "\$*" = "env -w GOOS=windows" ] || exit 0
echo \$PPID >"$work/tmp" && mv "$work/tmp" "$work/zobal.pid"
while [ ! -e "$work/go-on" ]; do sleep 0.05; done
SCRIPT
chmod +x "$work/bin/go"
# The job is a shell that notes zobal's status: it outlasts the SIGTERM with
# a trap, which zobal does not inherit, and says nothing on the terminal.
cat >"$work/job.sh" <<SCRIPT
set -m
sh -c 'trap : TERM; "\$1" -p "\$2"; echo \$? >"\$3"' sh "$zobal" "$work/hello.go" "$work/status" 2>/dev/null &
job=\$!
i=0
while [ ! -e "$work/zobal.pid" ] && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
zobal=\$(cat "$work/zobal.pid")
stty tostop
: >"$work/go-on"
state=
i=0
while [ \$i -lt 100 ]; do
  state=\$(ps -o stat= -p \$zobal)
  case \$state in T*) break ;; esac
  sleep 0.1
  i=\$((i + 1))
done
echo "\$state" >"$work/state"
case \$state in T*) ;; *) kill -KILL -\$job; exit 1 ;; esac
# A watchdog ends a zobal that stays stopped.
(sleep 3; kill -KILL \$zobal; kill -CONT -\$job) </dev/null >/dev/null 2>&1 &
watchdog=\$!
kill -TERM -\$job
kill -CONT -\$job
i=0
while [ ! -s "$work/status" ] && [ \$i -lt 50 ]; do sleep 0.1; i=\$((i + 1)); done
kill -\$watchdog 2>/dev/null
SCRIPT
PATH="$work/bin:$PATH" timeout -s KILL 30 script -qec "sh '$work/job.sh'" \
  "$work/typescript" </dev/null >/dev/null 2>&1
case $(cat "$work/state" 2>/dev/null) in
  T*) ;;
  *) echo "FAIL: zobal never stopped at its output (state '$(cat "$work/state" 2>/dev/null)')"; exit 1 ;;
esac
code=$(cat "$work/status" 2>/dev/null)
if [ "$code" != 143 ]; then
  echo "FAIL: status '$code' (143: ended by SIGTERM; 137: still stopped 3 s after SIGTERM and SIGCONT)"
  exit 1
fi
echo "ok: ended by SIGTERM"
