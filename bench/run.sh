#!/usr/bin/env bash
# The side-by-side benchmark: zapline against a bare socket client of our own
# (bare_client.c), one curl process per request, and one curl process given
# all the URLs, all talking to the same nginx on 127.0.0.90 that plays the
# simulator's Roku with the Philo app (port 8060) and its SageX server
# (port 8080) with 8 capture device inputs, each of which the watchdog run
# asks about: bench/report.py asks zapline-sim for the answers and writes
# the peer's configuration, the plans and the jobs. First it checks that every client sent the same requests as zapline (bare
# client: the same bytes), then it times them in rounds, the order rotated
# from round to round, and prints medians, minimum, maximum, the ratios and
# zapline's peak resident memory against the targets.
#
# Usage: bench/run.sh [rounds [zapline...]]
# 50 rounds by default. Without programs it builds and times what users
# run: the packages' fully static programs (the linux-package preset, with
# ZAPLINE_STATIC=ON); given programs (say, another build, for a before and after), it
# times them side by side, the first one against the targets, and checks
# each of them first like the other clients. It may install nginx, curl and
# strace with apt-get when they are missing, so run it as root on a fresh
# machine. Nothing leaves the loopback interface. ZAPLINE_BENCH_KEEP=1 keeps
# the work folder (peer configuration, plans, logs, samples) for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-50}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/run.sh [rounds [zapline...]]" >&2; exit 2; }
programs=()
for program in "${@:2}"; do
  [ -x "$program" ] || { echo "not an executable: $program" >&2; exit 2; }
  programs+=("$(realpath "$program")")
done
address=127.0.0.90
sim_address=127.0.0.91
export LC_ALL=C

# ---- what the benchmark needs ----------------------------------------------
missing=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
command -v curl >/dev/null || missing+=(curl)
command -v strace >/dev/null || missing+=(strace)
command -v cc >/dev/null || missing+=(gcc)
command -v python3 >/dev/null || missing+=(python3)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "== installing ${missing[*]}"
  if pgrep -x apt >/dev/null || pgrep -x apt-get >/dev/null; then
    echo "another apt is running; try again when it is done" >&2
    exit 1
  fi
  # The package would start a system nginx on port 80; only ours may run.
  policy=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod +x "$policy"
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  [ -z "$policy" ] || rm -f "$policy"
fi
nginx=$(command -v nginx || echo /usr/sbin/nginx)
curl=$(command -v curl)

echo "== building (linux-package: the fully static programs the packages carry)"
cmake --preset linux-package >/dev/null
cmake --build --preset linux-package -j 2 >/dev/null
sim_program=$PWD/build/linux-package/tools/zapline-sim
[ "${#programs[@]}" -gt 0 ] || programs=("$PWD/build/linux-package/zapline")
# The programs' labels: zapline, then zapline2, zapline3, ...
labels=()
for n in "${!programs[@]}"; do labels+=("zapline$([ "$n" -eq 0 ] || echo $((n + 1)))"); done

