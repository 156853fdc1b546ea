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

# Xvfb on a display of the test's own: width, height, further Xvfb options. -noreset: the server
# resets whenever its last client goes, and refuses a client connecting meanwhile; a wait that
# connects and goes while the window manager or a panel starts would have it refused.
start_display() {
  local width=$1 height=$2
  shift 2
  exec 5>"$work/display"
  spawn Xvfb -displayfd 5 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset "$@"
  exec 5>&-
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
  done
  [ -s "$work/display" ] || skip "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME
}

# Two monitors side by side, each 1280x800, as two RandR outputs of one screen, which Qt, GTK and the
# window manager all see (Xvfb lists one monitor whatever `xrandr --setmonitor` asks): Xorg with its
# dummy driver. Exports DISPLAY; skips where Xorg, its dummy driver or the rights to run it are
# missing.
start_two_monitors() {
  local w=1280 h=800
  command -v Xorg >/dev/null && command -v xrandr >/dev/null || skip "Xorg or xrandr is not installed"
  [ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] || skip "Xorg's dummy driver is not installed"
  [ "$(id -u)" = 0 ] || skip "Xorg with the dummy driver needs root here"
  mkdir -p "$work/xorg.conf.d"
  cat >"$work/xorg.conf" <<CONF
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  # (the timings of cvt 1280 800 60)
  Modeline "${w}x${h}" 83.50 1280 1352 1480 1680 800 803 809 831 -hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual $((2 * w)) $h
    Modes "${w}x${h}"
  EndSubSection
EndSection
CONF
  exec 5>"$work/display"
  spawn Xorg -displayfd 5 -config "$work/xorg.conf" -configdir "$work/xorg.conf.d" -noreset -nolisten tcp \
    -logfile "$work/xorg.log" -quiet
  exec 5>&-
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
  done
  [ -s "$work/display" ] || skip "Xorg with the dummy driver did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME
  # the second output on, right of the first; a full query then probes it, so that clients which
  # read the server's cached state (GTK) see it connected
  xrandr --addmode DUMMY1 "${w}x${h}" &&
    xrandr --output DUMMY0 --mode "${w}x${h}" --pos 0x0 --output DUMMY1 --mode "${w}x${h}" --pos "${w}x0" &&
    xrandr >/dev/null || skip "Xorg's dummy driver gave no second output"
  [ "$(xrandr --listactivemonitors | head -n1)" = "Monitors: 2" ] || skip "no two monitors: $(xrandr --listactivemonitors)"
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
  wait_for 5 find_windows --onlyvisible --name '^Event Tester$' >/dev/null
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
  for w in $(find_windows --name '^Event Tester$' 2>/dev/null); do xdotool windowkill "$w" 2>/dev/null; done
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

# The windows `xdotool search` finds for its arguments, one per line; fails when none match.
# xdotool walks every window of the display and stops at the first X error: a window that goes away
# during the walk (a tool tip or a menu closing, another program's window) makes it report nothing,
# as if nothing matched. Such a walk is made again, so a window that stays is always found.
find_windows() {
  local out rc err="$work/find-windows.$BASHPID"
  for _ in $(seq 50); do
    out=$(xdotool search "$@" 2>"$err")
    rc=$?
    if ! grep -q '^X Error' "$err"; then
      rm -f "$err"
      [ -n "$out" ] && echo "$out"
      return "$rc"
    fi
  done
  cat "$err" >&2
  rm -f "$err"
  return 2
}

# the popover among the agent's windows: shown, 356 px wide, not the pinned panel (a utility
# window); prints "WINDOW X Y W H"
agent_popover() {
  local w rect
  for w in $(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null); do
    rect=$(window_rect "$w") || continue
    [ "$(cut -d' ' -f3 <<<"$rect")" = 356 ] && ! grep -q UTILITY <<<"$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)" && {
      echo "$w $rect"
      return 0
    }
  done
  return 1
}

# "X Y W H" of a window; fails when the window is gone (xdotool then tells nothing of it, as for
# a menu closing between a search and this)
window_rect() {
  local X= Y= WIDTH= HEIGHT=
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
  [ -n "$WIDTH" ] && [ -n "$HEIGHT" ] || return 1
  echo "$X $Y $WIDTH $HEIGHT"
}
