#!/usr/bin/env bash
# Runs a command inside a private desktop for the tests: an Xvfb display with the openbox window
# manager and the trayer XEmbed tray. Never touches the machine's own display or bus.
set -uo pipefail

tmp=$(mktemp -d /tmp/zv-session.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

# a free display number
n=$((90 + RANDOM % 400))
while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done

# ZV_SESSION_SIZE: another screen size for a test that needs one (a scaled desktop)
Xvfb ":$n" -screen 0 "${ZV_SESSION_SIZE:-1920x1080}x24" -nolisten tcp -ac >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X${n}" ] && break
  sleep 0.05
done
export DISPLAY=":$n"
# tells the X11 tests that this display is the test session's, not someone's desktop
export ZV_TEST_SESSION=1
unset WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=disabled:

HOME="$tmp" openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)
# openbox publishes its client list once it has taken over the screen and the windows already on
# it; a window mapped before then (it has the screen a few ms earlier) can stay unmanaged
for _ in $(seq 200); do
  xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '^_NET_CLIENT_LIST(WINDOW)' && break
  sleep 0.05
done
HOME="$tmp" trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  --transparent false --tint 0x202020 >"$tmp/trayer.log" 2>&1 &
pids+=($!)
sleep 0.5

"$@"
