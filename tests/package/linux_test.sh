#!/bin/sh
# The Linux packages as a user gets them.
#
#   linux_test.sh unpack BUILD TARBALL FOLDER  makes the tarball with cpack,
#                                              checks it with sha256sum -c as
#                                              the guide does, and unpacks it
#                                              into FOLDER
#   linux_test.sh contents SOURCE FOLDER ZAPLINE_DIR PROGRAM...
#       every file the guide names is in FOLDER, and the service runs
#       ZAPLINE_DIR/zapline
#   linux_test.sh static FOLDER PROGRAM...
#       no program interpreter, no shared library, and hardened: position-
#       independent, relocations read-only and bound at start
#   linux_test.sh chroot SOURCE FOLDER ADDRESS
#       the programs tune the simulator in a chroot that holds nothing but
#       them and etc/hosts (root only)
#   linux_test.sh resolve SOURCE FOLDER ADDRESS DNS_ADDRESS
#       the static zapline resolves names without glibc's NSS modules, in a
#       chroot that holds nothing but the programs, etc/hosts and an
#       etc/resolv.conf naming the test's own DNS responder on DNS_ADDRESS:
#       it tunes the simulator on ADDRESS by a name only DNS knows, and
#       watches it by a name only etc/hosts knows; then the same with an
#       etc/nsswitch.conf that names modules the chroot lacks, as desktop
#       systems have (root only)
#   linux_test.sh modes-of NAME   "mode path" lines on standard input: folders
#                                 and programs 0755, other files 0644
#   linux_test.sh modes SOURCE BUILD
#       the sources as a checkout under umask 002 leaves them (group-
#       writable), configured and packed under umask 002, with BUILD's
#       programs as a build under it links them (0775), and installed under
#       umask 000: the .deb, its maintainer scripts, the tarball and the
#       install tree hold folders and programs 0755, other files 0644
#   linux_test.sh deb SOURCE BUILD ADDRESS
#       the .deb: lintian; refused through another account's link; installed
#       over a folder SageTV's account owns and upgraded over one it was given
#       since, both left root's and 0755; tuning; removed with a timer
#       enabled, which is stopped and disabled, and purged, leaving
#       zapline.ini and zapline.log; systemd reloaded when it runs (root only)
#   linux_test.sh preinst SOURCE BUILD
#       BUILD's .deb installed with dpkg --root into roots of the test's own,
#       in a mount namespace of its own: fresh, over a folder SageTV's account
#       owns, as an upgrade, each leaving the folders root's and 0755 and
#       SageTV's files as they were; a link, a file or a FIFO in place of
#       /opt/zapline or of a folder of the package's refused with its line;
#       16 races in which SageTV's account, owning /opt/zapline, swaps docs/
#       and a link to a folder of its own while dpkg -i runs, and 16 in which
#       an account that may write /opt swaps /opt/zapline so while the
#       preinst runs: that folder is never made root's nor written into
#       (root only)
#
# The root-only ones report themselves skipped (77) to other users, unless
# ZAPLINE_REQUIRE_ROOT=1 says that CI runs them, as root.
set -eu

