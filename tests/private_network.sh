#!/bin/sh
# Runs a test's command in a network namespace of its own when it can (as
# root, with unshare and ip), so that the fixed loopback addresses the
# script tests listen on never meet another checkout's; else runs it on the
# machine's loopback and says so.
#
#   private_network.sh COMMAND [ARGUMENT...]
if [ "$(id -u)" = 0 ] && [ -z "${ZAPLINE_TESTS_SHARED_NETWORK:-}" ] && command -v ip >/dev/null &&
   unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "note: no network namespace of its own: the test uses the machine's loopback" >&2
exec "$@"
