#!/usr/bin/env bash
# Runs a test in a private network namespace with only its own loopback, so that it can use fixed
# ports (the dashboard's 8765) without meeting, or disturbing, a dashboard running on this machine.
# Exits 77 (reported as skipped) where no namespace can be made.
set -uo pipefail

if [ "${ZV_IN_NETNS:-0}" = 1 ]; then
  ip link set lo up || exit 77
  exec "$@"
fi
export ZV_IN_NETNS=1
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n "$0" "$@"
fi
if unshare -rn true 2>/dev/null; then
  exec unshare -rn "$0" "$@"
fi
echo "netns: no private network namespace here (unshare -n / unshare -rn)" >&2
exit 77