# Reads "mode path" lines (ls -l's modes) and fails on any folder or
# program that is not 0755 and any other file that is not 0644; NAME says
# where they come from.
check_modes() {
  name=$1
  bad=$(awk '
    END { if (NR == 0) print "(nothing listed)" }
    { mode = $1; path = $2; sub(/\/$/, "", path); base = path; sub(/.*\//, "", base) }
    mode ~ /^d/ { if (mode != "drwxr-xr-x") print; next }
    base ~ /^(zapline|zapline-check|zapline-sim|gentuner|preinst|postinst|prerm|postrm)$/ {
      if (mode != "-rwxr-xr-x") print; next }
    mode != "-rw-r--r--" { print }')
  [ -z "$bad" ] || { printf '%s: wrong modes:\n%s\n' "$name" "$bad" >&2; return 1; }
}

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
    # The guide's check of the download, in the folder that holds both.
    (cd "$(dirname "$tarball")" && sha256sum -c "${tarball##*/}.sha256") ||
      { echo "sha256sum -c does not accept ${tarball##*/}.sha256" >&2; exit 1; }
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
    # The Linux sample: the one sample's text, but for the confirmed tune's
    # wait, which on Linux comes out of the show; one retry, as on Windows.
    sample=$folder/zapline.sample.ini
    if [ -f "$sample" ]; then
      changed=$(diff "$source/packaging/zapline.sample.ini" "$sample" | grep '^[<>]' | tr '\n' ' ')
      [ "$changed" = "< ConfirmWaitTime=30000 > ConfirmWaitTime=15000 " ] ||
        { echo "the Linux sample differs from packaging/zapline.sample.ini in: $changed" >&2; missing=1; }
      grep -qx 'TuneRetries=1' "$sample" ||
        { echo "the Linux sample does not retry a failed tune once" >&2; missing=1; }
      grep -q '^; the tune before it records, so every second of it is cut from the start$' "$sample" ||
        { echo "the Linux sample does not say why its wait is shorter" >&2; missing=1; }
    fi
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

  resolve)
    need_root
    source=$2 folder=$3 address=$4 dns=$5
    root=$folder.resolve
    rm -rf "$root"
    mkdir -p "$root/etc"
    for program in zapline zapline-sim; do cp "$folder/$program" "$root/"; done
    printf '127.0.0.1 localhost\n::1 localhost\n%s sagetv.hosts.test\n' "$address" >"$root/etc/hosts"
    printf 'nameserver %s\n' "$dns" >"$root/etc/resolv.conf"
    asked=$root/dns.log
    python3 "$source/tests/package/dns_responder.py" "$dns" 60 "$asked" "roku.dns.test=$address" \
      >"$root/dns.out" 2>&1 &
    responder=$!
    chroot "$root" /zapline-sim --address "$address" --seconds 60 --ready-file /ready >"$root/sim.out" 2>&1 &
    sim=$!
    trap 'kill "$sim" "$responder" 2>/dev/null || true' EXIT
    tries=0
    until [ -f "$root/ready" ] && grep -qx ready "$asked" 2>/dev/null; do
      tries=$((tries + 1))
      if [ "$tries" -gt 300 ] || ! kill -0 "$sim" 2>/dev/null || ! kill -0 "$responder" 2>/dev/null; then
        cat "$root/sim.out" "$root/dns.out" >&2
        echo "the simulator or the DNS responder did not start" >&2
        exit 1
      fi
      sleep 0.1
    done
    tuned='  Roku active app ID is 2285
  Not at main menu, sending Home command on Roku1
  Launching Philo app on Roku1
  Tuning channel 3 on Roku1'
    failed=0
    for round in "without etc/nsswitch.conf" "with an etc/nsswitch.conf of missing modules"; do
      printf '[Roku1]\r\nHomeWaitTime=0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\n' \
        >"$root/zapline.ini"
      : >"$root/sim.out"
      # The first round's watchdog sent the box home: the second tune presses no Home.
      output=$(chroot "$root" /zapline Roku1 3 roku.dns.test 2>&1 | tr -d '\r' | sed 's/^[^ ]* [^ ]* [^ ]*  /  /')
      case $output in
        "$tuned" | "  Roku active app ID is Roku
  Launching Philo app on Roku1
  Tuning channel 3 on Roku1") ;;
        *) printf '%s: the tune by a name of DNS wrote:\n%s\n' "$round" "$output" >&2; failed=1 ;;
      esac
      grep -q '^AppID=12345' "$root/zapline.ini" || { echo "$round: the tune stored no AppID" >&2; failed=1; }
      output=$(chroot "$root" /zapline Roku1 0 "$address" sagetv.hosts.test 2>&1 | tr -d '\r')
      case $output in
        *"The capture device input HD PVR HDMI is not currently recording from Roku1."*) ;;
        *) printf '%s: the watchdog by a name of etc/hosts wrote:\n%s\n' "$round" "$output" >&2; failed=1 ;;
      esac
      printf 'hosts: files mdns4_minimal [NOTFOUND=return] resolve [!UNAVAIL=return] dns myhostname\n' \
        >"$root/etc/nsswitch.conf"
    done
    grep -qx 'roku.dns.test 1' "$asked" || { echo "the responder was not asked for roku.dns.test" >&2; failed=1; }
    if grep -q '^sagetv.hosts.test ' "$asked"; then echo "etc/hosts' name went to DNS" >&2; failed=1; fi
    [ "$failed" -eq 0 ] && echo "the static zapline resolved a name of DNS and one of etc/hosts, without NSS modules"
    exit "$failed"
    ;;

  modes-of)
    check_modes "$2"
    ;;

  modes)
    source=$2 build=$3
    work=$build/modes-test
    rm -rf "$work"
    mkdir -p "$work/source"
    umask 002
    for item in CMakeLists.txt CMakePresets.json cmake src tools packaging docs; do
      cp -R "$source/$item" "$work/source/"
    done
    chmod -R g+w "$work/source"
    log=$work/build.log
    # The programs are this build's, not compiled again: linked under umask
    # 002 they would be 0775, as they are put in place here. Installing
    # then builds nothing first.
    { cmake -S "$work/source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZAPLINE_TESTS=OFF \
        -DZAPLINE_STATIC=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON &&
      for program in zapline zapline-check tools/zapline-sim; do
        mkdir -p "$(dirname "$work/build/$program")" &&
        cp "$build/$program" "$work/build/$program" && chmod 0775 "$work/build/$program" || exit 1
      done &&
      (cd "$work/build" && cpack -G "DEB;TGZ" -B "$work/packages"); } >"$log" 2>&1 ||
      { cat "$log" >&2; exit 1; }
    umask 000
    cmake --install "$work/build" --prefix "$work/installed/opt/zapline" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
    failed=0
    deb=$(ls "$work"/packages/zapline_*_amd64.deb)
    dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '{print $1, $NF}' | check_modes "the .deb" || failed=1
    dpkg-deb --ctrl-tarfile "$deb" | tar -tv | awk '{print $1, $NF}' | check_modes "the .deb's control files" ||
      failed=1
    for script in preinst postinst prerm postrm; do
      dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx "./$script" || { echo "the .deb lacks $script" >&2; failed=1; }
    done
    tar -tvzf "$work"/packages/zapline-*-linux-x64.tar.gz | awk '{print $1, $NF}' | check_modes "the tarball" ||
      failed=1
    find "$work/installed" -printf '%M %p\n' | check_modes "the install tree" || failed=1
    [ "$failed" -eq 0 ] && echo "built under umask 002, installed under umask 000: folders and programs 0755, files 0644"
    exit "$failed"
    ;;

  deb)
    source=$2 build=$3 address=$4
    (cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
    deb=$(ls "$build"/zapline_*_amd64.deb)
    (cd "$build" && sha256sum -c "${deb##*/}.sha256") ||
      { echo "sha256sum -c does not accept ${deb##*/}.sha256" >&2; exit 1; }
    # Findings kept, each for its reason: packaging/debian/lintian-kept.
    lintian --fail-on error,warning --suppress-tags-from-file "$source/packaging/debian/lintian-kept" "$deb"
    need_root
    if [ -e /opt/zapline ] || dpkg -s zapline >/dev/null 2>&1; then
      echo "zapline is installed here already: the test leaves it alone" >&2
      exit 1
    fi
    work=$build/deb-test
    wants=/etc/systemd/system/timers.target.wants
    timer=$wants/zapline-watchdog@Roku1.timer
    made_wants=
    [ -d "$wants" ] || made_wants=1
    cleanup() {
      dpkg --purge zapline >/dev/null 2>&1 || true
      rm -rf /opt/zapline
      rm -f "$timer"
      [ -z "$made_wants" ] || rmdir "$wants" 2>/dev/null || true
    }
    trap cleanup EXIT
    rm -rf "$work"
    mkdir -p "$work/bin" "$work/elsewhere"
    # A systemctl that records each call, one a line, and does nothing.
    calls=$work/systemctl.calls
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$calls" >"$work/bin/systemctl"
    chmod 755 "$work/bin/systemctl"
    fake_path=$work/bin:$PATH
    # dpkg as if systemd ran: /run/systemd/system in a mount namespace of
    # its own, with the recording systemctl first on PATH.
    under_systemd() {
      unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && exec "$@"' sh \
        env PATH="$fake_path" "$@"
    }
    fail() { echo "$*" >&2; exit 1; }
    expect_calls() {
      got=$(cat "$calls" 2>/dev/null || true)
      [ "$got" = "$1" ] || { printf 'systemctl got:\n%s\nexpected:\n%s\n' "$got" "$1" >&2; exit 1; }
      rm -f "$calls"
    }
    # Owner, group and mode of a path, as stat gives them: "root:root 755".
    facts() { stat -c '%U:%G %a' "$1"; }
    # Every file and folder of the package root's and writable by root alone.
    check_owned() {
      dpkg -L zapline | while read -r path; do
        [ -e "$path" ] || continue
        case $(stat -L -c '%U:%G %A' "$path") in
          root:root\ ?????-??-?) ;;
          *) fail "after $1: $(stat -L -c '%U:%G %A' "$path") $path" ;;
        esac
      done || exit 1
      [ "$(facts /opt/zapline)" = "root:root 755" ] || fail "after $1: /opt/zapline is $(facts /opt/zapline)"
      [ "$(facts /opt/zapline/zapline)" = "root:root 755" ] || fail "after $1: zapline is $(facts /opt/zapline/zapline)"
    }
    sage=4242  # SageTV's account, by number: no name is needed for it

    # A folder in place of docs/ that another account links elsewhere is refused.
    mkdir -m 0775 /opt/zapline
    ln -s "$work/elsewhere" /opt/zapline/docs
    chown -h "$sage:$sage" /opt/zapline/docs
    if PATH=$fake_path dpkg -i "$deb" >"$work/dpkg.out" 2>&1; then
      cat "$work/dpkg.out" >&2
      fail "dpkg installed through another account's link in place of /opt/zapline/docs"
    fi
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "dpkg wrote through the link: $(ls -A "$work/elsewhere")"
    dpkg --purge zapline >/dev/null 2>&1 || true
    rm /opt/zapline/docs

    # Installed over a folder made by hand for SageTV's account (mode 0775),
    # its zapline.ini in it, without systemd: the folder becomes root's and
    # 0755, zapline.ini stays SageTV's, systemctl is not called.
    chown "$sage:$sage" /opt/zapline
    printf '[Roku1]\r\n' >/opt/zapline/zapline.ini
    chown "$sage:$sage" /opt/zapline/zapline.ini
    chmod 600 /opt/zapline/zapline.ini
    : >/opt/zapline/watchdog-Roku1.conf
    chown "$sage" /opt/zapline/watchdog-Roku1.conf
    PATH=$fake_path dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i failed"; }
    check_owned "the install over SageTV's folder"
    [ "$(stat -c '%u %a' /opt/zapline/zapline.ini)" = "$sage 600" ] ||
      fail "the install changed zapline.ini: $(stat -c '%u %a' /opt/zapline/zapline.ini)"
    grep -q 'watchdog-Roku1.conf is not root' "$work/dpkg.out" ||
      { cat "$work/dpkg.out" >&2; fail "the install did not name the file that another account owns"; }
    expect_calls ""
    rm /opt/zapline/watchdog-Roku1.conf

    # An upgrade over a folder and a program that SageTV's account was given
    # since, with systemd running: fixed again, and systemd reloaded.
    chown "$sage:$sage" /opt/zapline /opt/zapline/docs /opt/zapline/zapline
    chmod 0775 /opt/zapline /opt/zapline/docs
    chmod 0777 /opt/zapline/zapline
    under_systemd dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "the upgrade failed"; }
    check_owned "the upgrade"
    [ "$(facts /opt/zapline/docs)" = "root:root 755" ] || fail "after the upgrade: docs is $(facts /opt/zapline/docs)"
    expect_calls "--system daemon-reload"

    for file in /opt/zapline/zapline /opt/zapline/zapline-sim /opt/zapline/gentuner /opt/zapline/README.md \
                /lib/systemd/system/zapline-watchdog@.service /lib/systemd/system/zapline-watchdog@.timer; do
      [ -f "$file" ] || fail "the .deb did not install $file"
    done
    grep -qxF 'ExecStart=/opt/zapline/zapline %i 0 ${ROKU_ADDRESS} ${SAGETV_ADDRESS}' \
      /lib/systemd/system/zapline-watchdog@.service
    # The Linux sample, as the tarball's (contents above).
    grep -qx 'ConfirmWaitTime=15000' /opt/zapline/zapline.sample.ini ||
      fail "the .deb's zapline.sample.ini is not the Linux sample"
    sh "$source/tests/package/smoke_test.sh" /opt/zapline "$address"
    rm -f /opt/zapline/sim.out /opt/zapline/ready

    # Removed with the timer of Roku1 enabled, systemd running: every
    # watchdog timer and service stopped, the enabled timer disabled, and
    # systemd reloaded once the units are gone.
    mkdir -p "$wants"
    ln -sf /lib/systemd/system/zapline-watchdog@.timer "$timer"
    under_systemd dpkg --remove zapline >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg --remove failed"; }
    expect_calls "stop zapline-watchdog@*.timer zapline-watchdog@*.service
