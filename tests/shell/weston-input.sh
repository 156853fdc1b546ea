#!/usr/bin/env bash
# Runs the agent in weston, reaching the display through XWayland as it does by default in a
# Wayland session, with real input: weston runs on its X11 backend inside an Xvfb of the test's
# own, so that pointer and keys sent to that outer display with xdotool are weston's seat; the
# agent, xev and xdotool's checks of the popover talk to weston's XWayland, a second X server.
# Checks, with the popover opened by "ZelVoraMenu --open-panel" (weston has no tray):
#   - a click on a Wayland client's window closes it, and reaches that window;
#   - a click on an X11 client's window (xev on XWayland) closes it, and reaches that window;
#   - Escape closes it where the popover has the keyboard; else it reaches the window that has it
#     (weston gives no X11 popup its keyboard).
# Screenshots land in $ZV_TEST_ARTIFACTS. Exit 77 (skipped) where weston, its X11 backend or
# XWayland cannot be started here.
# Usage: weston-input.sh PATH-TO-ZelVoraMenu
set -uo pipefail

agent=$1
here=$(cd "$(dirname "$0")/../hosts" && pwd)

# shellcheck source=harness.sh
. "$here/harness.sh"

for tool in weston Xwayland Xvfb xdotool xev xwininfo import python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$agent" ] || {
  echo "no agent at $agent" >&2
  exit 2
}
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [[ $DBUS_SESSION_BUS_ADDRESS != disabled:* ]] ||
  skip "needs the private session bus of the test run"
artifacts=${ZV_TEST_ARTIFACTS:-$PWD}
screen_w=1280 screen_h=800
start_work zv-weston-input
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

step "an Xvfb of its own, weston on it (X11 backend) with XWayland"
# weston takes the pointer's motion only after it entered its window: the display is larger, so
# that the pointer can come in from outside
start_display $((screen_w + 20)) $((screen_h + 20))
outer=$DISPLAY
socket=zv-weston-$$
spawn weston --backend=x11-backend.so --xwayland --socket="$socket" --width="$screen_w" --height="$screen_h" \
  --use-pixman --idle-time=0 --no-config --log="$work/weston.log" >"$work/weston.out" 2>&1
