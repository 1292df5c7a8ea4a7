#!/usr/bin/env bash
# The side-by-side benchmark: zapline against a bare socket client of our own
# (bare_client.c), one curl process per request, and one curl process given
# all the URLs, all talking to the same nginx on 127.0.0.90 that plays a Roku
# with the Philo app (port 8060) and a SageX server with 8 inputs (port 8080).
# First it checks that every client sent the same requests as zapline (bare
# client: the same bytes), then it times them in rounds, the order rotated
# from round to round, and prints medians, minimum, maximum, the ratios and
# zapline's peak resident memory against the targets.
#
# Usage: bench/run.sh [rounds [zapline...]]
# 50 rounds by default. Without programs it builds and times the release
# build; given programs (say, another build, for a before and after), it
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
user=sage
pass=wuxo
credentials=$(printf '%s:%s' "$user" "$pass" | base64)
device=Roku1
philo=196460
# per-request curl on the channel-500 run takes seconds a run: every 10th round
curl_each_every=10
export LC_ALL=C

# ---- what the benchmark needs ----------------------------------------------
missing=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
command -v curl >/dev/null || missing+=(curl)
command -v strace >/dev/null || missing+=(strace)
command -v cc >/dev/null || missing+=(gcc)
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

if [ "${#programs[@]}" -eq 0 ]; then
  echo "== building"
  cmake --preset release >/dev/null
  cmake --build --preset release --target zapline -j 2 >/dev/null
  programs=("$PWD/build/release/zapline")
fi
# The programs' labels: zapline, then zapline2, zapline3, ...
labels=()
for n in "${!programs[@]}"; do labels+=("zapline$([ "$n" -eq 0 ] || echo $((n + 1)))"); done