disable zapline-watchdog@Roku1.timer
--system daemon-reload"

    # And without systemd running, with the system's own systemctl (or none):
    # the enabled timer's link goes all the same.
    PATH=$fake_path dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i failed"; }
    rm -f "$calls"
    ln -sf /lib/systemd/system/zapline-watchdog@.timer "$timer"
    dpkg --remove zapline >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg --remove failed"; }
    [ ! -L "$timer" ] || fail "dpkg --remove left the enabled timer's link $timer"

    left=$(cd /opt/zapline && ls -A | sort | tr '\n' ' ')
    [ "$left" = "zapline.ini zapline.lock zapline.log " ] || fail "after dpkg --remove, /opt/zapline holds: $left"
    [ ! -e /lib/systemd/system/zapline-watchdog@.service ] || fail "dpkg --remove left the units"
    dpkg --purge zapline >/dev/null 2>&1
    left=$(cd /opt/zapline && ls -A | sort | tr '\n' ' ')
    [ "$left" = "zapline.ini zapline.lock zapline.log " ] || fail "after dpkg --purge, /opt/zapline holds: $left"
    echo "installed over SageTV's folder, upgraded, tuned, removed with a timer enabled and purged"
    ;;

  preinst)
    need_root
    source=$2 build=$3
    for tool in unshare setpriv python3 dpkg-deb; do
      command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
    done
    work=$build/preinst-test
    rm -rf "$work"
    mkdir -p "$work"
    # A .deb of this build's own, apart from the one the deb test makes.
    (cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$work/packages") >"$work/cpack.log" 2>&1 ||
      { cat "$work/cpack.log" >&2; exit 1; }
    # The roots live on a file system of a mount namespace of their own,
    # which goes with it, as do their views of /usr.
    top=$(mktemp -d /tmp/zapline-preinst.XXXXXX)
    status=0
    unshare -m --propagation private sh "$0" preinst-roots "$source" "$(ls "$work"/packages/zapline_*_amd64.deb)" \
      "$top" || status=$?
    rmdir "$top"
    exit "$status"
    ;;

  preinst-roots)
    # Only through "preinst", in its mount namespace.
    source=$2 deb=$3 top=$4
    sage=65534  # SageTV's account: nobody's number, an account that is not root
    racer=
    # A racer still running when a check fails goes with the test.
    trap '[ -z "$racer" ] || kill "$racer" 2>/dev/null || true' EXIT
    mount -t tmpfs -o mode=0755 tmpfs "$top"
    cp "$deb" "$top/zapline.deb"
    cp "$source/tests/package/folder_racer.py" "$top/"
    mkdir -m 0755 "$top/racer"
    chown "$sage:$sage" "$top/racer"
    fail() { echo "$*" >&2; exit 1; }
    facts() { stat -c '%u:%g %a %F' "$1"; }
    # The folders the .deb puts into /opt/zapline, "docs" and the like.
    folders=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ { print $NF }' | sed -n 's|^\./opt/zapline/\(.\{1,\}\)/$|\1|p')
    docs=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | sed -n 's|^\./opt/zapline/docs/\([^/]\{1,\}\)$|\1|p' | sort)
    [ -n "$docs" ] || fail "the .deb has no docs/"

    # A root of its own for each run of dpkg, $root: the system's programs
    # under a layer of the root's own, which takes what dpkg writes there
    # (/lib/systemd/system), an empty dpkg database, and a folder
    # "elsewhere" that SageTV's account owns, where its links point.
    layer() {
      mkdir -p "$root/$1" "$root.layers/$1/upper" "$root.layers/$1/work"
      mount -t overlay overlay -o "lowerdir=/$1,upperdir=$root.layers/$1/upper,workdir=$root.layers/$1/work" \
        "$root/$1"
    }
    new_root() {
      root=$top/$1
      mkdir -p "$root/etc" "$root/dev" "$root/tmp" "$root/opt" "$root/elsewhere" \
        "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
      layer usr
      for dir in bin sbin lib lib32 lib64 libx32; do
        if [ -L "/$dir" ]; then
          ln -s "$(readlink "/$dir")" "$root/$dir"
        elif [ -d "/$dir" ]; then
          layer "$dir"
        fi
      done
      cp /etc/passwd /etc/group "$root/etc/"
      : >"$root/var/lib/dpkg/status"
      : >"$root/var/lib/dpkg/available"
      : >"$root/dev/null"
      mount --bind /dev/null "$root/dev/null"
      chown "$sage:$sage" "$root/elsewhere"
      chmod 0755 "$root/elsewhere"
      opt=$root/opt/zapline
    }
    install_deb() { dpkg --root="$root" -i "$top/zapline.deb" >"$root/dpkg.out" 2>&1; }
    # The files that SageTV's account keeps in a folder it was given.
    sage_files() {
      for file in zapline.ini zapline.log zapline.lock; do printf '[Roku1]\n' >"$opt/$file"; done
      chown "$sage:$sage" "$opt/zapline.ini" "$opt/zapline.log" "$opt/zapline.lock"
      chmod 0600 "$opt/zapline.ini" "$opt/zapline.lock"
      chmod 0640 "$opt/zapline.log"
    }
    sage_folder() {
      mkdir "$opt"
      chown "$sage:$sage" "$opt"
      chmod 2775 "$opt"
      sage_files
    }
    files_facts() {
      for file in zapline.ini zapline.log zapline.lock; do
        [ ! -e "$opt/$file" ] || echo "$file $(facts "$opt/$file")"
      done
    }
    # What every run leaves alone, whatever dpkg did: the folder elsewhere
    # SageTV's account's and empty, its files in /opt/zapline as they were.
    check_left_alone() {
      [ "$(facts "$root/elsewhere")" = "$sage:$sage 755 directory" ] ||
        fail "$1: elsewhere is $(facts "$root/elsewhere") now"
      [ -z "$(ls -A "$root/elsewhere")" ] || fail "$1: dpkg wrote elsewhere: $(ls -A "$root/elsewhere" | tr '\n' ' ')"
      [ "$(files_facts)" = "$2" ] || fail "$1: SageTV's files were: $2; are: $(files_facts)"
    }
    check_installed() {
      [ "$(facts "$opt")" = "0:0 755 directory" ] || fail "$1: /opt/zapline is $(facts "$opt")"
      for folder in $folders; do
        [ "$(facts "$opt/$folder")" = "0:0 755 directory" ] || fail "$1: /opt/zapline/$folder is $(facts "$opt/$folder")"
      done
      [ "$(ls "$opt/docs" | sort)" = "$docs" ] || fail "$1: docs/ holds: $(ls "$opt/docs" | tr '\n' ' ')"
    }

    # The plain cases: what is at /opt/zapline before dpkg -i, and the line
    # of the refusal, "-" when it installs.
    fresh() { :; }
    over_sage_folder() { sage_folder; }
    upgrade() {
      install_deb || { cat "$root/dpkg.out" >&2; fail "upgrade: the first install failed"; }
      chown "$sage:$sage" "$opt" "$opt/docs"
      chmod 2777 "$opt" "$opt/docs"
      sage_files
    }
    opt_root_link() { ln -s ../elsewhere "$opt"; }
    opt_sage_link() { ln -s ../elsewhere "$opt" && chown -h "$sage:$sage" "$opt"; }
    opt_file() { : >"$opt"; }
    folder_sage_link() { sage_folder && ln -s ../../elsewhere "$opt/$folder" && chown -h "$sage:$sage" "$opt/$folder"; }
    folder_root_link() { sage_folder && ln -s ../../elsewhere "$opt/$folder"; }
    folder_fifo() { sage_folder && mkfifo "$opt/$folder" && chown "$sage:$sage" "$opt/$folder"; }
    folder_file() { sage_folder && : >"$opt/$folder"; }
    cases="fresh -