# zapline's settings file lives beside it, and each store of it is flushed to
# disk: the folder's file system counts (TMPDIR picks another).
work=$(mktemp -d -t zapline-bench.XXXXXX)
nginx_pid=
sim_pid=
stop() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then
    if [ -s "$work/peer/nginx.pid" ]; then
      kill -TERM "$(cat "$work/peer/nginx.pid")" 2>/dev/null || true
    else
      kill -TERM "$nginx_pid" 2>/dev/null || true
    fi
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [ -n "${ZAPLINE_BENCH_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap stop EXIT
trap 'exit 130' INT TERM

cc -O2 -Wall -o "$work/bare_client" bench/bare_client.c
# Static where libc.a exists: the peak resident memory that wait4 reports is
# at least the spawning process's own, which is then smaller.
cc -O2 -Wall -static -o "$work/timer" bench/timer.c 2>/dev/null ||
  cc -O2 -Wall -o "$work/timer" bench/timer.c

# ---- the peer: the simulator's answers, played by nginx ------------------------
for port in 8060 8080; do
  for at in "$address" "$sim_address"; do
    if "$curl" -s -o /dev/null "http://$at:$port/" 2>/dev/null; then
      echo "something already answers on $at:$port; the benchmark needs that address" >&2
      exit 1
    fi
  done
done
# The tuning device's remote in the letters' case of another: matched all the same.
"$sim_program" --address "$sim_address" --seconds 60 --device ROKU1 --inputs "$(python3 bench/report.py inputs)" \
  --ready-file "$work/sim.ready" >"$work/sim.out" 2>&1 &
sim_pid=$!
tries=0
until [ -f "$work/sim.ready" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] && kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.out" >&2; exit 1; }
  sleep 0.05
done
python3 bench/report.py prepare "$work" "$sim_address" "$address" "$curl" "${labels[@]}"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true  # ended by the signal just sent
sim_pid=

# Bounded: it ends by itself after an hour at most, and stop() ends it sooner.
timeout 3600 "$nginx" -p "$work/peer/" -c "$work/peer/nginx.conf" -e "$work/peer/logs/error.log" &
nginx_pid=$!
tries=0
until [ -s "$work/peer/nginx.pid" ] && "$curl" -s -o /dev/null "http://$address:8060/query/apps" 2>/dev/null &&
  "$curl" -s -o /dev/null "http://$address:8080/" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$nginx_pid" 2>/dev/null; then
    echo "nginx did not start:" >&2
    cat "$work/peer/logs/error.log" >&2
    exit 1
  fi
  sleep 0.05
done

# zapline in a folder of its own for each run: its settings file lies beside it.
for n in "${!programs[@]}"; do
  for run in tune500 watchdog tune20; do
    mkdir -p "$work/$run.${labels[$n]}"
    cp "${programs[$n]}" "$work/$run.${labels[$n]}/zapline"
    cp "$work/$run.ini" "$work/$run.${labels[$n]}/zapline.ini"
  done
done

# ---- the check: every client sends what zapline sends ------------------------
echo "== checking the requests"
log=$work/peer/logs/access.log
one_job() {  # label -> a jobs file holding that job alone
  awk -v label="$1" -F'\t' '$1 == "job" {keep = ($2 == label)} keep' "$work/jobs" >"$work/one.jobs"
}
logged() {  # runs a job once; prints the requests nginx logged for it
  local before after last=
  one_job "$1"
  before=$(wc -l <"$log")
  "$work/timer" 0 "$work/one.jobs" /dev/null
  # nginx writes a line once its answer is out: wait until the count holds.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.05
    after=$(wc -l <"$log")
    [ "$after" != "${last:-}" ] || break
    last=$after
  done
  tail -n "+$((before + 1))" "$log" | head -n "$((after - before))"
}
on_wire() {  # runs a job once under strace, recording its connects and sends
  one_job "$1"
  strace -f -qq -e trace=connect,sendto -e signal=none -xx -s 65536 -o "$2" \
    "$work/timer" 0 "$work/one.jobs" /dev/null
}
while IFS=/ read -r run client; do
  logged "$run/$client" >"$work/$run.$client.log"
  case $client in zapline* | bare) on_wire "$run/$client" "$work/$run.$client.strace" ;; esac
done < <(awk -F'\t' '$1 == "job" {print $2}' "$work/jobs")
python3 bench/report.py check "$work"

# ---- timing --------------------------------------------------------------------
# nginx logs on while timing: the same write for every client's request.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
filesystem=$(stat -f -c %T "$work")
echo "== timing $rounds rounds (load average $load_before)"
"$work/timer" "$rounds" "$work/jobs" "$work/samples" >"$work/summary"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 bench/report.py report "$work" "$rounds" "$load_before" "$load_after" "$filesystem"
