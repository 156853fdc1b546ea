#!/usr/bin/env bash
# Runs the agent in i3 with i3bar, whose tray is an XEmbed one (i3 runs no status notifier host),
# on a display and a session bus of the test's own, and checks it as a user would:
#   - the agent's own XEmbed icon is docked in i3bar's tray and drawn;
#   - a left click on it opens the popover below the bar, beside the icon, on the screen;
#   - a click elsewhere closes it;
#   - every entry of the icon's menu works ("Abrir panel", "Fijar en escritorio" and
#     "Desfijar widget", "Salir");
#   - i3's log gains nothing while the agent runs.
# Screenshots land in $ZV_TEST_ARTIFACTS. Exit 77 (skipped) when i3 cannot be started here.
# Usage: host-i3.sh PATH-TO-ZelVoraMenu
set -uo pipefail

agent=$1
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${ZV_TEST_ARTIFACTS:-$PWD}
host=i3
screen_w=1280 screen_h=800

# shellcheck source=harness.sh
. "$here/harness.sh"

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ "${DBUS_SESSION_BUS_ADDRESS}" != disabled: ] ||
  skip "needs the test's private session bus"
for tool in i3 i3bar Xvfb xdotool xprop import python3 setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$agent" ] || {
  echo "no agent at $agent" >&2
  exit 2
}

start_work zv-host-i3
start_display "$screen_w" "$screen_h"
export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=i3

agent_windows() {
  local w
  for w in $(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null); do
    echo "$w $(xdotool getwindowname "$w" 2>/dev/null)"
  done
}
# the popover: the agent's window as wide as the panel (its menu and tool tip are narrower)
popover_window() { agent_popover | cut -d' ' -f1; }
agent_window_shown() { popover_window >/dev/null; }
no_popover() { ! popover_window >/dev/null; }
not_pinned() { ! pinned_shown; }
pinned_shown() {
  local w
  w=$(agent_windows | grep ' Zel Vora$' | head -n 1 | cut -d' ' -f1)
  [ -n "$w" ] && grep -q UTILITY <<<"$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)"
}
bar_rect() {
  local w
  w=$(find_windows --onlyvisible --class i3bar 2>/dev/null | head -n 1)
  [ -n "$w" ] && window_rect "$w"
}
finish() {
  if [ "$failed" != 0 ]; then
    echo "--- i3 log"
    cat "$work/i3.log"
    echo "--- agent log"
    cat "$work/agent.log" 2>/dev/null
    exit 1
  fi
  echo "PASS: $host"
  exit 0
}

step "starting i3 with i3bar"
cat >"$work/i3.config" <<'CONFIG'
# i3 config file (v4)
font pango:DejaVu Sans 9
bar {
  position top
  # the display's one output (Xvfb names none primary)
  tray_output screen
  colors {
    background #1e1e1e
  }
}
CONFIG
spawn i3 -c "$work/i3.config" >"$work/i3.log" 2>&1
wait_for 40 bar_rect >/dev/null || {
  cat "$work/i3.log"
  skip "i3 showed no bar"
}
sleep 1
read -r _ bar_y _ bar_h < <(bar_rect)
bar_bottom=$((bar_y + bar_h))
echo "i3bar: ${bar_h} px high at the top"
import -window root -depth 8 "$work/before.ppm"
log_before=$(wc -l <"$work/i3.log")

step "starting the agent"
spawn env QT_QPA_PLATFORM=xcb "$agent" >"$work/agent.log" 2>&1
agent_pid=$last
icon_shown() {
  import -window root -depth 8 "$work/now.ppm" 2>/dev/null || return 1
  read -r x0 y0 x1 y1 _ < <(python3 "$here/icon-box.py" "$work/before.ppm" "$work/now.ppm" 0 "$bar_bottom")
  [ "${x0:-none}" != none ] && [ $((x1 - x0)) -lt 40 ]
}
if wait_for 15 icon_shown; then
  cx=$(((x0 + x1) / 2)) cy=$(((y0 + y1) / 2))
  echo "icon drawn in i3bar's tray at ${x0},${y0}-${x1},${y1}"
  import -window root -crop "${screen_w}x${bar_bottom}+0+0" +repage "$artifacts/host-i3.png"
