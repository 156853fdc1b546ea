#!/usr/bin/env bash
# Runs a command in a private network namespace with only its own loopback up, so a program that
# binds the product's fixed port (8765) never meets the machine's. Exits 77 (skipped) where no
# such namespace can be made.
set -uo pipefail
inner='ip link set lo up && exec "$@"'
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n bash -c "$inner" bash "$@"
fi
if unshare -rn true 2>/dev/null; then
  exec unshare -rn bash -c "$inner" bash "$@"
fi
echo "netns: no private network namespace can be made here" >&2
exit 77
