#!/bin/sh
# The Linux install tree: installed from BUILD into a scratch prefix beside
# it, it must hold every file the guide names, a service unit that names
# the prefix and that systemd accepts, a zapline that tunes the installed
# simulator, and a gentuner that drives the installed zapline.
#
#   install_test.sh SOURCE BUILD ADDRESS GENTUNER_ADDRESS
set -eu
source=$1
build=$2
address=$3
prefix=$build/install-test
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

missing=0
for file in zapline zapline-sim zapline.sample.ini gentuner gentuner.sample.conf watchdog.sample.conf \
            systemd/zapline-watchdog@.service systemd/zapline-watchdog@.timer README.md; do
  [ -f "$prefix/$file" ] || { echo "the install lacks $file" >&2; missing=1; }
done
for doc in "$source"/docs/*.md; do
  [ -f "$prefix/docs/${doc##*/}" ] || { echo "the install lacks docs/${doc##*/}" >&2; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1

grep -qxF "ExecStart=$prefix/zapline %i 0 \${ROKU_ADDRESS} \${SAGETV_ADDRESS}" \
  "$prefix/systemd/zapline-watchdog@.service" ||
  { echo "the installed service does not run $prefix/zapline" >&2; exit 1; }
if command -v systemd-analyze >/dev/null; then
  complaints=$(cd "$prefix/systemd" && systemd-analyze verify --man=no \
    ./zapline-watchdog@Roku1.service ./zapline-watchdog@Roku1.timer 2>&1) || true
  [ -z "$complaints" ] || { echo "$complaints" >&2; exit 1; }
fi

"$source/tests/package/smoke_test.sh" "$prefix" "$address"
GENTUNER_TEST_ADDRESS=$4 "$source/tests/gentuner/gentuner_test.sh" \
  "$prefix/zapline" "$prefix/zapline-sim" "$prefix/gentuner"
