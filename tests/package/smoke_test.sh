#!/bin/sh
# A package's own zapline tunes channel 3 on the package's own simulator:
# the message lines (without their time stamps), the requests the simulated
# box got and the app ID stored in zapline.ini must be those of a tuning run
# from another app.
#
#   smoke_test.sh FOLDER ADDRESS [RUNNER...]
#
# FOLDER holds zapline and zapline-sim (or zapline.exe and zapline-sim.exe),
# unpacked or installed; the run writes zapline.ini, zapline.log and the
# simulator's output there. ADDRESS is the loopback address the simulator
# plays on. RUNNER runs each program: nothing, "wine", or "chroot", which
# runs the programs as /zapline and /zapline-sim inside FOLDER (a folder
# that holds nothing but the package's programs and etc/hosts).
set -eu
folder=$(cd "$1" && pwd)
address=$2
shift 2
suffix=
[ -f "$folder/zapline.exe" ] && suffix=.exe
at=$folder/
case "${1:-}" in
  chroot) set -- chroot "$folder"; at=/ ;;
esac

tuned='  Roku active app ID is 2285
  Not at main menu, sending Home command on Roku1
  Launching Philo app on Roku1
  Tuning channel 3 on Roku1'
stepped='GET /query/apps
GET /query/active-app
POST /keypress/Home
POST /launch/12345
POST /keypress/Up
POST /keypress/Right
POST /keypress/Select
POST /keypress/Down
POST /keypress/Down
POST /keypress/Select'

rm -f "$folder/ready" "$folder/zapline.log"
printf '[Roku1]\r\nHomeWaitTime=0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\n' \
  >"$folder/zapline.ini"

# Under wine the process started here is wine's, not the simulator's: a
# signal would not reach the simulator, so it is left to end by itself.
seconds=60
[ "${1:-}" = wine ] && seconds=10
cd "$folder"
"$@" "${at}zapline-sim$suffix" --address "$address" --seconds "$seconds" --ready-file "${at}ready" \
  >sim.out 2>&1 &
sim=$!
tries=0
until [ -f ready ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$sim" 2>/dev/null; then
    cat sim.out >&2
    echo "the simulator did not start" >&2
    exit 1
  fi
  sleep 0.1
done
status=0
output=$("$@" "${at}zapline$suffix" Roku1 3 "$address") || status=$?
if [ "${1:-}" = wine ]; then
  wait "$sim"
else
  kill "$sim"
  wait "$sim" || true  # ended by the signal just sent
fi

# Day, date and time stand before the message: whatever the locale, three words.
output=$(printf '%s\n' "$output" | tr -d '\r' | sed 's/^[^ ]* [^ ]* [^ ]*  /  /')
requests=$(tr -d '\r' <sim.out | sed -n 's/^  \[roku \] \(.*\) HTTP\/1\.0$/\1/p')
failed=0
[ "$status" -eq 0 ] || { echo "zapline exited $status" >&2; failed=1; }
[ "$output" = "$tuned" ] || { printf 'zapline wrote:\n%s\n' "$output" >&2; failed=1; }
[ "$requests" = "$stepped" ] || { printf 'the simulator got:\n' >&2; cat sim.out >&2; failed=1; }
grep -q '^AppID=12345' zapline.ini || { echo "zapline.ini holds no AppID=12345:" >&2; cat zapline.ini >&2; failed=1; }
[ "$failed" -eq 0 ] && echo "zapline$suffix tuned the simulator of $folder"
exit "$failed"
