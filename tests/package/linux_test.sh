#!/bin/sh
# The Linux packages as a user gets them.
#
#   linux_test.sh unpack BUILD TARBALL FOLDER  makes the tarball with cpack and
#                                              unpacks it into FOLDER
#   linux_test.sh contents SOURCE FOLDER ZAPLINE_DIR PROGRAM...
#       every file the guide names is in FOLDER, and the service runs
#       ZAPLINE_DIR/zapline
#   linux_test.sh static FOLDER PROGRAM...
#       no program interpreter, no shared library, and hardened: position-
#       independent, relocations read-only and bound at start
#   linux_test.sh chroot SOURCE FOLDER ADDRESS
#       the programs tune the simulator in a chroot that holds nothing but
#       them and etc/hosts (root only)
#   linux_test.sh deb SOURCE BUILD ADDRESS
#       the .deb: lintian, then installed with dpkg, tuning, removed and
#       purged, leaving zapline.ini and zapline.log (root only)
#
# The root-only ones report themselves skipped (77) to other users, unless
# ZAPLINE_REQUIRE_ROOT=1 says that CI runs them, as root.
set -eu

need_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  [ "${ZAPLINE_REQUIRE_ROOT:-}" = 1 ] && { echo "needs root" >&2; exit 1; }
  echo "needs root: skipped"
  exit 77
}

case $1 in
  unpack)
    build=$2 tarball=$3 folder=$4
    (cd "$build" && cpack -G TGZ --config CPackConfig.cmake >/dev/null)
    rm -rf "$folder"
    mkdir -p "$folder"
    tar -xzf "$tarball" -C "$folder" --strip-components=1
    ;;

  contents)
    source=$2 folder=$3 dir=$4
    shift 4
    missing=0
    for file in "$@" zapline.sample.ini gentuner gentuner.sample.conf watchdog.sample.conf \
                systemd/zapline-watchdog@.service systemd/zapline-watchdog@.timer README.md; do
      [ -f "$folder/$file" ] || { echo "lacks $file" >&2; missing=1; }
    done
    for doc in "$source"/docs/*.md; do
      [ -f "$folder/docs/${doc##*/}" ] || { echo "lacks docs/${doc##*/}" >&2; missing=1; }
    done
    cmp -s "$folder/README.md" "$source/packaging/README.md" ||
      { echo "README.md is not the users' README (packaging/README.md)" >&2; missing=1; }
    grep -qxF "ExecStart=$dir/zapline %i 0 \${ROKU_ADDRESS} \${SAGETV_ADDRESS}" \
      "$folder/systemd/zapline-watchdog@.service" ||
      { echo "the service does not run $dir/zapline" >&2; missing=1; }
    exit "$missing"
    ;;

  static)
    folder=$2
    shift 2
    failed=0
    for program in "$@"; do
      before=$failed
      segments=$(readelf -lW "$folder/$program")
      dynamic=$(readelf -dW "$folder/$program")
      if printf '%s\n' "$segments" | grep -q INTERP; then
        echo "$program has a program interpreter" >&2; failed=1
      fi
      if printf '%s\n' "$dynamic" | grep -q '(NEEDED)'; then
        echo "$program needs shared libraries:" >&2
        printf '%s\n' "$dynamic" | grep '(NEEDED)' >&2
        failed=1
      fi
      readelf -hW "$folder/$program" | grep -q 'Type: *DYN' ||
        { echo "$program is not position-independent" >&2; failed=1; }
      printf '%s\n' "$segments" | grep -q GNU_RELRO ||
        { echo "$program has no read-only relocations" >&2; failed=1; }
      printf '%s\n' "$dynamic" | grep -qE '\(FLAGS(_1)?\).*NOW' ||
        { echo "$program does not bind at start" >&2; failed=1; }
      [ "$failed" != "$before" ] || echo "$program: static, position-independent, RELRO, bound at start"
    done
    exit "$failed"
    ;;

  chroot)
    need_root
    source=$2 folder=$3 address=$4
    root=$folder.chroot
    rm -rf "$root"
    mkdir -p "$root/etc"
    for program in zapline zapline-sim; do cp "$folder/$program" "$root/"; done
    printf '127.0.0.1 localhost\n::1 localhost\n' >"$root/etc/hosts"
    sh "$source/tests/package/smoke_test.sh" "$root" "$address" chroot
    ;;

  deb)
    source=$2 build=$3 address=$4
    (cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
    deb=$(ls "$build"/zapline_*_amd64.deb)
    # Findings kept, each for its reason: packaging/debian/lintian-kept.
    lintian --fail-on error,warning --suppress-tags-from-file "$source/packaging/debian/lintian-kept" "$deb"
    need_root
    if [ -e /opt/zapline ] || dpkg -s zapline >/dev/null 2>&1; then
      echo "zapline is installed here already: the test leaves it alone" >&2
      exit 1
    fi
    trap 'dpkg --purge zapline >/dev/null 2>&1 || true; rm -rf /opt/zapline' EXIT
    dpkg -i "$deb" >/dev/null
    for file in /opt/zapline/zapline /opt/zapline/zapline-sim /opt/zapline/gentuner /opt/zapline/README.md \
                /lib/systemd/system/zapline-watchdog@.service /lib/systemd/system/zapline-watchdog@.timer; do
      [ -f "$file" ] || { echo "the .deb did not install $file" >&2; exit 1; }
    done
    grep -qxF 'ExecStart=/opt/zapline/zapline %i 0 ${ROKU_ADDRESS} ${SAGETV_ADDRESS}' \
      /lib/systemd/system/zapline-watchdog@.service
    sh "$source/tests/package/smoke_test.sh" /opt/zapline "$address"
    rm -f /opt/zapline/sim.out /opt/zapline/ready
    for step in --remove --purge; do
      dpkg "$step" zapline >/dev/null 2>&1
      left=$(cd /opt/zapline && ls -A | sort | tr '\n' ' ')
      [ "$left" = "zapline.ini zapline.log " ] ||
        { echo "after dpkg $step, /opt/zapline holds: $left" >&2; exit 1; }
      [ ! -e /lib/systemd/system/zapline-watchdog@.service ] || { echo "dpkg $step left the units" >&2; exit 1; }
    done
    echo "installed, tuned, removed and purged: zapline.ini and zapline.log stay"
    ;;

  *) echo "usage: see the head of $0" >&2; exit 2 ;;
esac