# zapline's settings file lives beside it, and each store of it is flushed to
# disk: the folder's file system counts (TMPDIR picks another).
work=$(mktemp -d -t zapline-bench.XXXXXX)
nginx_pid=
stop() {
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

# ---- the peer ----------------------------------------------------------------
# SageTV's inputs; the fifth one's remote is ROKU1, the tuning device Roku1
# but for the letters' case, and it records nothing.
inputs=()
for n in 1 2 3 4 5 6 7 8; do inputs+=("Hauppauge HD PVR Capture Device $n Component"); done
matched=4
remote_of() { if [ "$1" -eq "$matched" ]; then echo ROKU1; else echo "Roku$(($1 + 1))"; fi; }
escaped() { printf '%s' "${1// /%20}"; }  # the names hold no other byte that is escaped

xml='<?xml version=\"1.0\" encoding=\"UTF-8\" ?>'
mkdir -p "$work/peer/logs" "$work/peer/tmp"
{
  cat <<EOF
worker_processes 1;
daemon off;
pid $work/peer/nginx.pid;
error_log $work/peer/logs/error.log;
events { worker_connections 256; }
http {
  log_format check '\$request_method \$request_uri \$status';
  access_log $work/peer/logs/access.log check;
  client_body_temp_path $work/peer/tmp/body;
  proxy_temp_path $work/peer/tmp/proxy;
  fastcgi_temp_path $work/peer/tmp/fastcgi;
  uwsgi_temp_path $work/peer/tmp/uwsgi;
  scgi_temp_path $work/peer/tmp/scgi;
  server_tokens off;
  default_type text/xml;
  # nginx closes each connection after its answer, so that the connections'
  # TIME_WAIT stays on its side: on the clients' side, tens of thousands of
  # them would slow every connect down while the kernel looks for a free port.
  keepalive_timeout 0;
  map_hash_bucket_size 256;

  server {
    listen $address:8060;
    location = /query/apps {
      return 200 "$xml\n<apps>\n\t<app id=\"31012\" type=\"menu\" version=\"1.0.2\">Weather Now</app>\n\t<app id=\"12\" type=\"appl\" version=\"5.2.1\">Netflix</app>\n\t<app id=\"$philo\" type=\"appl\" version=\"4.3.0\">Philo</app>\n</apps>\n";
    }
    # Another app is in front, so a tuning run sends Home first.
    location = /query/active-app {
      return 200 "$xml\n<active-app>\n\t<app id=\"12\" type=\"appl\" version=\"5.2.1\">Netflix</app>\n</active-app>\n";
    }
    location ^~ /launch/ { return 200 ""; }
    location ^~ /keypress/ { return 200 ""; }
    location / { return 404; }
  }

  map \$request_uri \$sagex {
    default "";
EOF
  items=""
  for n in "${!inputs[@]}"; do
    items+="    <Item><![CDATA[${inputs[$n]}]]></Item>\n"
  done
  printf '    "/sagex/api?command=GetConfiguredCaptureDeviceInputs" "%s\\n<sageResponse>\\n<Result size=\\"%d\\">%s</Result>\\n</sageResponse>\\n";\n' \
    "$xml" "${#inputs[@]}" "$items"
  for n in "${!inputs[@]}"; do
    printf '    "/sagex/api?command=GetInfraredTunerRemoteName&1=%s" "%s<sageResponse><Result><![CDATA[%s]]></Result></sageResponse>\\n";\n' \
      "$(escaped "${inputs[$n]}")" "$xml" "$(remote_of "$n")"
    printf '    "/sagex/api?command=GetCaptureDeviceCurrentRecordFile&1=%s" "%s\\n<sageResponse/>\\n";\n' \
      "$(escaped "${inputs[$n]}")" "$xml"
  done
  cat <<EOF
  }
  server {
    listen $address:8080;
    location = /sagex/api {
      if (\$http_authorization != "Basic $credentials") { return 401 "$xml<sageResponse><error>Unauthorized</error></sageResponse>\n"; }
      if (\$sagex = "") { return 404; }
      return 200 \$sagex;
    }
    location / { return 404; }
  }
}
EOF
} >"$work/peer/nginx.conf"

for port in 8060 8080; do
  if "$curl" -s -o /dev/null "http://$address:$port/" 2>/dev/null; then
    echo "something already answers on $address:$port; the benchmark needs that address" >&2
    exit 1
  fi
done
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

# ---- the runs ----------------------------------------------------------------
# zapline in a folder of its own for each run: its settings file lies beside it.
settings() {  # device section values: AppID and the five waits, or just AppID
  printf '[%s]\r\nAppID=%s\r\n' "$device" "$philo"
  if [ $# -gt 0 ]; then
    printf 'HomeWaitTime=%s\r\nLaunchWaitTime=%s\r\nMenuDrawWaitTime=%s\r\nMenuScrollWaitTime=%s\r\nPlayWaitTime=%s\r\n' "$@"
  fi
  printf '\r\n[SageX]\r\nUsername=%s\r\nPassword=%s\r\n' "$user" "$pass"
}
for n in "${!programs[@]}"; do
  for run in tune500 watchdog tune20; do
    mkdir -p "$work/$run.${labels[$n]}"
    cp "${programs[$n]}" "$work/$run.${labels[$n]}/zapline"
  done
  settings 0 0 0 0 0 >"$work/tune500.${labels[$n]}/zapline.ini"
  settings >"$work/watchdog.${labels[$n]}/zapline.ini"
  settings 10 10 10 10 10 >"$work/tune20.${labels[$n]}/zapline.ini"
done

# What each run asks, step by step, as the bare client's plan; each wait of
# more than 0 ms is one sleep. Another app is in front, so a tuning run sends
# Home and waits HomeWaitTime too: channel 500 makes 506 exchanges, and
# channel 20 with 10 ms waits sleeps 10 (Home) + 10 (launch) + 10 (guide)
# + 19 x 10 (Downs) + 10 (play) = 230 ms.
roku() { echo "req $1 $address 8060 $2 -"; }
pause() { [ "$1" -eq 0 ] || echo "sleep $1"; }
tune_plan() {  # channel home launch menudraw menuscroll play
  roku GET /query/active-app
  roku POST /keypress/Home; pause "$2"
  roku POST "/launch/$philo"; pause "$3"
  roku POST /keypress/Up; roku POST /keypress/Right; roku POST /keypress/Select; pause "$4"
  for ((n = 1; n < $1; n++)); do roku POST /keypress/Down; pause "$5"; done
  pause "$6"
  roku POST /keypress/Select
}
watchdog_plan() {
  echo "req GET $address 8080 /sagex/api?command=GetConfiguredCaptureDeviceInputs $credentials"
  for name in "${inputs[@]}"; do
    echo "req GET $address 8080 /sagex/api?command=GetInfraredTunerRemoteName&1=$(escaped "$name") $credentials"
  done
  echo "req GET $address 8080 /sagex/api?command=GetCaptureDeviceCurrentRecordFile&1=$(escaped "${inputs[$matched]}") $credentials"
  roku POST /keypress/Home
}
tune_plan 500 0 0 0 0 0 >"$work/tune500.plan"
watchdog_plan >"$work/watchdog.plan"
tune_plan 20 10 10 10 10 10 >"$work/tune20.plan"
paced_waits=$(awk '$1 == "sleep" {sum += $2} END {print sum}' "$work/tune20.plan")

# The curl commands of a plan: one process a request, or one for all of them.
# HTTP/1.0 as zapline sends it; nginx closes every connection anyway, so curl
# too opens one for each request.
curl_args() {  # METHOD HOST PORT TARGET CREDENTIALS
  local userinfo=
  [ "$5" = - ] || userinfo="$user:$pass@"
  printf -- '-s\t-o\t/dev/null\t--http1.0\t'
  [ "$1" = GET ] || printf -- '-X\t%s\t' "$1"
  printf 'http://%s%s:%s%s' "$userinfo" "$2" "$3" "$4"
}
curl_each() {
  while read -r kind method host port target creds; do
    [ "$kind" = req ] || continue
    printf 'cmd\t%s\t%s\n' "$curl" "$(curl_args "$method" "$host" "$port" "$target" "$creds")"
  done <"$1"
}
curl_all() {
  local line="cmd\t$curl" first=1
  while read -r kind method host port target creds; do
    [ "$kind" = req ] || continue
    [ "$first" = 1 ] || line+="\t--next"
    first=0
    line+="\t$(curl_args "$method" "$host" "$port" "$target" "$creds")"
  done <"$1"
  printf '%b\n' "$line"
}
job() { printf 'job\t%s\t%s\n' "$1" "${2:-1}"; }
{
  for label in "${labels[@]}"; do
    job "tune500/$label"; printf 'cmd\t%s\tRoku1\t500\t%s\n' "$work/tune500.$label/zapline" "$address"
    job "watchdog/$label"; printf 'cmd\t%s\tRoku1\t0\t%s\t%s\n' "$work/watchdog.$label/zapline" "$address" "$address"
    job "tune20/$label"; printf 'cmd\t%s\tRoku1\t20\t%s\n' "$work/tune20.$label/zapline" "$address"
  done
  job tune500/bare; printf 'cmd\t%s\t%s\n' "$work/bare_client" "$work/tune500.plan"
  job tune500/curl-each "$curl_each_every"; curl_each "$work/tune500.plan"
  job tune500/curl-all; curl_all "$work/tune500.plan"
  job watchdog/bare; printf 'cmd\t%s\t%s\n' "$work/bare_client" "$work/watchdog.plan"
  job watchdog/curl-each; curl_each "$work/watchdog.plan"
  job watchdog/curl-all; curl_all "$work/watchdog.plan"
  job tune20/bare; printf 'cmd\t%s\t%s\n' "$work/bare_client" "$work/tune20.plan"
} >"$work/jobs"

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
on_wire() {  # runs a job once under strace; prints each connection's peer and bytes
  one_job "$1"
  strace -f -qq -e trace=connect,sendto -e signal=none -xx -s 65536 -o "$work/strace" \
    "$work/timer" 0 "$work/one.jobs" /dev/null
  sed -n -E 's/.*connect\([0-9]+, \{sa_family=AF_INET, sin_port=htons\(([0-9]+)\), sin_addr=inet_addr\("([^"]*)"\).*/connect \2 \1/p;
             s/.*sendto\([0-9]+, "([^"]*)".*/send \1/p' "$work/strace"
}
check_failed=0
for run in tune500 watchdog tune20; do
  logged "$run/zapline" >"$work/$run.zapline.log"
  expected=$(grep -c '^req ' "$work/$run.plan")
  got=$(wc -l <"$work/$run.zapline.log")
  if [ "$got" != "$expected" ] || grep -qv ' 200$' "$work/$run.zapline.log"; then
    echo "  $run: zapline made $got requests, the plan has $expected, or some were not answered 200" >&2
    check_failed=1
  fi
  for client in "${labels[@]:1}" bare curl-each curl-all; do
    grep -q "^job"$'\t'"$run/$client"$'\t' "$work/jobs" || continue
    logged "$run/$client" >"$work/$run.$client.log"
    if cmp -s "$work/$run.zapline.log" "$work/$run.$client.log"; then
      echo "  $run: $client sent the same $got requests (method and target) as zapline"
    else
      echo "  $run: $client sent other requests than zapline:" >&2
      diff "$work/$run.zapline.log" "$work/$run.$client.log" | head -5 >&2
      check_failed=1
    fi
  done
  on_wire "$run/bare" >"$work/$run.bare.wire"
  for label in "${labels[@]}"; do
    on_wire "$run/$label" >"$work/$run.$label.wire"
    if [ -s "$work/$run.bare.wire" ] && cmp -s "$work/$run.$label.wire" "$work/$run.bare.wire"; then
      echo "  $run: the bare client sent $label's bytes exactly, to the same address and port"
    else
      echo "  $run: the bare client's bytes differ from $label's" >&2
      diff "$work/$run.$label.wire" "$work/$run.bare.wire" | head -4 >&2
      check_failed=1
    fi
  done
done
[ "$check_failed" = 0 ] || { echo "the clients do not send the same requests; nothing timed" >&2; exit 1; }

# ---- timing --------------------------------------------------------------------
# nginx logs on while timing: the same write for every client's request.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
filesystem=$(stat -f -c %T "$work")
echo "== timing $rounds rounds (load average $load_before)"
"$work/timer" "$rounds" "$work/jobs" "$work/samples" >"$work/summary"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

awk -F'\t' -v waits="$paced_waits" -v load_before="$load_before" -v load_after="$load_after" \
    -v rounds="$rounds" -v filesystem="$filesystem" -v cores="$(nproc)" -v labels="${labels[*]}" '
  { n[$1] = $2; med[$1] = $3 / 1000; lo[$1] = $4 / 1000; hi[$1] = $5 / 1000; rss[$1] = $6; bad[$1] += $7 }
  function row(run, client, shift,   key) {
    key = run "/" client
    printf "  %-9s %-10s %4d %10.2f %10.2f %10.2f", run, client, n[key], med[key] - shift, lo[key] - shift, hi[key] - shift
    if (client ~ /^zapline/) printf "   peak RSS %5d KiB", rss[key]
    else printf "   zapline/%s %6.3f", client, (med[run "/zapline"] - shift) / (med[key] - shift)
    if (client ~ /^zapline./) printf "   %s/bare %6.3f", client, (med[key] - shift) / (med[run "/bare"] - shift)
    printf "\n"
  }
  function programs(run, shift,   i) { for (i = 1; i <= count; i++) row(run, label[i], shift) }
  function verdict(name, value, limit, op, shown) {
    ok = (op == "<=") ? value <= limit : value >= limit
    printf "  %-52s %-12s target %s %-8s %s\n", name, shown, op, limit, ok ? "met" : "MISSED"
    missed += !ok
  }
  END {
    printf "\n  %-9s %-10s %4s %10s %10s %10s   (ms)\n", "run", "client", "runs", "median", "min", "max"
    count = split(labels, label, " ")
    programs("tune500", 0); row("tune500", "bare", 0); row("tune500", "curl-each", 0); row("tune500", "curl-all", 0)
    programs("watchdog", 0); row("watchdog", "bare", 0); row("watchdog", "curl-each", 0); row("watchdog", "curl-all", 0)
    programs("tune20", waits); row("tune20", "bare", waits)
    printf "  tune500: channel 500, waits 0, 506 exchanges; watchdog: 8 inputs, 11 exchanges;\n"
    printf "  tune20: channel 20, waits 10 ms, 26 exchanges, shown less its %d ms of waits\n\n", waits
    peak = rss["tune500/zapline"]; if (rss["watchdog/zapline"] > peak) peak = rss["watchdog/zapline"]
    if (rss["tune20/zapline"] > peak) peak = rss["tune20/zapline"]
    r = med["tune500/zapline"] / med["tune500/bare"]; verdict("tuning ch.500: zapline / bare client", r, 1.10, "<=", sprintf("%.3f", r))
    r = med["watchdog/zapline"] / med["watchdog/bare"]; verdict("watchdog 8 inputs: zapline / bare client", r, 1.3, "<=", sprintf("%.3f", r))
    r = (med["tune20/zapline"] - waits) / (med["tune20/bare"] - waits)
    verdict("pacing overhead: zapline / bare client", r, 1.5, "<=", sprintf("%.3f", r))
    verdict("peak resident memory of a run (KiB)", peak, 4096, "<=", peak)
    r = med["tune500/curl-each"] / med["tune500/zapline"]; verdict("tuning ch.500: curl per request / zapline", r, 50, ">=", sprintf("%.1f", r))
    r = med["tune500/curl-all"] / med["tune500/zapline"]; verdict("tuning ch.500: one curl for all URLs / zapline", r, 1, ">=", sprintf("%.3f", r))
    for (key in bad) if (bad[key] > 0) printf "  %s: %d runs failed\n", key, bad[key]
    printf "\n  %d rounds; load average before %s, after %s (%d cores); zapline on %s\n", rounds, load_before, load_after, cores, filesystem
  }' "$work/summary"
