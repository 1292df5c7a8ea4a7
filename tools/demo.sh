#!/bin/sh
# Builds zapline and shows a tuning run and a watchdog run against the
# simulator on a loopback address: no Roku, no SageTV and no network needed.
set -eu
cd "$(dirname "$0")/.."
address=${ZAPLINE_SIM_ADDRESS:-127.0.0.77}

cmake --preset release >/dev/null
cmake --build --preset release -j 2 >/dev/null

demo=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT INT TERM

cp build/release/zapline "$demo/"
# Short waits, so that the demonstration takes seconds and not half a minute.
printf '[Roku1]\r\nHomeWaitTime=300\r\nLaunchWaitTime=600\r\nMenuDrawWaitTime=300\r\nMenuScrollWaitTime=100\r\nPlayWaitTime=0\r\n' \
  >"$demo/zapline.ini"

build/release/tools/zapline-sim --address "$address" --seconds 60 --ready-file "$demo/ready" &
sim=$!
tries=0
until [ -f "$demo/ready" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || { echo "the simulator did not start" >&2; exit 1; }
  sleep 0.05
done

echo
echo "\$ zapline Roku1 5 $address      # tune channel 5"
"$demo/zapline" Roku1 5 "$address"
echo
echo "\$ zapline Roku1 0 $address $address      # watchdog: nothing records, so Home"
"$demo/zapline" Roku1 0 "$address" "$address"
echo
echo "zapline.ini afterwards:"
tr -d '\r' <"$demo/zapline.ini" | sed 's/^/    /'
echo "zapline.log afterwards:"
tr -d '\r' <"$demo/zapline.log" | sed 's/^/    /'
