#!/bin/sh
# gentuner, laid out as installed and run through the link that SageTV
# runs, against the simulator on a loopback address: the plugin's four
# commands, a TUNE that makes zapline step the simulated Roku, and
# zapline-check --gentuner asking the Roku that gentuner tunes with.
#
#   gentuner_test.sh [ZAPLINE [ZAPLINE_SIM [GENTUNER [ZAPLINE_CHECK]]]]
#
# The defaults are those of the release build tree. The simulator plays on
# $GENTUNER_TEST_ADDRESS (127.0.2.1 by default: outside 127.0.0.2-254, where
# the end-to-end tests place their test peers), and stops by itself.
set -eu
cd "$(dirname "$0")/../.."
absolute() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$PWD" "$(basename "$1")"); }
zapline=$(absolute "${1:-build/release/zapline}")
sim=$(absolute "${2:-build/release/tools/zapline-sim}")
gentuner=$(absolute "${3:-packaging/linux/gentuner}")
zapline_check=$(absolute "${4:-build/release/zapline-check}")
address=${GENTUNER_TEST_ADDRESS:-127.0.2.1}
dead=127.0.2.253  # nothing listens there

scratch=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true  # ended by the signal just sent
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
# check LABEL EXPECTED ACTUAL
check() {
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

# /opt/zapline and /opt/sagetv/server, as the guide sets them up.
home=$scratch/opt/zapline
server=$scratch/opt/sagetv/server
mkdir -p "$home" "$server"
cp "$zapline" "$home/zapline"
cp "$gentuner" "$home/gentuner"
ln -s "$home/gentuner" "$server/gentuner"
# A comment, a blank line, a remote indented and with a tab, and the
# simulated Roku's line ending in CR LF as an editor on Windows writes it.
printf '# test remotes\nRoku1 %s\r\n\n  Den2\t%s\n' "$address" "$dead" >"$home/gentuner.conf"
# No waits, so that the tune takes no time.
printf '[Roku1]\r\nHomeWaitTime=0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\nPlayWaitTime=0\r\n' \
  >"$home/zapline.ini"

# The simulator's usage: an answer on standard output when asked for, a
# refusal on standard error for a wrong option.
status=0
usage=$("$sim" --help 2>"$scratch/err") || status=$?
check "zapline-sim --help: the usage on standard output, status 0" \
  "0 usage: zapline-sim [--address 127.x.y.z] [--seconds N] [--device NAME] " \
  "$status $(printf '%s\n' "$usage" | head -n 1) $(cat "$scratch/err")"
status=0
"$sim" --bogus >"$scratch/out" 2>"$scratch/err" || status=$?
check "zapline-sim with a wrong option: the usage on standard error, status 2" \
  "2 usage: zapline-sim [--address 127.x.y.z] [--seconds N] [--device NAME]" \
  "$status $(cat "$scratch/out")$(head -n 1 "$scratch/err")"

# SageX on a port other than 8080, as where another server holds 8080.
"$sim" --address "$address" --seconds 60 --sage-port 8091 --ready-file "$scratch/ready" \
  >"$scratch/sim.out" 2>&1 &
sim_pid=$!
tries=0
until [ -f "$scratch/ready" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$sim_pid" 2>/dev/null; then
    cat "$scratch/sim.out" >&2
    echo "the simulator did not start on $address" >&2
    exit 1
  fi
  sleep 0.05
done

# run COMMAND...: the link's standard output in $out, standard error in $err
# and exit status in $status.
run() {
  status=0
  "$server/gentuner" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}
# The simulated Roku's requests so far, one a line.
roku_requests() { sed -n 's/^  \[roku \] \(.*\) HTTP\/1\.0$/\1/p' "$scratch/sim.out"; }
newline='
'

check "the simulator plays SageX on the port asked for" \
  "zapline-sim: Roku on $address:8060, SageX on $address:8091, for 60 s" "$(head -n 1 "$scratch/sim.out")"

run REMOTES
check "REMOTES lists the remotes in order" "0 Roku1${newline}Den2" "$status $out"

run CAN_TUNE Roku1
check "CAN_TUNE a remote: OK" "0 OK" "$status $out"
run CAN_TUNE Den2
check "CAN_TUNE the indented remote: OK" "0 OK" "$status $out"
run CAN_TUNE roku1
check "CAN_TUNE a remote that is not configured: no OK" "1 " "$status $out"

run KEYS Roku1
check "KEYS: none" "0 " "$status $out"

# Outside text with backslashes comes back as it is: dash's echo would end
# the line at "\c" and turn "\n" into a line end.
conf_path=$(readlink -f -- "$home")/gentuner.conf
run CAN_TUNE 'Ro\cku\n1'
check "a remote name with backslashes, on standard error as given" \
  "1 gentuner: no remote named 'Ro\cku\n1' in $conf_path" "$status $err"
status=0
err=$(ZAPLINE_DIR='/nowhere/a\cb\n' "$server/gentuner" REMOTES 2>&1 >/dev/null) || status=$?
check "a folder with backslashes, on standard error as given" \
  "1 gentuner: cannot read /nowhere/a\cb\n/gentuner.conf" "$status $err"

run TUNE Roku1 5
check "TUNE: status, and nothing on standard output" "0 " "$status $out"
case $err in
  *"  Tuning channel 5 on Roku1"*) tuned=yes ;;
  *) tuned="no; standard error: $err" ;;
