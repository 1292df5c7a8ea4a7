#!/bin/sh
# The guide's own commands for Linux, as written, against an install tree
# and its simulator, with the tree's paths in place of /opt/zapline,
# /opt/sagetv/server and /var/lib/zapline, and the simulator's address in
# place of the Roku's and SageTV's:
# - docker.md's gentuner script for SageTV's container answers REMOTES and
#   tunes through zapline's gentuner; the image's chmod 775 of it leaves
#   zapline's gentuner 0755;
# - the cron lines of linux.md and docker.md keep their lock in the same
#   root-only folder, with flock -n -o and timeout 5m; each, run the way
#   the guide runs it for SageTV as root (and docker.md's without docker),
#   makes a watchdog run; none runs while another holds the lock; and the
#   program gets no descriptor of the lock.
#
#   guide_test.sh SOURCE BUILD ADDRESS
set -eu
source=$1 build=$2 address=$3
work=$build/guide-test
prefix=$work/opt/zapline
server=$work/server
rm -rf "$work"
mkdir -p "$server"
cmake --install "$build" --prefix "$prefix" >/dev/null
printf 'Roku1 %s\n' "$address" >"$prefix/gentuner.conf"
printf '[Roku1]\r\nHomeWaitTime=0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\n' \
  >"$prefix/zapline.ini"
: >"$prefix/zapline.log"

fail() { echo "$*" >&2; exit 1; }
# The guide's text with the test's paths and addresses.
local_paths() {
  sed -e "s|/opt/sagetv/server|$server|g" -e "s|/opt/zapline|$prefix|g" -e "s|/var/lib/zapline|$work/lock|g" \
      -e "s|192\.168\.1\.240|$address|g" -e "s|127\.0\.0\.1|$address|g"
}
# The one line of FILE that matches PATTERN.
one_line() {
  found=$(grep -e "$2" "$source/docs/$1") || fail "docs/$1 has no line like $2"
  [ "$(printf '%s\n' "$found" | wc -l)" -eq 1 ] || fail "docs/$1 has more than one line like $2"
  printf '%s\n' "$found"
}

"$prefix/zapline-sim" --address "$address" --seconds 60 --ready-file "$work/ready" >"$work/sim.out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
tries=0
until [ -f "$work/ready" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 300 ] && kill -0 "$sim" 2>/dev/null || { cat "$work/sim.out" >&2; fail "the simulator did not start"; }
  sleep 0.1
done

# docker.md's gentuner script, made as docker.md makes it, minus docker exec.
script=$(one_line docker.md "^docker exec sagetv sh -c '.*/opt/sagetv/server/gentuner")
eval "$(printf '%s\n' "${script#docker exec sagetv }" | local_paths)"
[ "$("$server/gentuner" REMOTES)" = Roku1 ] || fail "docker.md's gentuner script does not list Roku1"
chmod 775 "$server/gentuner"  # as the image's start script does, at every start
[ "$(stat -c %a "$prefix/gentuner")" = 755 ] || fail "zapline's gentuner is $(stat -c %a "$prefix/gentuner")"
"$server/gentuner" TUNE Roku1 3 2>"$work/tune.err" || { cat "$work/tune.err" >&2; fail "TUNE failed"; }
grep -q 'Tuning channel 3 on Roku1' "$prefix/zapline.log" || fail "TUNE through the script did not tune"
grep -q '^AppID=12345' "$prefix/zapline.ini" || fail "TUNE through the script stored no AppID"

# The cron lines.
linux=$(one_line linux.md '^\* \* \* \* \* root ')
docker=$(one_line docker.md '^\* \* \* \* \* root ')
lock_of() { printf '%s\n' "$1" | sed -n 's|.*flock -n -o \([^ ]*\)/[^/ ]* .*|\1|p'; }
for line in "$linux" "$docker"; do
  for piece in "mkdir -p -m 700 $(lock_of "$line") && flock -n -o " " timeout 5m "; do
    case $line in *"$piece"*) ;; *) fail "a cron line lacks '$piece': $line" ;; esac
  done
done
[ -n "$(lock_of "$linux")" ] && [ "$(lock_of "$linux")" = "$(lock_of "$docker")" ] ||
  fail "the cron lines keep their locks apart: $(lock_of "$linux"), $(lock_of "$docker")"
case $(lock_of "$linux") in /tmp/* | /run/* | /var/tmp/*) fail "the lock lies where others may write" ;; esac
as_root() { printf '%s\n' "$1" | sed -e 's/^\* \* \* \* \* root //' -e 's/runuser -u sagetv -- //' \
  -e 's/docker exec -u sagetv sagetv //' | local_paths; }
watched='not currently recording from Roku1'
for line in "$linux" "$docker"; do
  before=$(grep -c "$watched" "$prefix/zapline.log" || true)
  sh -c "$(as_root "$line")" || fail "the cron line failed: $(as_root "$line")"
  [ "$(grep -c "$watched" "$prefix/zapline.log")" -gt "$before" ] || fail "no watchdog run from: $(as_root "$line")"
  [ "$(stat -c %a "$work/lock")" = 700 ] || fail "the lock's folder is $(stat -c %a "$work/lock")"
  # While another holds the lock, the line runs nothing.
  lock=$(lock_of "$(as_root "$line")")/watchdog-Roku1.lock
  before=$(grep -c "$watched" "$prefix/zapline.log")
  if flock "$lock" sh -c "$(as_root "$line")"; then fail "the line ran while its lock was held"; fi
  [ "$(grep -c "$watched" "$prefix/zapline.log")" -eq "$before" ] || fail "a watchdog run while the lock was held"
done
# What the program gets: a stand-in lists its open descriptors' targets.
printf '#!/bin/sh\nls -l /proc/$$/fd/ >"%s"\n' "$work/fds" >"$work/probe"
chmod 755 "$work/probe"
sh -c "$(as_root "$linux" | sed "s|$prefix/zapline |$work/probe |")"
[ -s "$work/fds" ] || fail "the stand-in did not run"
if grep -q 'watchdog-Roku1.lock' "$work/fds"; then fail "the program holds the lock's descriptor"; fi
echo "the guide's gentuner script and cron lines work as written"
