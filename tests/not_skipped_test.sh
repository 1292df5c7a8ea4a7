#!/bin/sh
# The file tests that need root and the user nobody (the program run as
# another user, ownership kept) skip themselves, or note a row as not run,
# when either is missing. Where ZAPLINE_REQUIRE_NOBODY=1 says that both are
# there (the CI test preset), a skip is a failure; elsewhere this test
# reports itself skipped.
#
#   not_skipped_test.sh TEST_BINARY GTEST_FILTER [TEST_BINARY GTEST_FILTER...]
set -eu
if [ "${ZAPLINE_REQUIRE_NOBODY:-}" != 1 ]; then
  echo "ZAPLINE_REQUIRE_NOBODY is not 1: nothing required"
  exit 77
fi
failed=0
while [ "$#" -ge 2 ]; do
  status=0
  output=$("$1" --gtest_filter="$2" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$output"
    failed=1
  elif printf '%s\n' "$output" | grep -E 'SKIPPED|not run'; then
    echo "${1##*/} $2: skipped as above, though root and nobody are there" >&2
    failed=1
  elif ! printf '%s\n' "$output" | grep -q '^\[  PASSED  \] [1-9]'; then
    printf '%s\n' "$output"
    echo "${1##*/} $2: no test ran" >&2
    failed=1
  fi
  shift 2
done
exit "$failed"