esac
check "TUNE: zapline's lines on standard error" yes "$tuned"
check "TUNE: the Roku stepped to channel 5" \
  "GET /query/apps
GET /query/active-app
POST /keypress/Home
POST /launch/12345
POST /keypress/Up
POST /keypress/Right
POST /keypress/Select
POST /keypress/Down
POST /keypress/Down
POST /keypress/Down
POST /keypress/Down
POST /keypress/Select" "$(roku_requests)"
check "TUNE: the simulator's console says which channel Philo plays" "  [philo] plays channel 5" \
  "$(grep -F '[philo]' "$scratch/sim.out")"
check "TUNE: zapline ran from its own folder and stored the app ID" "AppID=12345" \
  "$(tr -d '\r' <"$home/zapline.ini" | grep '^AppID=')"
check "TUNE: zapline.log beside zapline" "  Tuning channel 5 on Roku1" \
  "$(tr -d '\r' <"$home/zapline.log" | sed -n 's/.*\(  Tuning channel .*\)/\1/p')"

run TUNE Den2 7
case $err in
  *"  Could not detect app ID"*) other=yes ;;
  *) other="no; standard error: $err" ;;
esac
check "TUNE another remote: zapline asked the other Roku's address" yes "$other"
check "TUNE another remote: the simulated Roku got nothing more" 12 "$(roku_requests | wc -l | tr -d ' ')"

log_before=$(cat "$home/zapline.log")
run TUNE Nobody 3
check "TUNE a remote that is not configured: status 1" 1 "$status"
check "TUNE a remote that is not configured: zapline not run" "$log_before" "$(cat "$home/zapline.log")"

run TUNE Roku1
check "TUNE without a channel: usage" 2 "$status"

# A copy outside the folder finds it through ZAPLINE_DIR.
mkdir "$scratch/elsewhere"
cp "$gentuner" "$scratch/elsewhere/gentuner"
status=0
out=$(ZAPLINE_DIR=$home "$scratch/elsewhere/gentuner" CAN_TUNE Roku1) || status=$?
check "ZAPLINE_DIR names the folder" "0 OK" "$status $out"

# A remote on two lines, as when a line is added below a sample's example:
# listed once and told, and never tuned, since its Roku cannot be told.
conf=$home/gentuner.conf
cp "$conf" "$scratch/gentuner.conf.kept"
printf 'Roku1 %s\nDen2 %s\nRoku1 %s\n' "$dead" "$address" "$address" >"$conf"
twice="gentuner: $conf_path names the remote 'Roku1' on more than one line: keep one"
run REMOTES
check "REMOTES lists a remote given twice once" "0 Roku1${newline}Den2" "$status $out"
check "REMOTES tells of the remote given twice" "$twice" "$err"
run CAN_TUNE Roku1
check "CAN_TUNE a remote given twice: no OK, and why" "1 $twice" "$status $out$err"
run KEYS Roku1
check "KEYS of a remote given twice: refused" "1 $twice" "$status $out$err"
requests_before=$(roku_requests | wc -l | tr -d ' ')
log_before=$(cat "$home/zapline.log")
run TUNE Roku1 4
check "TUNE a remote given twice: refused, and why" "1 $twice" "$status $out$err"
check "TUNE a remote given twice: zapline not run" "$log_before" "$(cat "$home/zapline.log")"
check "TUNE a remote given twice: the Roku got nothing" "$requests_before" \
  "$(roku_requests | wc -l | tr -d ' ')"
