#!/bin/sh
# The planted breaks (scripts/check-tests): each applied to a scratch copy
# of the checkout, each caught by the test named for it.
set -eu
exec sh "$ZOBAL_ROOT/scripts/check-tests"
