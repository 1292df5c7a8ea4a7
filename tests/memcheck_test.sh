#!/bin/sh
# The end-to-end tests with every run of the program under valgrind's
# memcheck. Each run gets a log of its own, which --quiet leaves empty
# unless memcheck found an error or a leak: any other log fails the test,
# as does a test run in which nothing ran under valgrind.
#
#   memcheck_test.sh E2E_BINARY SUPPRESSIONS LOG_FOLDER
set -eu
e2e=$1
suppressions=$2
logs=$3
rm -rf "$logs"
mkdir -p "$logs"
ZAPLINE_E2E_RUNNER="valgrind --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --suppressions=$suppressions --log-file=$logs/memcheck.%p.log" "$e2e"
runs=$(find "$logs" -name 'memcheck.*.log' | wc -l)
echo "$runs runs under memcheck"
findings=$(find "$logs" -name 'memcheck.*.log' -size +0)
if [ "$runs" -eq 0 ] || [ -n "$findings" ]; then
  for log in $findings; do cat "$log"; done
  echo "memcheck found errors or leaks (logs above)" >&2
  exit 1
fi