run CAN_TUNE Den2
check "CAN_TUNE another remote beside one given twice: OK" "0 OK" "$status $out$err"

# The shipped sample names no remote; a line added below it is the only one.
sample=$(dirname "$gentuner")/gentuner.sample.conf
cp "$sample" "$conf"
run REMOTES
check "REMOTES of the sample as shipped: none" "0 " "$status $out$err"
printf 'Roku1 %s\n' "$address" >>"$conf"
run REMOTES
check "REMOTES of the sample and the line added below it" "0 Roku1" "$status $out$err"
cp "$scratch/gentuner.conf.kept" "$conf"

# zapline-check --gentuner reads the file as gentuner does: for each form,
# the check's Roku is the address that gentuner's TUNE passes to zapline
# (here a stand-in that prints it), and a remote gentuner refuses is one
# the check fails and asks no box for.
agree=$scratch/agree
mkdir "$agree"
cp "$gentuner" "$agree/gentuner"
cp "$zapline_check" "$agree/zapline-check"
printf '#!/bin/sh\nprintf "%%s\\n" "$3"\n' >"$agree/zapline"
chmod +x "$agree/zapline"
printf '[Roku1]\r\nConfirmTune=1\r\n[SageX]\r\nPort=8091\r\n' >"$agree/zapline.ini"
for form in \
  "Roku1 $address" \
  "# mine\n\n  Roku1\t$address\r\n" \
  "Den2 $dead\nRoku1 $address  # the den" \
  "Roku1 $address\r\r\n" \
  "#Roku1 $dead\nRoku1 $address" \
  "Roku1 $dead\nRoku1 $address\n" \
  "Roku1 $address\nDen2\n" \
  "roku1 $address\n" \
  "#Roku1 $address\n"; do
  printf "$form" >"$agree/gentuner.conf"
  label="gentuner.conf $(printf '%s' "$form" | tr '\\' /)"
  status=0
  tuned=$(ZAPLINE_DIR=$agree "$agree/gentuner" TUNE Roku1 5 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 0 ] || tuned=refused
  # The check's lines show a control byte as \xNN.
  tuned=$(printf '%s' "$tuned" | sed "s/$(printf '\r')/\\\\x0D/g")
  checked=$("$agree/zapline-check" --gentuner Roku1 2>&1) || true
  said=$(printf '%s\n' "$checked" | sed -n 's/^\[ ok \] Line [0-9]*: gentuner tunes the remote Roku1 with the Roku at \(.*\)\.\r$/\1/p')
  [ -n "$said" ] || said=refused
  check "$label: the check's Roku is gentuner's" "$tuned" "$said"
  if [ "$said" = refused ]; then
    case $checked in
      *"answers on port"* | *"No answer from the Roku"*) asked="a Roku" ;;
      *) asked=none ;;
    esac
    check "$label: refused, no Roku asked" none "$asked"
  fi
done
# What the check asked of the box that gentuner tunes: the simulated Roku's
# answers, and none from the others.
printf 'Roku1 %s\n' "$address" >"$agree/gentuner.conf"
status=0
checked=$("$agree/zapline-check" --gentuner Roku1 "$address") || status=$?
check "zapline-check --gentuner: the sim's Roku and SageX check out" "0" "$status"
case $checked in
  *"[ ok ] The Roku at $address answers on port 8060."*) asked=yes ;;
  *) asked="no; the check said: $checked" ;;
esac
check "zapline-check --gentuner: asked the Roku of gentuner.conf's line" yes "$asked"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all gentuner checks passed"
