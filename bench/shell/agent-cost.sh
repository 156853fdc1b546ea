#!/usr/bin/env bash
# What the tray agent costs beside the usual system monitors, side by side in one run on one Xvfb
# desktop: CPU seconds per minute (each thread's run time from /proc) and resident memory, at the
# idle pace and under full processor load, as ratios to top.
#
# Usage: bench/shell/agent-cost.sh [--runs N] [--no-load] [--quiet-stat] [--getall] [--baseline AGENT]
#                                   [--nofile SOFT] [--idle-procs N] [build-dir] [seconds]
#   (inside tests/session.sh, or it starts one)
#
# Running at the same time, each with its own HOME:
#   agent-xembed  the agent in the XEmbed tray (trayer), no session bus
#   agent-sni     the agent as a status notifier item on a private bus, where zv-sni-bench-host is
#                 watcher and host and reads the item's properties on every change signal
#                 (--getall: with GetAll); the host and the bus daemon have lines of their own
#   top           top -d 3 -b
#   htop          htop -d 30 (3 s) on a pty of 200 × 50
#   conky         conky on standard output, every 3 s: processor, load, memory, swap, disk, network,
#                 uptime and the three busiest processes
#   agent-base    with --baseline: another build of the agent, in the same tray (say, the one
#                 before a change)
#   agent-base-sni  with --baseline: that build as a status notifier item beside agent-sni, on the
#                 same bus and host
#   floor-xembed  zv-floor-xembed: an X11 window whose background swaps between 16 pixmaps at the
#                 agent's pace, without a toolkit: this machine's floor for the XEmbed path
#   floor-sni     zv-floor-sni: a status notifier item on sd-bus announcing each frame (six
#                 pixmap sizes) to the same host, without a toolkit: the floor for the SNI path
#   Xvfb, trayer  the display server and the tray (they serve the XEmbed agents)
# Each run measures `seconds` (default 60) idle, then as long under `nice -n 19 stress-ng --cpu N`
# on every processor; the summary gives the mean of the runs.
# --quiet-stat: the agents read a frozen copy of /proc/stat (bind-mounted in a mount namespace of
# their own, needs root or unprivileged user namespaces), so their animation keeps the idle pace
# however busy the machine is; implies --no-load.
# --nofile SOFT: the agents run under a soft open-file limit of SOFT (a desktop session's is 1024),
# the hard limit unchanged.
# --idle-procs N: N sleeping processes more for the whole run (every program lists them), for the
# process count of a desktop session.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
args=("$@")
runs=1
load=1
host_args=()
baseline=
quiet_stat=0
nofile=
idle_procs=0
while [[ ${1:-} == --* ]]; do
  case $1 in
  --runs) runs=$2; shift ;;
  --no-load) load=0 ;;
  --quiet-stat) quiet_stat=1; load=0 ;;
  --getall) host_args+=(--getall) ;;
  --baseline) baseline=$(realpath "$2"); shift ;;
  --nofile) nofile=$2; shift ;;
  --idle-procs) idle_procs=$2; shift ;;
  *)
    echo "usage: $0 [--runs N] [--no-load] [--quiet-stat] [--getall] [--baseline AGENT] [--nofile SOFT]" \
      "[--idle-procs N] [build-dir] [seconds]" >&2
    exit 2
    ;;
  esac
  shift
done
build=${1:-$here/build}
seconds=${2:-60}
if [ -z "${ZV_BENCH_IN_SESSION:-}" ]; then
  export ZV_BENCH_IN_SESSION=1
  exec "$here/tests/session.sh" "$0" "${args[@]}"
