#!/bin/sh
# Builds zapline and shows a tuning run and a watchdog run against the
# simulator on a loopback address: no Roku, no SageTV and no network needed.
set -eu
cd "$(dirname "$0")/.."
. tools/with_sim.sh
start_sim "${ZAPLINE_SIM_ADDRESS:-127.0.0.77}" 60

# Short waits, so that the demonstration takes seconds and not half a
# minute; the tune watches the box and says when Philo plays.
printf '[Roku1]\r\nHomeWaitTime=300\r\nLaunchWaitTime=600\r\nMenuDrawWaitTime=300\r\nMenuScrollWaitTime=100\r\nPlayWaitTime=0\r\nConfirmTune=1\r\n' \
  >"$scratch/zapline.ini"

echo
echo "\$ zapline Roku1 5 $address      # tune channel 5"
"$scratch/zapline" Roku1 5 "$address"
echo
echo "\$ zapline Roku1 0 $address $address      # watchdog: nothing records, so Home"
"$scratch/zapline" Roku1 0 "$address" "$address"
echo
echo "zapline.ini afterwards:"
tr -d '\r' <"$scratch/zapline.ini" | sed 's/^/    /'
echo "zapline.log afterwards:"
tr -d '\r' <"$scratch/zapline.log" | sed 's/^/    /'