weston_pid=$last
xwayland_display() { sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" 2>/dev/null | head -n 1; }
xwayland_listens() { [ -n "$(xwayland_display)" ]; }
wait_for 20 xwayland_listens || {
  tail -n 30 "$work/weston.log"
  ended "$weston_pid" && skip "weston (X11 backend, XWayland) did not start here"
  fail "weston started no XWayland"
  exit 1
}
inner=$(xwayland_display)
export WAYLAND_DISPLAY=$socket
# the window weston draws its output into, on the outer display
output_window() { DISPLAY=$outer find_windows --onlyvisible --class '^Weston Compositor$' | head -n 1; }
wait_for 10 output_window >/dev/null
weston_window=$(output_window)
[ -n "$weston_window" ] || skip "weston showed no output window on its X11 backend"
echo "weston: WAYLAND_DISPLAY=$socket, XWayland on $inner, output window $weston_window on $outer"
export XDG_SESSION_TYPE=wayland
export DISPLAY=$inner

# the outer display's pointer and keyboard are weston's seat
# (a --sync move to where the pointer is would wait for a motion that never comes)
outer_move() {
  [[ "$(DISPLAY=$outer xdotool getmouselocation)" == "x:$1 y:$2 "* ]] ||
    DISPLAY=$outer xdotool mousemove --sync "$1" "$2"
}
outer_click() { outer_move "$1" "$2" && DISPLAY=$outer xdotool click 1; }
outer_key() { DISPLAY=$outer xdotool key "$1"; }
shot() { DISPLAY=$outer import -window root -depth 8 "$1" 2>/dev/null; }
# (weston draws a change with its next frame)
png() { sleep 0.5 && DISPLAY=$outer import -window root "$artifacts/$1" 2>/dev/null; }
finish() {
  if [ "$failed" != 0 ]; then
    echo "--- weston log"
    tail -n 30 "$work/weston.log"
    echo "--- the Wayland window's presses and keys"
    tail -n 20 "$work/wayland-clicks.log"
    echo "--- agent log"
    cat "$work/agent.log" 2>/dev/null
    exit 1
  fi
  echo "PASS: weston"
  exit 0
}

step "two windows to click: a Wayland one and an X11 one"
# the pointer comes onto weston's output, away from where windows come (weston places them at
# random)
outer_move $((screen_w + 10)) $((screen_h + 10))
outer_move 5 $((screen_h - 5))
# the Wayland window fills the output below weston's panel: wherever weston puts xev, and the
# popover at the top right, much of it stays uncovered
# the system Python, where the GTK bindings are (a python3 earlier in PATH may have none)
spawn env GDK_BACKEND=wayland NO_AT_BRIDGE=1 /usr/bin/python3 "$here/wayland-clicks.py" "Wayland clicks" --maximized \
  >"$work/wayland-clicks.log" 2>"$work/wayland-clicks.err"
wait_for 20 grep -q '^shown$' "$work/wayland-clicks.log" || {
  cat "$work/wayland-clicks.err"
  skip "the Wayland client's window did not show (GTK 3 for Python missing?)"
}
# below weston's panel (its title bar 36 high)
wx0=0 wy0=32 wx1=$screen_w wy1=$screen_h
spawn xev -geometry 400x150 -event button -event focus -event keyboard >"$work/xev.log" 2>&1
wait_for 15 find_windows --onlyvisible --name '^Event Tester$' >/dev/null || skip "xev showed no window"
xev_window=$(find_windows --onlyvisible --name '^Event Tester$' | head -n 1)
wait_for 5 window_rect "$xev_window" >/dev/null
read -r ex ey ew eh < <(window_rect "$xev_window")
# weston draws a managed X11 window's frame where X11 has the window itself: the window shows up
# to its place in the frame (xwininfo's relative corner) above and left of where X11 has it; the
# part both have in common is clicked
read -r rx ry < <(xwininfo -id "$xev_window" | awk '/Relative upper-left X/ {x=$NF} /Relative upper-left Y/ {y=$NF} END {print x+0, y+0}')
echo "xev at ${ex},${ey} ${ew}x${eh}, ${rx},${ry} into its frame"
# where a click goes to xev, and all xev may cover, with its frame
xev_click="$ex $ey $((ex + ew - rx)) $((ey + eh - ry))"
xev_cover="$((ex - 2 * rx)) $((ey - 2 * ry)) $((ex + ew + rx)) $((ey + eh + rx))"

step "starting the agent (through XWayland, Qt's choice in a Wayland session)"
spawn "$agent" >"$work/agent.log" 2>&1
agent_pid=$last
# --open-panel asks the agent that runs; before it owns its name, it would start a second one
wait_for 20 bus_has io.github.zelvora.ZelVoraMenu || {
  fail "the agent took no name on the session bus"
  finish
}
popover_window() { agent_popover; }
popover_shown() { popover_window >/dev/null; }
no_popover() { ! popover_window >/dev/null; }
# what weston draws: less than half of the popover's place looks the same in two screenshots
popover_place_changed() { # screenshot before, screenshot after
  PYTHONPATH=$here python3 - "$1" "$2" "$px" "$py" "$pw" "$ph" <<'PY'
import sys
from ppm import read_ppm
w, h, a = read_ppm(sys.argv[1])
_, _, b = read_ppm(sys.argv[2])
x, y, pw, ph = (int(v) for v in sys.argv[3:7])
same = total = 0
for row in range(y, min(h, y + ph), 4):
    for col in range(x, min(w, x + pw), 4):
        i = (row * w + col) * 3
        total += 1
        same += a[i : i + 3] == b[i : i + 3]
sys.exit(0 if total and same < total / 2 else 1)
PY
}
popover_drawn() { shot "$work/open.ppm" && popover_place_changed "$work/closed.ppm" "$work/open.ppm"; }
# (the panel's content changes little in a second or two)
popover_gone_from_screen() { shot "$work/now.ppm" && popover_place_changed "$work/open.ppm" "$work/now.ppm"; }
# weston draws a change of an X11 popup made while the pointer rests only once the pointer moves
# (a hand on the mouse does): told, not failed
on_screen() { # what shows it, what is shown
  wait_for 3 "$1" && return 0
  DISPLAY=$outer xdotool mousemove_relative --sync 1 0
  wait_for 10 "$1" && echo "weston showed that $2 once the pointer moved"
}
open_popover() { # the check's name
  # an activation this soon after the outside click that closed the popover is taken for that
  # click (a tray's item gets it too); a hand takes longer to come back to the icon
  sleep 0.4
  shot "$work/closed.ppm"
  timeout 10 "$agent" --open-panel >>"$work/agent.log" 2>&1 || fail "$1: --open-panel failed"
  wait_for 10 popover_shown || {
    fail "$1: --open-panel showed no popover"
    return 1
  }
  read -r _ px py pw ph < <(popover_window)
  echo "$1: popover ${pw}x${ph} at ${px},${py}"
  on_screen popover_drawn "the popover opened" || fail "$1: weston does not draw the popover"
}
# a point of each window that neither the other nor the popover covers
# arguments: how far down from its top (a title bar), x0 y0 x1 y1 of the window, then x0 y0 x1 y1
# of each thing to keep out of
point_in() {
  python3 - "$@" <<'PY'
import sys
v = [int(a) for a in sys.argv[1:]]
top, (x0, y0, x1, y1) = v[0], v[1:5]
out = [v[i:i + 4] for i in range(5, len(v), 4)]
for y in range(y0 + top, y1 - 10, 5):
    for x in range(x0 + 15, x1 - 15, 5):
        if all(not (a - 8 <= x <= c + 8 and b - 8 <= y <= d + 8) for a, b, c, d in out):
            print(x, y)
            sys.exit(0)
sys.exit(1)
PY
}
clicks_on() { grep -c '^press 1' "$work/wayland-clicks.log"; }
xev_presses() { grep -c ButtonPress "$work/xev.log"; }
xev_keys() { grep -c KeyPress "$work/xev.log"; }
# a count above what it was: count function, count before
grown() { [ "$("$1")" -gt "$2" ]; }

# the X11 window first: a click on the Wayland window raises it over xev
step "a click on the X11 window (xev on XWayland): closes, the click reaches it"
open_popover "--open-panel" || finish
png "shell-weston-input-popover.png"
if read -r xx xy < <(point_in 10 $xev_click "$px" "$py" $((px + pw)) $((py + ph))); then
  before=$(xev_presses)
  outer_click "$xx" "$xy"
  wait_for 5 no_popover && echo "closed" || {
    png "shell-weston-input-popover-not-closed-x11.png"
    fail "a click on the X11 window did not close the popover"
  }
  on_screen popover_gone_from_screen "the popover closed" && echo "weston no longer draws it" ||
    fail "weston still draws the popover closed by a click on the X11 window"
  wait_for 3 grown xev_presses "$before" && echo "the click reached the X11 window" ||
    fail "the click that closed the popover did not reach the X11 window"
else
  fail "the popover covers the X11 window"
fi

step "the keyboard on the X11 window: Escape closes the popover where it has the keyboard"
# weston gives no X11 window it does not manage (the popover) its keyboard, and takes back any
# focus an X11 client sets outside a grab: keys go on to the window that has the keyboard; where
# the popover has it, Escape closes it and goes nowhere else
read -r xx xy < <(point_in 10 $xev_click "$px" "$py" $((px + pw)) $((py + ph)))
outer_click "$xx" "$xy"
xev_has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$xev_window" ]; }
wait_for 5 xev_has_focus || fail "the click on xev did not give it the keyboard"
open_popover "--open-panel, keyboard on X11, for Escape" || finish
png "shell-weston-input-popover-keyboard.png"
popover_id=$(popover_window | cut -d' ' -f1)
escapes=$(xev_keys)
wayland_escapes=$(grep -c '^key Escape$' "$work/wayland-clicks.log")
# (the outer display has no window manager: its keyboard follows the pointer, always on weston's
# window; weston gives the keys to the client that has its keyboard)
focus=$(xdotool getwindowfocus 2>/dev/null)
outer_key Escape
if [ "$focus" = "$popover_id" ]; then
  wait_for 5 no_popover && echo "Escape closed it" || {
    png "shell-weston-input-popover-not-closed-escape.png"
    fail "the popover has the keyboard, and Escape did not close it"
  }
  on_screen popover_gone_from_screen "the popover closed" || fail "weston still draws the popover closed by Escape"
  [ "$(xev_keys)" = "$escapes" ] || fail "Escape went to xev, not to the popover"
else
  echo "the popover has not the keyboard (X11's focus: $focus, xev is $xev_window)"
  wait_for 3 grown xev_keys "$escapes" && echo "Escape reached xev, which has the keyboard" ||
    fail "the key went neither to the popover nor to xev, which has the keyboard"
fi
[ "$(grep -c '^key Escape$' "$work/wayland-clicks.log")" = "$wayland_escapes" ] ||
  fail "Escape went to the Wayland window, which had not the keyboard"

step "a click on the Wayland window: closes, the click reaches it"
# (open still where the popover has not the keyboard)
popover_shown || open_popover "--open-panel, keyboard on X11" || finish
if read -r cx cy < <(point_in 50 "$wx0" "$wy0" "$wx1" "$wy1" $xev_cover "$px" "$py" $((px + pw)) \
  $((py + ph))); then
  before=$(clicks_on)
  outer_click "$cx" "$cy"
  wait_for 5 no_popover && echo "closed" || {
    png "shell-weston-input-popover-not-closed-wayland.png"
    fail "a click on the Wayland window did not close the popover"
  }
  on_screen popover_gone_from_screen "the popover closed" && echo "weston no longer draws it" || {
    png "shell-weston-input-popover-still-drawn.png"
    fail "weston still draws the popover closed by a click on the Wayland window"
  }
  wait_for 3 grown clicks_on "$before" && echo "the click reached the Wayland window" ||
    fail "the click that closed the popover did not reach the Wayland window"
  png "shell-weston-input-after-wayland-click.png"
else
  fail "the popover and xev cover the Wayland window"
fi

agent_gone && fail "the agent ended"
finish
