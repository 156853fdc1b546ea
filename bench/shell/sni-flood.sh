#!/usr/bin/env bash
# The agent's status notifier item under a flood of calls: the agent (reading a frozen /proc/stat,
# so its animation keeps one pace whatever the flood does to the processor) on a private bus with
# zv-sni-bench-host as watcher and host, and zv-sni-flood sending RATE calls/s from CONNECTIONS
# connections for SECONDS, with a live client's latency, the animation's frame intervals and the
# agent's memory measured before, during and after (see bench/shell/SniFlood.cpp).
#
# Usage: bench/shell/sni-flood.sh [build-dir] [seconds] [rate] [connections] [pixmaps 0|1] [ids]
#   (inside tests/session.sh, or it starts one)
# ZV_FLOOD_AGENT=PATH floods another build of the agent (say, the one before a change) instead.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${ZV_TEST_SESSION:-0}" != 1 ]; then
  exec "$here/tests/session.sh" "$0" "$@"
fi
build=$(cd "${1:-$here/build}" && pwd)
seconds=${2:-30}
rate=${3:-10000}
connections=${4:-50}
pixmaps=${5:-0}
ids=${6:-2000}
for tool in dbus-daemon dbus-send unshare; do
  command -v "$tool" >/dev/null || { echo "sni-flood: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d /tmp/zv-sni-flood.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/bus.address" ] && break
  sleep 0.05
done
bus=$(head -n1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS=$bus
on_bus() {
  dbus-send --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null \
    | grep -q 'boolean true'
}
"$build/bin/zv-sni-bench-host" >"$work/host.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  on_bus org.kde.StatusNotifierWatcher && break
  sleep 0.05
done

home="$work/home"
mkdir -p "$home/.config" "$home/.local/share" "$home/runtime"
chmod 700 "$home/runtime"
cp /proc/stat "$work/stat"
unshare_args=(-m --propagation private)
[ "$(id -u)" -ne 0 ] && unshare_args=(-r "${unshare_args[@]}")
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/runtime" \
  unshare "${unshare_args[@]}" sh -c 'mount --bind "$0" /proc/stat && exec "$@"' "$work/stat" \
  "${ZV_FLOOD_AGENT:-$build/bin/ZelVoraMenu}" >"$work/agent.out" 2>&1 &
pids+=($!)
agent=
for _ in $(seq 200); do
  agent=$(pgrep -n -x ZelVoraMenu -P "$(pgrep -n -P "${pids[-1]}" || echo "${pids[-1]}")" 2>/dev/null \
    || pgrep -n -x ZelVoraMenu -P "${pids[-1]}" 2>/dev/null || true)
  [ -z "$agent" ] && [ "$(cat "/proc/${pids[-1]}/comm" 2>/dev/null)" = ZelVoraMenu ] && agent=${pids[-1]}
  [ -n "$agent" ] && on_bus "org.kde.StatusNotifierItem-$agent-1" && break
  sleep 0.05
done
service="org.kde.StatusNotifierItem-$agent-1"
on_bus "$service" || { echo "sni-flood: the agent's item did not appear" >&2; cat "$work/agent.out" >&2; exit 1; }
sleep 2
"$build/bin/zv-sni-flood" --service "$service" --pid "$agent" --rate "$rate" --connections "$connections" \
  --seconds "$seconds" --idle 10 --after 10 --pixmaps "$pixmaps" --ids "$ids"
