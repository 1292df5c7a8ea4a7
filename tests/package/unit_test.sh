#!/bin/sh
# The watchdog's service unit as installed, and a watchdog run confined the
# way the unit confines it.
#
#   unit_test.sh security SOURCE BUILD
#       systemd-analyze verify accepts the installed units, and
#       systemd-analyze security --offline=yes rates the service's exposure
#       at most 4.0
#   unit_test.sh confined BUILD ADDRESS
#       (root) a tuning run and a watchdog run as root against the installed
#       simulator, confined by the installed unit's own settings as far as
#       they can be had without systemd: a mount namespace in which the
#       folder is read-only but for the unit's ReadWritePaths
#       (ProtectSystem=strict), its CapabilityBoundingSet, NoNewPrivileges
#       and UMask, with zapline.ini, zapline.log and zapline.lock SageTV's
#       account's. No file can be added to the folder; the tune stores the
#       app ID, the file keeping its owner and mode; the log takes the
#       lines; every system call the runs make is in the unit's
#       SystemCallFilter and every socket's family in its
#       RestrictAddressFamilies, as strace sees them.
#
# The tools these need missing, or not root for the second, a test reports
# itself skipped (77), unless ZAPLINE_REQUIRE_ROOT=1 says that CI runs it as
# root with everything installed.
set -eu

skip() {
  [ "${ZAPLINE_REQUIRE_ROOT:-}" = 1 ] && { echo "$*" >&2; exit 1; }
  echo "$*: skipped"
  exit 77
}
fail() { echo "$*" >&2; exit 1; }

