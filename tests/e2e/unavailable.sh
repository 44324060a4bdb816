# Sourced by the end-to-end tests: ends the test when something it needs is
# missing, as a failure in CI (CI=true), where everything must be there, and
# as a skip (CTest's SKIP_RETURN_CODE 77) elsewhere.
unavailable() {
  if [ "${CI:-}" = true ]; then echo "FAIL: $*"; exit 1; fi
  echo "SKIP: $*"
  exit 77
}