fi
for tool in top htop conky stress-ng script dbus-daemon dbus-send xwininfo; do
  command -v "$tool" >/dev/null || { echo "agent-cost: needs $tool (./install-deps.sh --tests)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zv-bench.XXXXXX)
pids=()
stress=
cleanup() {
  [ -n "$stress" ] && kill -- "-$stress" 2>/dev/null
  kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# CPU time in µs: the run time of each thread (schedstat, in ns), which is exact where utime +
# stime come in 10 ms ticks (over a minute a quiet program gathers a dozen of them); utime + stime
# where the kernel keeps no schedstat
ticks=1000000
hz=$(getconf CLK_TCK)
cpu_ticks() {
  if [ -r "/proc/$1/schedstat" ]; then
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s / 1000 }'
  else
    awk -v hz="$hz" '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); printf "%d\n", (f[12] + f[13]) * 1000000 / hz }' \
      "/proc/$1/stat"
  fi
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
private_kib() { awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }' "/proc/$1/smaps_rollup"; }
on_bus() {
  dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$1" 2>/dev/null | grep -q 'boolean true'
}
home_for() {
  mkdir -p "$work/$1/.config" "$work/$1/.local/share" "$work/$1/runtime"
  chmod 700 "$work/$1/runtime"
  echo "$work/$1"
}
in_home() {
  local h=$1
  shift
  # run in the background: the job's pid is the program's
  exec env HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" XDG_RUNTIME_DIR="$h/runtime" "$@"
}

# agent COMMAND...: the agent's command, under a frozen /proc/stat with --quiet-stat
agent=()
[ -n "$nofile" ] && agent=(prlimit "--nofile=$nofile:$(ulimit -Hn)")
if ((quiet_stat)); then
  cp /proc/stat "$work/stat"
  unshare_args=(-m --propagation private)
  [ "$(id -u)" -ne 0 ] && unshare_args=(-r "${unshare_args[@]}")
  agent+=(unshare "${unshare_args[@]}" sh -c 'mount --bind "$0" /proc/stat && exec "$@"' "$work/stat")
fi

for _ in $(seq "$idle_procs"); do
  sleep 100000 &
  pids+=($!)
done

declare -A pid_of
# the private bus of the status notifier path, and its watcher and host
dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" >/dev/null 2>&1 &
pid_of[dbus-daemon]=$!
pids+=("${pid_of[dbus-daemon]}")
for _ in $(seq 100); do
  [ -s "$work/bus.address" ] && break
  sleep 0.05
done
bus=$(head -n1 "$work/bus.address")
DBUS_SESSION_BUS_ADDRESS=$bus "$build/bin/zv-sni-bench-host" "${host_args[@]}" >"$work/host.out" 2>&1 &
pid_of[sni-host]=$!
pids+=("${pid_of[sni-host]}")
for _ in $(seq 100); do
  on_bus org.kde.StatusNotifierWatcher && break
  sleep 0.05
done
on_bus org.kde.StatusNotifierWatcher || { echo "the watcher did not start" >&2; cat "$work/host.out" >&2; exit 1; }

in_home "$(home_for xembed)" DBUS_SESSION_BUS_ADDRESS=disabled: "${agent[@]}" "$build/bin/ZelVoraMenu" >/dev/null 2>&1 &
pid_of[agent-xembed]=$!
pids+=("${pid_of[agent-xembed]}")
if [ -n "$baseline" ]; then
  in_home "$(home_for base)" DBUS_SESSION_BUS_ADDRESS=disabled: "${agent[@]}" "$baseline" >/dev/null 2>&1 &
  pid_of[agent-base]=$!
  pids+=("${pid_of[agent-base]}")
fi
in_home "$(home_for sni)" DBUS_SESSION_BUS_ADDRESS="$bus" "${agent[@]}" "$build/bin/ZelVoraMenu" >/dev/null 2>&1 &
pid_of[agent-sni]=$!
pids+=("${pid_of[agent-sni]}")
if [ -n "$baseline" ]; then
  in_home "$(home_for base-sni)" DBUS_SESSION_BUS_ADDRESS="$bus" "${agent[@]}" "$baseline" >/dev/null 2>&1 &
  pid_of[agent-base-sni]=$!
  pids+=("${pid_of[agent-base-sni]}")
fi

# this machine's floor: the least an animated icon costs without a toolkit, on each path
in_home "$(home_for floor-xembed)" "${agent[@]}" "$build/bin/zv-floor-xembed" >/dev/null 2>&1 &
pid_of[floor-xembed]=$!
pids+=("${pid_of[floor-xembed]}")
in_home "$(home_for floor-sni)" DBUS_SESSION_BUS_ADDRESS="$bus" "${agent[@]}" "$build/bin/zv-floor-sni" >/dev/null 2>&1 &
pid_of[floor-sni]=$!
pids+=("${pid_of[floor-sni]}")

top -d 3 -b >/dev/null &
pid_of[top]=$!
pids+=("${pid_of[top]}")
# htop needs a terminal of a real size whose input stays open: a pty from script(1), sized with
# stty inside it, reading a fifo this script holds open until it exits
mkfifo "$work/htop-input"
in_home "$(home_for htop)" TERM=xterm script -qfc "stty rows 50 cols 200; exec htop -d 30" /dev/null \
  <"$work/htop-input" >/dev/null 2>&1 &
pids+=($!)
exec 3>"$work/htop-input"
cat >"$work/conky.conf" <<'CONKY'
conky.config = {
  out_to_console = true, out_to_x = false, background = false,
  update_interval = 3, total_run_times = 0, top_cpu_separate = false,
}
conky.text = [[
${cpu cpu0}% ${loadavg} ${mem}/${memmax} ${swap} ${fs_free /} ${addr eth0} ${uptime}
${top name 1} ${top cpu 1} ${top name 2} ${top cpu 2} ${top name 3} ${top cpu 3}
]]
CONKY
in_home "$(home_for conky)" conky -q -c "$work/conky.conf" >/dev/null 2>&1 &
pid_of[conky]=$!
pids+=("${pid_of[conky]}")

# the display and the tray: started by the test session, our parent
pid_of[Xvfb]=$(pgrep -P "$PPID" -x Xvfb || true)
pid_of[trayer]=$(pgrep -P "$PPID" -x trayer || true)

sleep 6 # start-up is not idle
pid_of[htop]=$(pgrep -n -x htop || true)
names=(agent-xembed)
[ -n "$baseline" ] && names+=(agent-base)
names+=(agent-sni)
[ -n "$baseline" ] && names+=(agent-base-sni)
names+=(floor-xembed floor-sni sni-host dbus-daemon top htop conky Xvfb trayer)
for name in "${names[@]}"; do
  [ -n "${pid_of[$name]:-}" ] && [ -e "/proc/${pid_of[$name]}" ] || { echo "agent-cost: $name is not running" >&2; exit 1; }
done
for name in agent-sni agent-base-sni floor-sni; do
  [ -n "${pid_of[$name]:-}" ] || continue
  on_bus "org.kde.StatusNotifierItem-${pid_of[$name]}-1" ||
    { echo "the status notifier item of $name is not on the bus" >&2; exit 1; }
done
# the XEmbed agent's icon window sits in the tray, not on the root window
root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
parent=$(xwininfo -name "Zel Vora" -children 2>/dev/null | awk '/Parent window id:/ { print $4 }')
[ -n "$parent" ] && [ "$parent" != "$root" ] || { echo "the XEmbed agent is not in the tray" >&2; exit 1; }

declare -A total
# measure PHASE RUN: every program's CPU over `seconds`, the agents' RSS at its lowest and highest
measure() {
  local phase=$1 run=$2 name r
  declare -A start rss_min rss_max
  for name in "${names[@]}"; do start[$name]=$(cpu_ticks "${pid_of[$name]}"); done
  for name in agent-xembed agent-sni; do
    rss_min[$name]=$(rss_kib "${pid_of[$name]}")
    rss_max[$name]=${rss_min[$name]}
  done
  for _ in $(seq "$seconds"); do
    sleep 1
    for name in agent-xembed agent-sni; do
      r=$(rss_kib "${pid_of[$name]}")
      ((r > rss_max[$name])) && rss_max[$name]=$r
      ((r < rss_min[$name])) && rss_min[$name]=$r
    done
  done
  declare -A used
  for name in "${names[@]}"; do used[$name]=$(($(cpu_ticks "${pid_of[$name]}") - start[$name])); done
  echo
  echo "run $run, $phase, ${seconds} s"
  printf '%-15s %10s %8s %9s %12s\n' program "CPU s/min" "× top" "RSS MiB" "private MiB"
  for name in "${names[@]}"; do
    awk -v t="${used[$name]}" -v top="${used[top]}" -v hz="$ticks" -v s="$seconds" -v n="$name" \
      -v r="$(rss_kib "${pid_of[$name]}")" -v p="$(private_kib "${pid_of[$name]}")" \
      'BEGIN { printf "%-15s %10.3f %8.2f %9.1f %12.1f\n", n, t / hz * 60 / s, top ? t / top : 0, r / 1024, p / 1024 }'
    total[$phase,$name]=$((${total[$phase,$name]:-0} + used[$name]))
  done
  for name in agent-xembed agent-sni; do
    awk -v n="$name" -v a="${rss_min[$name]}" -v b="${rss_max[$name]}" \
      'BEGIN { printf "%s RSS over the run: %.1f to %.1f MiB\n", n, a / 1024, b / 1024 }'
  done
}

phases=(idle)
((load)) && phases+=(load)
((quiet_stat)) && echo "agent-cost: the agents read a frozen /proc/stat (idle pace)"
[ -n "$nofile" ] && echo "agent-cost: the agents' soft open-file limit is $nofile"
echo "agent-cost: $(nproc) processors, $(find /proc -maxdepth 1 -name '[0-9]*' | wc -l) processes, ${runs} run(s) of ${seconds} s"
for run in $(seq "$runs"); do
  measure idle "$run"
  if ((load)); then
    setsid nice -n 19 stress-ng --cpu "$(nproc)" --timeout $((seconds + 30))s >/dev/null 2>&1 &
    stress=$!
    sleep 6 # a sampling pass sees the load and the animation speeds up
    measure load "$run"
    kill -- "-$stress" 2>/dev/null || true
    wait "$stress" 2>/dev/null || true
    stress=
    sleep 6 # back to the idle pace
  fi
done

echo
echo "mean of ${runs} run(s): CPU s/min (× top)"
printf '%-15s' program
for phase in "${phases[@]}"; do printf ' %18s' "$phase"; done
echo
for name in "${names[@]}"; do
  printf '%-15s' "$name"
  for phase in "${phases[@]}"; do
    awk -v t="${total[$phase,$name]}" -v top="${total[$phase,top]}" -v hz="$ticks" -v s="$((seconds * runs))" \
      'BEGIN { printf " %10.3f (%5.2f)", t / hz * 60 / s, top ? t / top : 0 }'
  done
  echo
done
kill -TERM "${pid_of[sni-host]}"
wait "${pid_of[sni-host]}" 2>/dev/null || true
echo
echo "sni host:"
cat "$work/host.out"
