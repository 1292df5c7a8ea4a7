#!/bin/sh
# Builds zapline and shows a tuning run and a watchdog run against the
# simulator on a loopback address, then a guarded recording that Philo's
# prompt stops and the watchdog mends: no Roku, no SageTV and no network
# needed.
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

# A second simulated box, whose SageTV records from Roku2 and whose Philo
# pauses for its "are you still watching?" prompt 4 s into each play: the
# guard (GuardRecording=1) mends the recording once.
guarded=${ZAPLINE_SIM_GUARDED_ADDRESS:-127.0.0.78}
start_another_sim "$guarded" 60 --device Roku2 --recording --stop-after 4000 --stop-as prompt
printf '\r\n[Roku2]\r\nHomeWaitTime=300\r\nLaunchWaitTime=600\r\nMenuDrawWaitTime=300\r\nMenuScrollWaitTime=100\r\nPlayWaitTime=0\r\nConfirmTune=1\r\nGuardRecording=1\r\nGuardLookTime=2000\r\n' \
  >>"$scratch/zapline.ini"

echo
echo "\$ zapline Roku2 5 $guarded      # a recording on channel 5, guarded"
"$scratch/zapline" Roku2 5 "$guarded"
echo
echo "\$ zapline Roku2 0 $guarded $guarded      # watchdog: it records, and Philo plays"
"$scratch/zapline" Roku2 0 "$guarded" "$guarded"
echo
echo "(Philo's prompt pauses the play 4 s after it began)"
sleep 4
echo "\$ zapline Roku2 0 $guarded $guarded      # watchdog: Philo stopped, so channel 5 again"
"$scratch/zapline" Roku2 0 "$guarded" "$guarded"
echo
echo "zapline.ini afterwards:"
tr -d '\r' <"$scratch/zapline.ini" | sed 's/^/    /'
echo "zapline.log afterwards:"
tr -d '\r' <"$scratch/zapline.log" | sed 's/^/    /'
