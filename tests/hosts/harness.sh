# Shared by the host tests (sourced): reporting, a work folder that goes with the test, programs
# started in process groups of their own, and the waits on the bus and on processes.
# The sourcing script sets `agent_pid` once it has started the agent.

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  failed=1
}
step() { echo "== $(date +%T) $*"; }

# A work folder (named after $1) and every program spawned go when the script ends.
start_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  groups=()
  failed=0
  trap cleanup EXIT
  trap 'exit 1' INT TERM
}
cleanup() {
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  sleep 0.3
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null; done
  rm -rf "$work"
}

# Starts a program in a process group of its own that also ends when this script ends.
spawn() {
  setsid setpriv --pdeathsig TERM "$@" &
  last=$!
  groups+=("$last")
}

# Xvfb on a display of the test's own: width, height, further Xvfb options
start_display() {
  local width=$1 height=$2
  shift 2
  exec 5>"$work/display"
  spawn Xvfb -displayfd 5 -screen 0 "${width}x${height}x24" -nolisten tcp "$@"
  exec 5>&-
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
  done
  [ -s "$work/display" ] || skip "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME
}

bus_has() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$1" 2>/dev/null | grep -q 'boolean true'
}
wait_for() { # seconds, command...: by the clock, however long each check takes
  local deadline=$((${EPOCHREALTIME//[.,]/} + $1 * 1000000))
  shift
  until "$@"; do
    [ "${EPOCHREALTIME//[.,]/}" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}
registered_items() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:RegisteredStatusNotifierItems 2>/dev/null
}
item_registered() { grep -q "StatusNotifierItem-$agent_pid-" <<<"$(registered_items)"; }
# a child of ours that ended stays a zombie until waited for
ended() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null); [ -z "$state" ] || [[ $state == Z* ]]; }
agent_gone() { ended "$agent_pid"; }

# Another application's window where a click outside the popover goes (300, 600 lies in it where
# the window manager honours the place asked for, or lays it out over the screen): xev, which
# logs the presses it gets into $1.
xev_target() {
  command -v xev >/dev/null || return 0
  spawn xev -geometry 500x400+50+350 -event button >"$1" 2>&1
  wait_for 5 xdotool search --onlyvisible --name '^Event Tester$' >/dev/null
  sleep 0.3
}
# The click reached the other application (then it goes).
xev_check() {
  command -v xev >/dev/null || return 0
  if wait_for 3 grep -q ButtonPress "$1"; then
    echo "the click that closed the popover reached the application under it"
  else
    fail "the click that closed the popover did not reach the application under it"
  fi
  local w
  for w in $(xdotool search --name '^Event Tester$' 2>/dev/null); do xdotool windowkill "$w" 2>/dev/null; done
}

# A throwaway system bus (GNOME Shell and Cinnamon stop, or lose their applets, without one):
# exports DBUS_SYSTEM_BUS_ADDRESS; skips where none can be started.
start_system_bus() {
  cat >"$work/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
CONF
  spawn dbus-daemon --config-file="$work/system.conf" --nofork
  for _ in $(seq 100); do
    [ -S "$work/system_bus_socket" ] && break
    sleep 0.05
  done
  [ -S "$work/system_bus_socket" ] || skip "no system bus of our own"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
}

# Runs the calling script again (with its arguments) in a mount namespace of its own with an
# empty /dev/shm, where it can have one: xapp-sn-watcher writes its icon files there and leaves
# them behind when it ends with items still registered. Elsewhere (not root, no namespaces) the
# script goes on as it is.
private_shm() {
  [ "${ZV_PRIVATE_SHM:-0}" = 1 ] && return 0
  [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null || return 0
  export ZV_PRIVATE_SHM=1
  exec unshare -m --propagation private bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm; exec "$@"' \
    private-shm "$0" "$@"
}

# The agent (agent_build) runs from a folder of its own, beside a stand-in for the dashboard app
# that writes a line into $work/dashboard-started, so "Abrir Zel Vora" is seen without starting a
# real dashboard (and its server on the fixed port). Sets agent.
agent_beside_stand_in_dashboard() {
  mkdir -p "$work/bin"
  ln "$agent_build" "$work/bin/ZelVoraMenu" 2>/dev/null || cp "$agent_build" "$work/bin/ZelVoraMenu"
  agent=$work/bin/ZelVoraMenu
  printf '#!/bin/sh\necho started >>"%s"\n' "$work/dashboard-started" >"$work/bin/ZelVora"
  chmod +x "$work/bin/ZelVora"
}

# "X Y W H" of a window; fails when the window is gone (xdotool then tells nothing of it, as for
# a menu closing between a search and this)
window_rect() {
  local X= Y= WIDTH= HEIGHT=
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
  [ -n "$WIDTH" ] && [ -n "$HEIGHT" ] || return 1
  echo "$X $Y $WIDTH $HEIGHT"
}