over_sage_folder -
upgrade -
opt_root_link zapline: /opt/zapline is a link; remove it, then install again
opt_sage_link zapline: /opt/zapline is a link; remove it, then install again
opt_file zapline: /opt/zapline is not a folder; move it aside, then install again"
    for folder in $folders; do
      cases="$cases
folder_sage_link:$folder zapline: /opt/zapline/$folder is a link; remove it, then install again
folder_root_link:$folder zapline: /opt/zapline/$folder is a link; remove it, then install again
folder_fifo:$folder zapline: /opt/zapline/$folder is not a folder; move it aside, then install again
folder_file:$folder zapline: /opt/zapline/$folder is not a folder; move it aside, then install again"
    done
    printf '%s\n' "$cases" >"$top/cases"
    while read -r name line; do
      setup=${name%%:*} folder=${name#*:}
      new_root "$name"
      "$setup"
      before=$(files_facts)
      if install_deb; then
        [ "$line" = - ] || { cat "$root/dpkg.out" >&2; fail "$name: dpkg installed; expected: $line"; }
        check_installed "$name"
      else
        [ "$line" != - ] || { cat "$root/dpkg.out" >&2; fail "$name: dpkg -i failed"; }
        grep -qxF "$line" "$root/dpkg.out" || { cat "$root/dpkg.out" >&2; fail "$name: no line: $line"; }
        [ ! -e "$root/opt/zapline/zapline" ] || fail "$name: refused, but the programs are there"
      fi
      check_left_alone "$name" "$before"
    done <"$top/cases"
    echo "installed fresh, over SageTV's folder and as an upgrade; links and files in place of folders refused"

    # The races: SageTV's account swaps a folder it can write into, NAME in
    # FOLDER, and NAME.swap, a link to its folder elsewhere, as fast as it
    # can while root works; started and stopped by the events it and the
    # test see, never by time.
    start_racer() {
      ready=$top/racer/ready.$3
      # With a PATH of its own: root's may name folders only root can read.
      setpriv --reuid="$sage" --regid="$sage" --clear-groups env PATH=/usr/local/bin:/usr/bin:/bin \
        python3 "$top/folder_racer.py" "$1" "$2" "$ready" 100000000 >"$top/racer/made.$3" 2>&1 &
      racer=$!
      tries=0
      until [ -f "$ready" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 300 ] || ! kill -0 "$racer" 2>/dev/null; then
          cat "$top/racer/made.$3" >&2
          fail "$3: the racer did not start"
        fi
        sleep 0.1
      done
    }
    # The racer stops when it may no longer write FOLDER: so it does now,
    # whatever root did.
    stop_racer() {
      chown root:root "$1"
      chmod 0755 "$1"
      wait "$racer" || { cat "$top/racer/made.$2" >&2; fail "$2: the racer failed"; }
      racer=
      made=$(cat "$top/racer/made.$2")
      [ "$made" -gt 0 ] 2>/dev/null || fail "$2: the racer made no exchange: $made"
    }

    # SageTV's account owns /opt/zapline and swaps docs/ while dpkg -i
    # runs. dpkg may install or refuse the link, but must never change the
    # folder elsewhere or write into it.
    rounds=16 round=1 installed=0
    while [ "$round" -le "$rounds" ]; do
      new_root "race$round"
      mkdir "$opt" "$opt/docs"
      chown "$sage:$sage" "$opt" "$opt/docs"
      chmod 0755 "$opt" "$opt/docs"
      sage_files
      ln -s ../../elsewhere "$opt/docs.swap"
      chown -h "$sage:$sage" "$opt/docs.swap"
      before=$(files_facts)
      start_racer "$opt" docs "race$round"
      if install_deb; then result=0; else result=1; fi
      stop_racer "$opt" "race$round"
      check_left_alone "race $round" "$before"
      if [ "$result" = 0 ]; then
        check_installed "race $round"
        installed=$((installed + 1))
      else
        grep -qxF "zapline: /opt/zapline/docs is a link; remove it, then install again" "$root/dpkg.out" ||
          { cat "$root/dpkg.out" >&2; fail "race $round: dpkg -i failed otherwise"; }
      fi
      round=$((round + 1))
    done
    echo "$rounds races of SageTV's account against dpkg -i: $installed installed, the others refused the link," \
      "the folder elsewhere left alone"

    # An account that may write /opt itself swaps /opt/zapline while the
    # preinst alone runs (dpkg, which writes through the path afterwards,
    # cannot be kept safe from it): the preinst changes the folder it
    # entered and checked, never the one a link put in its place names.
    dpkg-deb -e "$deb" "$top/control"
    rounds=16 round=1 entered=0
    while [ "$round" -le "$rounds" ]; do
      new_root "opt$round"
      cp "$top/control/preinst" "$root/preinst"
      mkdir "$opt"
      chown "$sage:$sage" "$root/opt" "$opt"
      chmod 0755 "$root/opt" "$opt"
      ln -s ../elsewhere "$opt.swap"
      chown -h "$sage:$sage" "$opt.swap"
      start_racer "$root/opt" zapline "opt$round"
      if chroot "$root" /bin/sh /preinst install >"$root/preinst.out" 2>&1; then result=0; else result=1; fi
      stop_racer "$root/opt" "opt$round"
      check_left_alone "preinst race $round" ""
      if [ "$result" = 0 ]; then
        for folder in "$opt" "$opt.swap"; do
          [ -L "$folder" ] || [ "$(facts "$folder")" = "0:0 755 directory" ] ||
            fail "preinst race $round: the folder it entered is $(facts "$folder")"
        done
        entered=$((entered + 1))
      else
        case $(cat "$root/preinst.out") in
          "zapline: /opt/zapline is a link; remove it, then install again" | \
          "zapline: /opt/zapline was replaced while it was checked; let only root write to the folder that holds it, then install again") ;;
          *) cat "$root/preinst.out" >&2; fail "preinst race $round: the preinst failed otherwise" ;;
        esac
      fi
      round=$((round + 1))
    done
    echo "$rounds races of an account that may write /opt against the preinst: $entered times it changed the" \
      "folder it entered, the others refused; the folder elsewhere left alone"
    ;;

  *) echo "usage: see the head of $0" >&2; exit 2 ;;
esac
