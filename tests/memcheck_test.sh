#!/bin/sh
# Tests under valgrind's memcheck. Each process under it gets a log of its
# own, which --quiet leaves empty unless memcheck found an error or a leak:
# any other log fails the test, as does a test run in which nothing ran
# under valgrind.
#
#   memcheck_test.sh SUPPRESSIONS LOG_FOLDER unit BINARY [ARGUMENT...]
#       the test binary itself under memcheck
#   memcheck_test.sh SUPPRESSIONS LOG_FOLDER e2e BINARY [ARGUMENT...]
#       the end-to-end binary natively, every run of the programs under memcheck
set -eu
suppressions=$1
logs=$2
kind=$3
shift 3
rm -rf "$logs"
mkdir -p "$logs"
valgrind="valgrind --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --suppressions=$suppressions --log-file=$logs/memcheck.%p.log"
case $kind in
  unit) $valgrind "$@" ;;
  # A program that root starts with LD_* set (valgrind sets LD_PRELOAD)
  # starts itself again without them: memcheck follows it there.
  e2e) ZAPLINE_E2E_RUNNER="$valgrind --trace-children=yes" "$@" ;;
  *) echo "memcheck_test.sh: unit or e2e, not $kind" >&2; exit 2 ;;
esac
runs=$(find "$logs" -name 'memcheck.*.log' | wc -l)
echo "$runs runs under memcheck"
findings=$(find "$logs" -name 'memcheck.*.log' -size +0)
if [ "$runs" -eq 0 ] || [ -n "$findings" ]; then
  for log in $findings; do cat "$log"; done
  echo "memcheck found errors or leaks (logs above)" >&2
  exit 1
fi
