#!/usr/bin/env bash
# The agent's allocations in the steady state, from two heaptrack runs of different length on the
# XEmbed tray (the difference is what a minute of running adds): the allocation calls per minute,
# split into the sampling pass (its worker) and everything else (the main thread: animation, title,
# tray), with the call sites of the latter.
# Usage: bench/shell/agent-heap.sh [--sni] [build-dir] [seconds]   (starts tests/session.sh)
#   --sni  the agent as a status notifier item instead, on a private bus whose watcher and host
#          (zv-sni-bench-host) read the item on every change, as in agent-cost.sh
# On both paths the agent reads a frozen /proc/stat (as agent-cost.sh --quiet-stat), so a busy
# machine changes neither the animation's pace nor its frames.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
args=("$@")
sni=0
if [ "${1:-}" = --sni ]; then
  sni=1
  shift
fi
build=${1:-$here/build}
seconds=${2:-60}
if [ -z "${ZV_BENCH_IN_SESSION:-}" ]; then
  export ZV_BENCH_IN_SESSION=1
  exec "$here/tests/session.sh" "$0" "${args[@]}"
fi
command -v heaptrack >/dev/null || { echo "agent-heap: needs heaptrack (./install-deps.sh --tests)" >&2; exit 1; }
work=$(mktemp -d /tmp/zv-heap.XXXXXX)
helpers=()
trap 'kill "${helpers[@]}" 2>/dev/null; rm -rf "$work"' EXIT
export DBUS_SESSION_BUS_ADDRESS=disabled:
if ((sni)); then
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" >/dev/null 2>&1 &
  helpers+=($!)
  for _ in $(seq 100); do
    [ -s "$work/bus.address" ] && break
    sleep 0.05
  done
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
  "$build/bin/zv-sni-bench-host" >"$work/host.out" 2>&1 &
  helpers+=($!)
  sleep 1
fi

# on either path the agent reads a frozen /proc/stat: a change of load tier redraws the frames,
# which is not the steady state
cp /proc/stat "$work/stat"
frozen=(unshare -m --propagation private sh -c 'mount --bind "$0" /proc/stat && exec "$@"' "$work/stat")
[ "$(id -u)" -ne 0 ] && frozen=(unshare -r "${frozen[@]:1}")

# profile NAME SECONDS: the agent under heaptrack, ended with SIGTERM after SECONDS
profile() {
  mkdir -p "$work/$1"
  HOME=$work/$1 XDG_CONFIG_HOME=$work/$1/.config "${frozen[@]}" heaptrack -o "$work/$1-heap" "$build/bin/ZelVoraMenu" \
    >"$work/$1.log" 2>&1 &
  local tracker=$! app=
  sleep "$2"
  app=$(pgrep -P "$tracker" -x ZelVoraMenu || true)
  [ -n "$app" ] && kill -TERM "$app"
  wait "$tracker" || true
}
short=10
# under heaptrack the item's start (the bus, the host's first reads, every frame of the cycle drawn
# once) takes longer than that
((sni)) && short=25
profile short "$short" &
first=$!
profile long $((short + seconds)) &
second=$!
wait "$first" "$second"

calls() { heaptrack_print "$work/$1-heap.zst" 2>/dev/null | awk '/^calls to allocation functions:/ { print $5 }'; }
a=$(calls short)
b=$(calls long)
heaptrack_print -d "$work/short-heap.zst" "$work/long-heap.zst" -p 0 -a 1 -T 0 -l 0 -m 0 -n 2000 >"$work/diff.txt" 2>/dev/null
awk -v s="$seconds" -v a="$a" -v b="$b" '
  BEGIN { RS = "" }
  /calls to allocation functions with/ {
    n = $1
    if (n <= 0) next
    if ($0 ~ /samplingPass/) { sampling += n; next }
    main += n
    split($0, line, "\n")
    site = ""
    for (i = 2; i <= length(line) && split(site, parts, " <- ") < 6; i++)
      if (line[i] ~ /^  [A-Za-z_~]/ && line[i] !~ /__invoke|_M_invoke/) {
        sub(/^ +/, "", line[i]); sub(/\(.*/, "", line[i])
        site = site == "" ? line[i] : site " <- " line[i]
      }
    sites[site] += n
  }
  END {
    printf "allocation calls per minute in the steady state: %.0f\n", (b - a) * 60 / s
    printf "  sampling pass (worker): %.0f\n  everything else: %.0f\n", sampling * 60 / s, main * 60 / s
    for (k in sites) printf "    %8.0f  %s\n", sites[k] * 60 / s, k
  }' "$work/diff.txt"
