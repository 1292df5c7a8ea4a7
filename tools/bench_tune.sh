#!/bin/sh
# The overhead of a tuning run: its wall time minus the sum of its waits,
# for channel 20 with every wait 10 ms, against the simulator on loopback.
# Needs hyperfine. Usage: tools/bench_tune.sh [runs]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-30}
. tools/with_sim.sh
start_sim 127.0.0.78 600 >/dev/null

printf '[Roku1]\r\nAppID=12345\r\nHomeWaitTime=10\r\nLaunchWaitTime=10\r\nMenuDrawWaitTime=10\r\nMenuScrollWaitTime=10\r\nPlayWaitTime=10\r\n' \
  >"$scratch/zapline.ini"

# Another app is in front, so Home is sent: 26 exchanges, and waits of
# 10 (Home) + 10 (launch) + 10 (guide) + 19 x 10 (Downs) + 10 (play) = 230 ms.
hyperfine -N --warmup 3 --runs "$runs" --export-json "$scratch/result.json" \
  "$scratch/zapline Roku1 20 $address" >/dev/null
python3 - "$scratch/result.json" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))["results"][0]
mean_ms, sd_ms = result["mean"] * 1000, result["stddev"] * 1000
overhead = mean_ms - 230
print(f"tuning run, channel 20, waits 10 ms: {mean_ms:.1f} ms +- {sd_ms:.1f} ms wall")
print(f"overhead beyond the 230 ms of waits: {overhead:.1f} ms, {overhead / 26:.3f} ms per exchange (26 exchanges)")
PY