case $1 in
  security)
    source=$2 build=$3
    command -v systemd-analyze >/dev/null || skip "no systemd-analyze"
    prefix=$build/unit-test
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    cd "$prefix/systemd"
    complaints=$(systemd-analyze verify --man=no ./zapline-watchdog@Roku1.service ./zapline-watchdog@Roku1.timer 2>&1) ||
      fail "systemd-analyze verify: $complaints"
    [ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
    report=$(systemd-analyze security --offline=yes --no-pager ./zapline-watchdog@Roku1.service 2>&1) ||
      fail "systemd-analyze security: $report"
    exposure=$(printf '%s\n' "$report" | sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
    [ -n "$exposure" ] || fail "no exposure level in: $report"
    if awk -v level="$exposure" 'BEGIN { exit !(level > 4.0) }'; then
      printf '%s\n' "$report" | grep -v '✓' >&2
      fail "the watchdog's service is exposed at $exposure, above 4.0"
    fi
    echo "the watchdog's service: exposure $exposure"
    ;;

  confined)
    build=$2 address=$3
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    for tool in strace setpriv unshare systemd-analyze; do
      command -v "$tool" >/dev/null || skip "no $tool"
    done
    work=$build/confined-test
    prefix=$work/opt/zapline
    rm -rf "$work"
    mkdir -p "$work"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    sage=4242  # SageTV's account, by number
    ini=$prefix/zapline.ini
    log=$prefix/zapline.log
    lock=$prefix/zapline.lock
    printf '[Roku1]\r\nHomeWaitTime=0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\n' >"$ini"
    : >"$log"
    : >"$lock"
    chown "$sage:$sage" "$ini" "$log" "$lock"
    chmod 600 "$ini" "$lock"
    chmod 644 "$log"
    before=$(ls -A "$prefix" | sort | tr '\n' ' ')

    "$prefix/zapline-sim" --address "$address" --seconds 60 --ready-file "$work/ready" >"$work/sim.out" 2>&1 &
    sim=$!
    trap 'kill "$sim" 2>/dev/null || true' EXIT
    tries=0
    until [ -f "$work/ready" ]; do
      tries=$((tries + 1))
      [ "$tries" -le 300 ] && kill -0 "$sim" 2>/dev/null || { cat "$work/sim.out" >&2; fail "the simulator did not start"; }
      sleep 0.1
    done

    # The unit's settings, as installed.
    unit=$prefix/systemd/zapline-watchdog@.service
    setting() { sed -n "s/^$1=//p" "$unit" | tr '\n' ' ' | sed 's/ *$//'; }
    [ "$(setting ProtectSystem)" = strict ] || fail "the unit does not make the system read-only: ProtectSystem=strict"
    writable=$(setting ReadWritePaths | sed 's/\(^\| \)-/\1/g')
    for path in $writable; do
      case $path in "$prefix" | "$prefix"/*) ;; *) fail "the unit may write $path, outside its folder" ;; esac
    done
    bounding=-all
    for capability in $(setting CapabilityBoundingSet); do
      bounding=$bounding,+$(printf '%s' "${capability#CAP_}" | tr 'A-Z' 'a-z')
    done
    [ -n "$(setting CapabilityBoundingSet)" ] || bounding=
    privileges=
    [ "$(setting NoNewPrivileges)" = yes ] && privileges=--no-new-privs
    mask=$(setting UMask)
    filter=$(setting SystemCallFilter)
    families=$(setting RestrictAddressFamilies)
    [ -n "$filter" ] || fail "the unit filters no system calls (SystemCallFilter)"
    [ -n "$families" ] || fail "the unit restricts no socket families (RestrictAddressFamilies)"
    case "$filter $families" in *~*) fail "the test reads allow-lists only: $filter $families" ;; esac

    # The namespace: the folder bound onto itself and made read-only, then
    # each writable path bound onto itself again, writable. Then the runs,
    # with the unit's capabilities, privileges and umask.
    unshare -m sh -c '
      set -eu
      prefix=$1 work=$2 address=$3 writable=$4 bounding=$5 privileges=$6 mask=$7
      mount --bind "$prefix" "$prefix"
      mount -o remount,bind,ro "$prefix"
      for path in $writable; do
        [ -e "$path" ] || continue
        mount --bind "$path" "$path"
        mount -o remount,bind,rw "$path"
      done
      [ -z "$mask" ] || umask "$mask"
      run() {
        name=$1
        shift
        setpriv ${bounding:+--bounding-set="$bounding"} --inh-caps=-all $privileges \
          strace -f -qq -o "$work/$name.trace" "$prefix/zapline" "$@" >"$work/$name.out" 2>&1
      }
      if (: >"$prefix/probe") 2>/dev/null; then echo "a run could add files to its folder" >&2; exit 1; fi
      run tune Roku1 3 "$address" && run watchdog Roku1 0 "$address" "$address"
    ' sh "$prefix" "$work" "$address" "$writable" "$bounding" "$privileges" "$mask" ||
      { cat "$work"/*.out >&2 2>/dev/null || true; fail "the confined runs failed"; }

    tuned='  Roku active app ID is 2285
  Not at main menu, sending Home command on Roku1
  Launching Philo app on Roku1
  Tuning channel 3 on Roku1'
    lines() { tr -d '\r' <"$1" | sed 's/^[^ ]* [^ ]* [^ ]*  /  /'; }
    failed=0
    [ "$(lines "$work/tune.out")" = "$tuned" ] || { echo "the tune wrote:" >&2; cat "$work/tune.out" >&2; failed=1; }
    lines "$work/watchdog.out" | grep -q '^  The capture device input HD PVR HDMI is not currently recording from Roku1' ||
      { echo "the watchdog wrote:" >&2; cat "$work/watchdog.out" >&2; failed=1; }
    grep -q '^AppID=12345' "$ini" || { echo "zapline.ini holds no AppID=12345:" >&2; cat "$ini" >&2; failed=1; }
    [ "$(stat -c '%u %a' "$ini")" = "$sage 600" ] ||
      { echo "zapline.ini lost its owner or mode: $(stat -c '%u %a' "$ini")" >&2; failed=1; }
    grep -q 'Tuning channel 3 on Roku1' "$log" || { echo "zapline.log lacks the tune's lines" >&2; failed=1; }
    after=$(ls -A "$prefix" | sort | tr '\n' ' ')
    [ "$after" = "$before" ] || { echo "the folder held $before, now $after" >&2; failed=1; }

    # Every call the filter lets through, its groups opened.
    allowed=$work/allowed
    : >"$allowed"
    todo=$filter seen=
    while [ -n "$todo" ]; do
      set -- $todo
      group=$1
      shift
      todo="$*"
      case " $seen " in *" $group "*) continue ;; esac
      seen="$seen $group"
      case $group in @*) ;; *) continue ;; esac
      for item in $(systemd-analyze syscall-filter --no-pager "$group" | sed -e 's/#.*//' | tail -n +2); do
        case $item in
          @*) todo="$todo $item" ;;
          *) echo "$item" >>"$allowed" ;;
        esac
      done
    done
    for item in $filter; do
      case $item in @*) ;; *) echo "$item" >>"$allowed" ;; esac
    done
    [ -s "$allowed" ] || fail "systemd-analyze listed no call of $filter"
    made=$(sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$work/tune.trace" "$work/watchdog.trace" | sort -u)
    [ -n "$made" ] || fail "strace saw no call"
    outside=$(printf '%s\n' "$made" | grep -vxF -f "$allowed" || true)
    [ -z "$outside" ] || { echo "calls outside $filter:" $outside >&2; failed=1; }
    used=$(sed -n 's/^[0-9]* *socket(\(AF_[A-Z0-9]*\),.*/\1/p' "$work/tune.trace" "$work/watchdog.trace" | sort -u)
    [ -n "$used" ] || fail "strace saw no socket"
    others=$(printf '%s\n' "$used" | grep -vxF -e "$(printf '%s\n' $families)" || true)
    [ -z "$others" ] || { echo "sockets outside $families:" $others >&2; failed=1; }
    [ "$failed" -eq 0 ] && echo "confined as the unit confines it: tuned, stored, watched;" \
      "$(printf '%s\n' "$made" | wc -l) calls, all in $filter; sockets" $used
    exit "$failed"
    ;;

  *) echo "usage: see the head of $0" >&2; exit 2 ;;
esac
