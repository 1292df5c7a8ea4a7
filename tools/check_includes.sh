#!/usr/bin/env bash
# Fails when an include in src/ runs against the layering, or when a file
# outside src/platform/ includes a system header.
#
#   check/ -> app/ -> roku/ settings/ watchdog/ -> http/ -> base/ -> platform/
#
# Unit tests beside the code follow their folder's rule and may also include
# tests/support/, the simulator's tools/sim/ and GoogleTest.
#
# The simulator and the tools in tools/ ship, so they include nothing of the
# tests: only what is under src/ and their own sim/ headers. All they have
# per system is the socket pair, tools/sim/sockets_posix.cpp and
# sockets_win32.cpp: no other file there includes a system header or asks
# the preprocessor which system it is built for.
set -euo pipefail
cd "$(dirname "$0")/../src"

allowed() {  # folder, included path
  local from=$1 to=$2 target=${2%%/*}
  [ "$target" = "$from" ] && return 0
  case "$from" in
    check) [[ $target =~ ^(app|roku|settings|watchdog|http|base)$ || $to = platform/platform.h ]] ;;
    app) [[ $target =~ ^(roku|settings|watchdog|http|base|platform)$ ]] ;;
    roku|settings|watchdog) [[ $target =~ ^(http|base|platform)$ ]] ;;
    http) [[ $target =~ ^(base|platform)$ ]] ;;
    base) [ "$target" = platform ] ;;
    *) return 1 ;;
  esac
}

status=0
while IFS= read -r file; do
  from=${file%%/*}
  test_file=false
  [[ $file == *_test.cpp ]] && test_file=true
  while IFS= read -r line; do
    if [[ $line =~ ^#include\ \"([^\"]+)\" ]]; then
      to=${BASH_REMATCH[1]}
      if $test_file && [[ $to == support/* || $to == sim/* || $to == "$(dirname "$file")"/* ]]; then continue; fi
      if ! allowed "$from" "$to"; then
        echo "src/$file: includes \"$to\" against the layering" >&2
        status=1
      fi
    elif [[ $line =~ ^#include\ \<([^\>]+)\> ]]; then
      to=${BASH_REMATCH[1]}
      [ "$from" = platform ] && continue
      [[ $to == gtest/* || $to == gmock/* ]] && $test_file && continue
      # The C++ standard headers have no ".h"; every header that has one is
      # the system's, or a library's.
      if [[ $to == *.h ]]; then
        echo "src/$file: includes the system header <$to>" >&2
        status=1
      fi
    fi
  done < <(grep -E '^#include' "$file")
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)

cd ../tools
while IFS= read -r file; do
  per_system=false
  [[ $file == sim/sockets_posix.cpp || $file == sim/sockets_win32.cpp ]] && per_system=true
  while IFS= read -r line; do
    if [[ $line =~ ^#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      to=${BASH_REMATCH[1]}
      if ! { [[ $to == sim/* && -f $to ]] || [ -f "../src/$to" ]; }; then
        echo "tools/$file: includes \"$to\", which is neither under src/ nor a sim/ header" >&2
        status=1
      fi
    elif [[ $line =~ ^#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      to=${BASH_REMATCH[1]}
      if [[ $to == *.h ]] && ! $per_system; then
        echo "tools/$file: includes the system header <$to>" >&2
        status=1
      fi
    elif [[ $line =~ ^#[[:space:]]*(if|ifdef|ifndef|elif) ]] && ! $per_system; then
      echo "tools/$file: asks the preprocessor (\"$line\"); per-system code goes into sim/sockets_*.cpp" >&2
      status=1
    fi
  done < <(grep -E '^#[[:space:]]*(include|if|elif)' "$file" || true)
done < <(find . \( -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||' | sort)

[ "$status" -eq 0 ] && echo "includes run one way"
exit "$status"
