#!/usr/bin/env bash
# The idle cost of the tray agent beside htop and top: CPU seconds per minute and resident memory
# of each, sampled from /proc over the same minute on an Xvfb desktop with a tray.
# Usage: bench/shell/agent-cost.sh [--sni [--getall]] [build-dir] [seconds]
#   (inside tests/session.sh, or it starts one)
#   default   the XEmbed tray icon: trayer and no status notifier watcher
#   --sni     the status notifier item: a private session bus with zv-sni-bench-host as watcher and
#             host, which reads the item's properties on every change signal (--getall: with GetAll);
#             the host and the bus daemon are reported on their own lines
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
args=("$@")
mode=xembed
host_args=()
while [[ ${1:-} == --* ]]; do
  case $1 in
  --sni) mode=sni ;;
  --getall) host_args+=(--getall) ;;
  *) echo "usage: $0 [--sni [--getall]] [build-dir] [seconds]" >&2; exit 2 ;;
  esac
  shift
done
build=${1:-$here/build}
seconds=${2:-60}
if [ -z "${ZV_BENCH_IN_SESSION:-}" ]; then
  export ZV_BENCH_IN_SESSION=1
  exec "$here/tests/session.sh" "$0" "${args[@]}"
fi
if [ "$mode" = sni ] && [ -z "${ZV_BENCH_IN_BUS:-}" ]; then
  export ZV_BENCH_IN_BUS=1
  exec dbus-run-session -- "$0" "${args[@]}"
fi

home=$(mktemp -d /tmp/zv-bench-home.XXXXXX)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); print f[12] + f[13] }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$1" 2>/dev/null | grep -q 'boolean true'
}

declare -A pid_of
names=()
if [ "$mode" = sni ]; then
  host_out=$home/host.out
  "$build/bin/zv-sni-bench-host" "${host_args[@]}" >"$host_out" 2>&1 &
  pid_of[host]=$!
  pids+=("${pid_of[host]}")
  for _ in $(seq 100); do
    has_owner org.kde.StatusNotifierWatcher && break
    sleep 0.05
  done
  has_owner org.kde.StatusNotifierWatcher || { echo "the watcher did not start" >&2; cat "$host_out" >&2; exit 1; }
  # the bus of dbus-run-session, our parent
  pid_of[dbus-daemon]=$(pgrep -P "$PPID" -x dbus-daemon)
fi

"$build/bin/ZelVoraMenu" >/dev/null 2>&1 &
pid_of[agent]=$!
pids+=("${pid_of[agent]}")
# htop needs a terminal whose input stays open: a fifo held open by this script until it exits
mkfifo "$home/htop-input"
TERM=xterm script -qc "htop -d 30" /dev/null <"$home/htop-input" >/dev/null 2>&1 &
pids+=($!)
exec 3>"$home/htop-input"
top -d 3 -b >/dev/null &
pid_of[top]=$!
pids+=("${pid_of[top]}")
sleep 5 # start-up is not idle
pid_of[htop]=$(pgrep -n -x htop)
names=(agent htop top)
[ "$mode" = sni ] && names+=(host dbus-daemon)
if [ "$mode" = sni ] && ! has_owner "org.kde.StatusNotifierItem-${pid_of[agent]}-1"; then
  echo "the agent's status notifier item is not on the bus" >&2
  exit 1
fi

declare -A start
for name in "${names[@]}"; do
  start[$name]=$(cpu_ticks "${pid_of[$name]}")
done
rss_min=$(rss_kib "${pid_of[agent]}")
rss_max=$rss_min
for _ in $(seq "$seconds"); do
  sleep 1
  r=$(rss_kib "${pid_of[agent]}")
  ((r > rss_max)) && rss_max=$r
  ((r < rss_min)) && rss_min=$r
done
echo "mode: $mode${host_args[*]:+ ${host_args[*]}}, ${seconds} s"
printf '%-12s %14s %10s\n' program "CPU s/min" "RSS MiB"
for name in "${names[@]}"; do
  used=$(($(cpu_ticks "${pid_of[$name]}") - start[$name]))
  awk -v t="$used" -v hz="$ticks" -v s="$seconds" -v n="$name" -v r="$(rss_kib "${pid_of[$name]}")" \
    'BEGIN { printf "%-12s %14.3f %10.1f\n", n, t / hz * 60 / s, r / 1024 }'
done
awk -v a="$rss_min" -v b="$rss_max" 'BEGIN { printf "agent RSS    %.1f MiB (min) %.1f MiB (max)\n", a / 1024, b / 1024 }'
if [ "$mode" = sni ]; then
  kill -TERM "${pid_of[host]}"
  wait "${pid_of[host]}" 2>/dev/null || true
  cat "$host_out"
fi
