# Sourced by the end-to-end tests: the suite's skip rule, unavailable and
# not_here (tests/support/skip.sh).
. "$(cd "$(dirname "$0")/../support" && pwd)/skip.sh"
