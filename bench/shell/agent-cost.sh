#!/usr/bin/env bash
# The idle cost of the tray agent beside htop and top: CPU seconds per minute and resident memory
# of each, sampled from /proc over the same minute on an Xvfb desktop with a tray.
# Usage: bench/shell/agent-cost.sh [build-dir] [seconds]   (inside tests/session.sh, or it starts one)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
seconds=${2:-60}
if [ -z "${ZV_BENCH_IN_SESSION:-}" ]; then
  export ZV_BENCH_IN_SESSION=1
  exec "$here/tests/session.sh" "$0" "$build" "$seconds"
fi

home=$(mktemp -d /tmp/zv-bench-home.XXXXXX)
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); print f[12] + f[13] }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

"$build/bin/ZelVoraMenu" >/dev/null 2>&1 &
agent=$!
# htop needs a terminal whose input stays open
sleep $((seconds + 30)) | TERM=xterm script -qc "htop -d 30" /dev/null >/dev/null 2>&1 &
htop_wrapper=$!
top -d 3 -b >/dev/null &
top_pid=$!
pids=("$agent" "$htop_wrapper" "$top_pid")
sleep 5 # start-up is not idle
htop_pid=$(pgrep -n -x htop)

declare -A start
for name in agent htop top; do
  pid_var="${name}_pid"; [ "$name" = agent ] && pid_var=agent
  start[$name]=$(cpu_ticks "${!pid_var}")
done
rss_min=$(rss_kib "$agent")
rss_max=$rss_min
for _ in $(seq "$seconds"); do
  sleep 1
  r=$(rss_kib "$agent")
  ((r > rss_max)) && rss_max=$r
  ((r < rss_min)) && rss_min=$r
done
printf '%-12s %14s\n' program "CPU s/min"
for name in agent htop top; do
  pid_var="${name}_pid"; [ "$name" = agent ] && pid_var=agent
  used=$(( $(cpu_ticks "${!pid_var}") - start[$name] ))
  awk -v t="$used" -v hz="$ticks" -v s="$seconds" -v n="$name" 'BEGIN { printf "%-12s %14.3f\n", n, t / hz * 60 / s }'
done
awk -v a="$rss_min" -v b="$rss_max" 'BEGIN { printf "agent RSS    %.1f MiB (min) %.1f MiB (max)\n", a / 1024, b / 1024 }'
