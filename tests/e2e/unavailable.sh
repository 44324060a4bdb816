# Sourced by the end-to-end tests: the suite's skip rule, unavailable and
# not_here (tests/support/skip.sh); $here is this folder where it is set.
. "${here:-$(cd "$(dirname "$0")" && pwd)}/../support/skip.sh"
