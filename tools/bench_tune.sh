#!/bin/sh
# The overhead of a tuning run: its wall time minus the sum of its waits,
# for channel 20 with every wait 10 ms, against the simulator on loopback.
# Needs hyperfine. Usage: tools/bench_tune.sh [runs]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-30}
address=127.0.0.78

cmake --preset release >/dev/null
cmake --build --preset release -j 2 >/dev/null

bench=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$bench"
}
trap cleanup EXIT INT TERM

cp build/release/zapline "$bench/"
printf '[Roku1]\r\nAppID=12345\r\nHomeWaitTime=10\r\nLaunchWaitTime=10\r\nMenuDrawWaitTime=10\r\nMenuScrollWaitTime=10\r\nPlayWaitTime=10\r\n' \
  >"$bench/zapline.ini"
build/release/tools/zapline-sim --address "$address" --seconds 600 --ready-file "$bench/ready" >/dev/null &
sim=$!
tries=0
until [ -f "$bench/ready" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || { echo "the simulator did not start" >&2; exit 1; }
  sleep 0.05
done

# Another app is in front, so Home is sent: 26 exchanges, and waits of
# 10 (Home) + 10 (launch) + 10 (guide) + 19 x 10 (Downs) + 10 (play) = 230 ms.
hyperfine -N --warmup 3 --runs "$runs" --export-json "$bench/result.json" \
  "$bench/zapline Roku1 20 $address" >/dev/null
python3 - "$bench/result.json" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))["results"][0]
mean_ms, sd_ms = result["mean"] * 1000, result["stddev"] * 1000
overhead = mean_ms - 230
print(f"tuning run, channel 20, waits 10 ms: {mean_ms:.1f} ms +- {sd_ms:.1f} ms wall")
print(f"overhead beyond the 230 ms of waits: {overhead:.1f} ms, {overhead / 26:.3f} ms per exchange (26 exchanges)")
PY
