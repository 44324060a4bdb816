#!/bin/sh
# The benchmark in quick mode, so it keeps working. Its times are printed
# for the log and fail nothing, as CI machines vary too much; the counts
# that load does not sway (instructions and system calls against dash's in
# the same run, peak resident size) fail it when missed.
set -eu
exec sh "$ZOBAL_ROOT/bench/run.sh" --quick
