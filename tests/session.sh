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

# a free display number, far above the low ones that the host tests' servers take (-displayfd
# counts up from 0), so that no server of a test comes near the session's socket
n=$((90 + RANDOM % 400))
while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
# -noreset: the server resets whenever its last client goes, and a client connecting meanwhile is
# refused; the waits below connect and go while openbox starts, and openbox, refused, would never
# take the screen.
# ZV_SESSION_SIZE: another screen size for a test that needs one (a scaled desktop)
Xvfb ":$n" -screen 0 "${ZV_SESSION_SIZE:-1920x1080}x24" -nolisten tcp -ac -noreset >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$n"
# accepting clients (the socket's file is there a moment before)
for _ in $(seq 200); do
  xprop -root -len 0 _NET_SUPPORTED >/dev/null 2>&1 && break
  sleep 0.05
done
if ! xprop -root -len 0 _NET_SUPPORTED >/dev/null 2>&1; then
  echo "session: Xvfb did not start on $DISPLAY" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
# tells the X11 tests that this display is the test session's, not someone's desktop
export ZV_TEST_SESSION=1
unset WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=disabled:

HOME="$tmp" openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)
# openbox publishes its client list once it has taken over the screen and the windows already on
# it; a window mapped before then (it has the screen a few ms earlier) can stay unmanaged
wm_ready() { [[ $(xprop -root _NET_CLIENT_LIST 2>/dev/null) == "_NET_CLIENT_LIST(WINDOW)"* ]]; }
for _ in $(seq 200); do
  wm_ready && break
  sleep 0.05
done
if ! wm_ready; then
  echo "session: openbox did not take the screen" >&2
  cat "$tmp/openbox.log" >&2
  exit 1
fi
HOME="$tmp" trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  --transparent false --tint 0x202020 >"$tmp/trayer.log" 2>&1 &
pids+=($!)
# the tray is there once openbox manages its window
tray_ready() {
  local w
  for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
    [[ $(xprop -id "$w" WM_CLASS 2>/dev/null) == *'"trayer"'* ]] && return 0
  done
  return 1
}
for _ in $(seq 200); do
  tray_ready && break
  sleep 0.05
done
tray_ready || echo "session: trayer's window is not managed after 10 s; going on" >&2

"$@"
