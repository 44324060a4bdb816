#!/bin/sh
# The benchmark in quick mode, so it keeps working. Its figures are printed
# for the log; none of them fails the run, as CI machines vary too much.
set -eu
exec sh "$ZOBAL_ROOT/bench/run.sh" --quick