else
  fail "no icon appeared in i3bar's tray"
  finish
fi

step "left click on the icon"
popover_check() {
  local w rect
  w=$(popover_window)
  rect=$(window_rect "$w") || {
    fail "$1: no popover"
    # what the agent shows, and where the keyboard and the active window are, to tell why
    echo "agent's windows: $(agent_windows | paste -sd ';')"
    echo "input focus: $(xdotool getwindowfocus 2>/dev/null); $(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null)"
    return
  }
  set -- "$1" $rect
  echo "$1: popover ${4}x${5} at ${2},${3}; icon at ${cx},${cy}; bar to y ${bar_bottom}"
  [ "$3" -ge "$bar_bottom" ] && [ "$3" -le $((bar_bottom + 8)) ] || fail "$1: the popover is not just below the bar"
  [ "$2" -le "$cx" ] && [ $(($2 + $4)) -ge "$cx" ] || fail "$1: the popover is not beside the icon"
  [ "$2" -ge 0 ] && [ $(($2 + $4)) -le "$screen_w" ] && [ $(($3 + $5)) -le "$screen_h" ] ||
    fail "$1: the popover leaves the screen"
}
# another application under the popover, which i3 lays out below the bar
xev_target "$work/xev.log"
xdotool mousemove "$cx" "$cy" click 1
if wait_for 5 agent_window_shown; then
  sleep 0.5
  popover_check "left click"
  import -window root "$artifacts/host-i3-popover.png"
else
  fail "a left click on the icon did not open the popover"
fi
xdotool mousemove 300 600 click 1
wait_for 5 no_popover && echo "a click elsewhere closed it" || fail "a click elsewhere did not close the popover"
xev_check "$work/xev.log"

# the icon's menu on the screen: the agent's window that is neither the popover nor as small as the
# icon or its tool tip
menu_shown() {
  local w rect
  for w in $(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null); do
    rect=$(window_rect "$w") || continue
    set -- $rect
    [ "$3" != 356 ] && [ "$3" -gt 40 ] && [ "$4" -gt 40 ] && return 0
  done
  return 1
}
# one entry of the icon's menu, counted from the top, chosen by keyboard
menu_entry() {
  sleep 0.4
  xdotool mousemove "$cx" "$cy" click 3
  wait_for 5 menu_shown || fail "a right click on the icon showed no menu"
  sleep 0.3
  [ -n "${2:-}" ] && import -window root -crop "420x200+$((cx - 300))+0" +repage "$artifacts/$2"
  xdotool key --repeat "$1" --delay 100 Down
  sleep 0.2
  xdotool key Return
}
step "the icon's menu: \"Abrir panel\""
menu_entry 1 "host-i3-menu.png"
if wait_for 5 agent_window_shown; then
  sleep 0.5
  popover_check '"Abrir panel"'
else
  fail '"Abrir panel" opened no popover'
fi
xdotool mousemove 300 600 click 1
wait_for 5 no_popover || fail "a click elsewhere did not close the popover"

step "the icon's menu: \"Fijar en escritorio\", then \"Desfijar widget\""
menu_entry 3
if wait_for 5 pinned_shown; then
  sleep 0.5
  echo "pinned panel shown: $(window_rect "$(agent_windows | grep ' Zel Vora$' | head -n 1 | cut -d' ' -f1)")"
  import -window root "$artifacts/host-i3-pinned.png"
else
  fail '"Fijar en escritorio" showed no pinned panel'
fi
menu_entry 3
wait_for 5 not_pinned && echo "unpinned" || fail '"Desfijar widget" left the pinned panel'

new_log=$(tail -n +"$((log_before + 1))" "$work/i3.log" | grep -Ei 'warn|error|fail|critical' || true)
if [ -n "$new_log" ]; then
  fail "i3 logged while the agent ran:"
  echo "$new_log"
else
  echo "i3's log: nothing new"
fi

step "the icon's menu: \"Salir\""
menu_entry 4
if wait_for 10 agent_gone; then
  echo "the agent ended"
else
  fail "\"Salir\" did not end the agent"
fi
finish
