#!/usr/bin/env bash
# Runs fuzz targets of the fuzz build (the ones named, else every one, one
# after another) for about SECONDS each (default 60), starting from its seed
# corpus, and fails on the first finding: a crash, a sanitizer report, a
# failed check, a hang or a leak. ZAPLINE_FUZZ_SECONDS, when set, overrides
# SECONDS: CI fuzzes each target for fewer seconds than a run by hand.
#
#   cmake --workflow --preset fuzz && tests/fuzz/run.sh 60
#   tests/fuzz/run.sh 600 url_fuzz
#
# New inputs go to a scratch folder, so the committed corpus only changes
# when someone copies them in. A finding is kept as build/fuzz/findings/
# <target>/crash-... (or timeout-..., leak-...) and reproduced by running
# the target with that file as its only argument.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${ZAPLINE_FUZZ_SECONDS:-${1:-60}}
shift || true
build=${ZAPLINE_FUZZ_BUILD:-build/fuzz}
if [ $# -gt 0 ]; then
  targets=()
  for name in "$@"; do targets+=("$build/tests/fuzz/$name"); done
else
  targets=("$build"/tests/fuzz/*fuzz*)
fi
if [ ! -x "${targets[0]}" ]; then
  echo "no fuzz targets in $build/tests/fuzz: run cmake --workflow --preset fuzz first" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="tests/fuzz/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$scratch/$name" "$findings"
  echo "== $name, ${seconds}s"
  # The bounds of the reader are 4 MiB and 1 MiB: inputs past 64 KiB add
  # nothing but time.
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$findings/" "$scratch/$name" "$corpus" \
       >"$scratch/$name.log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|Done )' "$scratch/$name.log" || true
  else
    status=1
    tail -n 60 "$scratch/$name.log"
    echo "$name: finding kept in $findings" >&2
  fi
done
exit "$status"
