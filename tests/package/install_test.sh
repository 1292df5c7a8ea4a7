#!/bin/sh
# The Linux install tree: installed from BUILD into a scratch prefix beside
# it, it must hold every file the guide names, a service unit that names
# the prefix and that systemd accepts, a zapline that tunes the installed
# simulator, and a gentuner that drives the installed zapline. It installs
# under umask 000: folders and programs must come out 0755 and every other
# file 0644 all the same.
#
#   install_test.sh SOURCE BUILD ADDRESS GENTUNER_ADDRESS PROGRAM...
set -eu
source=$1
build=$2
address=$3
gentuner_address=$4
shift 4
prefix=$build/install-test
rm -rf "$prefix"
(umask 000 && cmake --install "$build" --prefix "$prefix" >/dev/null)
find "$prefix" -printf '%M %p\n' | sh "$source/tests/package/linux_test.sh" modes-of "the install tree"

sh "$source/tests/package/linux_test.sh" contents "$source" "$prefix" "$prefix" "$@"
if command -v systemd-analyze >/dev/null; then
  complaints=$(cd "$prefix/systemd" && systemd-analyze verify --man=no \
    ./zapline-watchdog@Roku1.service ./zapline-watchdog@Roku1.timer 2>&1) || true
  [ -z "$complaints" ] || { echo "$complaints" >&2; exit 1; }
fi

sh "$source/tests/package/smoke_test.sh" "$prefix" "$address"
GENTUNER_TEST_ADDRESS=$gentuner_address sh "$source/tests/gentuner/gentuner_test.sh" \
  "$prefix/zapline" "$prefix/zapline-sim" "$prefix/gentuner" "$prefix/zapline-check"
