#!/usr/bin/env bash
# Runs the agent in sway with waybar, whose tray module is a StatusNotifierItem host, the agent
# reaching the display through XWayland as it does by default in a Wayland session, and checks it
# as a user would:
#   - the icon is drawn in waybar's tray;
#   - a left click on it (a real pointer: wayvnc's virtual one, driven over a loopback VNC
#     connection) opens the popover beside the icon, below the bar, inside the output, although
#     waybar names a point relative to the icon;
#   - a click on a Wayland client's window and one on an X11 client's window each close it, and
#     reach the window clicked; also a click straight back into the Wayland window that had the
#     keyboard when the popover opened (the pointer crossing no X11 window);
#   - the popover has the keyboard: Escape closes it, and the keyboard goes back to the window
#     that had it (a Wayland one, an X11 one), as it does after a click back;
#   - the entries of waybar's menu of the item work ("Abrir panel", "Fijar en escritorio" and
#     "Desfijar widget", "Salir");
#   - the pinned panel is on every workspace, and a click on the icon from another workspace
#     brings it there;
#   - sway's log gains no xwm errors while the popover opens and closes several times.
# All of it twice with ZV_SWAY_SCALES="1 2" (the output at scale 1, then 2); once at scale 1 by
# default.
# sway refuses to run as root: run as root, the test makes a mount and network namespace of its
# own (a private X socket folder for XWayland, a private loopback for the VNC port) and runs the
# session as a user id of its own. Screenshots land in $ZV_TEST_ARTIFACTS. Exit 77 (skipped) when
# sway cannot be started here.
# Usage: host-sway.sh PATH-TO-ZelVoraMenu
set -uo pipefail

agent=$1
here=$(cd "$(dirname "$0")" && pwd)
stage=${ZV_SWAY_STAGE:-outer}

# shellcheck source=harness.sh
. "$here/harness.sh"

case $stage in
outer)
  for tool in sway swaymsg waybar grim wayvnc Xwayland weston-terminal xev xdotool xprop python3 setpriv unshare \
    dbus-daemon ip mount; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  [ -x "$agent" ] || {
    echo "no agent at $agent" >&2
    exit 2
  }
  [ "$(id -u)" = 0 ] || skip "needs root to make the session's namespaces and its user"
  unshare --mount --net --propagation private true 2>/dev/null || skip "no private mount and network namespace here"
  ZV_SWAY_STAGE=namespaced exec unshare --mount --net --propagation private "$0" "$@"
  ;;
namespaced)
  # XWayland takes the first free display whose socket folder entry is free: a private folder
  # keeps it from the machine's own displays and from other tests'
  ip link set lo up || skip "no loopback in the private network namespace"
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || skip "cannot mount a private X socket folder"
  # a user id no account has, so nothing of a real user's is touched
  uid=$((61000 + $$ % 3000))
  root=$(mktemp -d /tmp/zv-host-sway.XXXXXX)
  # known by name inside the namespace only (the session bus asks for it)
  { cat /etc/passwd && echo "zvsway:x:$uid:$uid::$root/home:/bin/sh"; } >"$root/passwd"
  { cat /etc/group && echo "zvsway:x:$uid:"; } >"$root/group"
  mount --bind "$root/passwd" /etc/passwd && mount --bind "$root/group" /etc/group ||
    skip "cannot name the session's user"
  mkdir -p "$root/home" "$root/runtime" "$root/artifacts"
  chmod 700 "$root/runtime"
  chown -R "$uid:$uid" "$root"
  chmod 755 "$root"
  status=0
  ZV_SWAY_STAGE=user HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_CONFIG_HOME="$root/home/.config" \
    XDG_DATA_HOME="$root/home/.local/share" XDG_CACHE_HOME="$root/home/.cache" \
    XDG_STATE_HOME="$root/home/.local/state" ZV_TEST_ARTIFACTS="$root/artifacts" \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all "$0" "$@" || status=$?
  artifacts=${ZV_TEST_ARTIFACTS:-$PWD}
  cp "$root"/artifacts/*.png "$artifacts"/ 2>/dev/null
  rm -rf "$root"
  exit "$status"
  ;;
user) ;;
*)
  echo "unknown stage $stage" >&2
  exit 2
  ;;
esac

# --- the session, as the user of the test
artifacts=$ZV_TEST_ARTIFACTS
screen_w=1280 screen_h=800
start_work zv-host-sway
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME DBUS_SESSION_BUS_ADDRESS
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway

step "starting a session bus, sway and waybar"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
exec 6>"$work/bus-address"
spawn dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=6
exec 6>&-
wait_for 10 test -s "$work/bus-address" || skip "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")
export DBUS_SESSION_BUS_ADDRESS

scale=${ZV_SWAY_SCALE:-1}
cat >"$work/waybar.json" <<'JSON'
{
  "layer": "top",
  "position": "top",
  "height": 28,
  "modules-left": ["sway/workspaces"],
  "modules-right": ["tray"],
  "tray": { "icon-size": 18, "spacing": 6 }
}
JSON
cat >"$work/waybar.css" <<'CSS'
* { font-family: "DejaVu Sans"; font-size: 13px; }
window#waybar { background: #1e1e1e; color: #ffffff; }
#workspaces button { color: #ffffff; padding: 0 6px; }
#workspaces button.focused { background: #3a6ea5; }
#tray { padding: 0 8px; }
CSS
cat >"$work/sway.conf" <<CONF
output HEADLESS-1 resolution $((screen_w * scale))x$((screen_h * scale)) position 0 0 scale $scale bg #2b2b2b solid_color
default_border pixel 2
focus_follows_mouse no
exec sh -c 'printf "%s\n%s\n%s\n" "\$WAYLAND_DISPLAY" "\$DISPLAY" "\$SWAYSOCK" >"$work/session.tmp" && mv "$work/session.tmp" "$work/session"'
exec waybar -c "$work/waybar.json" -s "$work/waybar.css" >"$work/waybar.log" 2>&1
CONF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman spawn sway -d -c "$work/sway.conf" \
  >"$work/sway.log" 2>&1
wait_for 30 test -s "$work/session" || {
  tail -n 30 "$work/sway.log"
  skip "sway did not start"
}
{
  read -r WAYLAND_DISPLAY
  read -r DISPLAY
  read -r SWAYSOCK
} <"$work/session"
export WAYLAND_DISPLAY DISPLAY SWAYSOCK
echo "sway: WAYLAND_DISPLAY=$WAYLAND_DISPLAY DISPLAY=$DISPLAY"
# X11 (XWayland) sees the layout's coordinates (screen_w x screen_h); screenshots have the
# output's pixels, scale times as many
bar_h=28

sway_log_errors() { grep -c -E '\[ERROR\].*xwm' "$work/sway.log"; }
shot() { grim -t ppm "$1" 2>/dev/null; }
png() { grim "$artifacts/$1" 2>/dev/null; }
vnc() { python3 "$here/vnc-pointer.py" 5900 --scale "$scale" "$@"; }
tree() { swaymsg -t get_tree 2>/dev/null; }
# the sway container of an X11 window: "sticky workspace x y width height", its frame's (with
# the title bar of a floating one)
container_of() {
  tree | python3 -c '
import json, sys
want = int(sys.argv[1])
def walk(node, workspace):
    if node.get("type") == "workspace":
        workspace = node.get("name")
    if node.get("window") == want:
        r, title = node["rect"], node.get("deco_rect", {}).get("height", 0)
        print(str(node.get("sticky")).lower(), workspace, r["x"], r["y"] - title, r["width"], r["height"] + title)
        sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child, workspace)
walk(json.load(sys.stdin), None)
sys.exit(1)' "$1"
}
focused_workspace() {
  swaymsg -t get_workspaces 2>/dev/null | python3 -c '
import json, sys
print(next(w["name"] for w in json.load(sys.stdin) if w["focused"]))'
}
finish() {
  if [ "$failed" != 0 ]; then
    echo "--- sway log (errors and xwm)"
    grep -E '\[ERROR\]|xwm' "$work/sway.log" | grep -v -E 'unhandled X11|Unhandled NET_WM_STATE' | tail -n 40
    echo "--- waybar log (waybar $(pgrep -u "$(id -u)" -x waybar >/dev/null && echo runs || echo "is gone"))"
    tail -n 20 "$work/waybar.log"
    echo "--- the Wayland window's presses and keys"
    tail -n 20 "$work/wayland-clicks.log"
    echo "--- agent log"
    cat "$work/agent.log" 2>/dev/null
    exit 1
  fi
  echo "PASS: sway (scale $scale)"
  exit 0
}

step "a virtual pointer (wayvnc on the namespace's loopback) and two windows to click"
spawn wayvnc -o HEADLESS-1 127.0.0.1 5900 >"$work/wayvnc.log" 2>&1
wait_for 10 vnc move 640 400 2>/dev/null || {
  cat "$work/wayvnc.log"
  skip "wayvnc did not start"
}
spawn env GDK_BACKEND=wayland NO_AT_BRIDGE=1 python3 "$here/wayland-clicks.py" "Wayland clicks" >"$work/wayland-clicks.log" \
  2>"$work/wayland-clicks.err"
wayland_shown() { tree | grep -q '"app_id": "zv-wayland-clicks"'; }
wait_for 15 wayland_shown || {
  cat "$work/wayland-clicks.err"
  skip "the Wayland client's window did not show (GTK 3 for Python missing?)"
}
spawn xev -event button -event focus >"$work/xev.log" 2>&1
wait_for 15 find_windows --onlyvisible --name '^Event Tester$' >/dev/null || skip "xev showed no window"
xev_window=$(find_windows --onlyvisible --name '^Event Tester$' | head -n 1)
# sway tiles them side by side below the bar: the Wayland window on the left, xev on the right
read -r _ _ xev_x xev_y xev_w xev_h < <(container_of "$xev_window")
echo "xev at ${xev_x},${xev_y} ${xev_w}x${xev_h}"
wayland_x=$((screen_w / 4)) wayland_y=$((screen_h / 2))
xev_click_x=$((xev_x + 40)) xev_click_y=$((xev_y + xev_h - 60))
sleep 0.5
shot "$work/before.ppm"

step "starting the agent (through XWayland, Qt's choice in a Wayland session)"
spawn "$agent" >"$work/agent.log" 2>&1
agent_pid=$last
icon_shown() {
  shot "$work/now.ppm" || return 1
  read -r x0 y0 x1 y1 _ < <(python3 "$here/icon-box.py" "$work/before.ppm" "$work/now.ppm" 0 $((bar_h * scale)))
  [ "${x0:-none}" != none ] && [ $((x1 - x0)) -lt $((40 * scale)) ]
}
if wait_for 20 icon_shown; then
  # in the layout's coordinates
  cx=$(((x0 + x1) / 2 / scale)) cy=$(((y0 + y1) / 2 / scale))
  echo "icon drawn in waybar's tray at ${x0},${y0}-${x1},${y1} (output pixels); its centre ${cx},${cy}"
  [ "$cx" -gt $((screen_w / 2)) ] || fail "the icon is not at the bar's right end"
  grim -g "0,0 ${screen_w}x${bar_h}" "$artifacts/host-sway-${scale}x-bar.png"
else
  fail "no icon appeared in waybar's tray"
  finish
fi
log_errors_before=$(sway_log_errors)

# the popover: the agent's window as wide as the panel, not the pinned one
popover_window() { agent_popover; }
popover_shown() { popover_window >/dev/null; }
no_popover() { ! popover_window >/dev/null; }
popover_check() {
  local w x y width height
  read -r w x y width height < <(popover_window) || {
    fail "$1: no popover"
    return
  }
  echo "$1: popover ${width}x${height} at ${x},${y}; icon at ${cx},${cy}; bar to y ${bar_h}"
  [ "$y" -ge "$bar_h" ] && [ "$y" -le $((bar_h + 8)) ] || fail "$1: the popover is not just below the bar"
  [ "$x" -le "$cx" ] && [ $((x + width)) -ge "$cx" ] || fail "$1: the popover is not beside the icon"
  [ "$x" -ge 0 ] && [ $((x + width)) -le "$screen_w" ] && [ $((y + height)) -le "$screen_h" ] ||
    fail "$1: the popover leaves the output"
}
# sway maps a floating window at the middle of the output; the popover, not drawn until then, is
# put in place at once
popover_in_place() {
  local x y width
  read -r _ x y width _ < <(popover_window) || return 1
  [ "$y" -ge "$bar_h" ] && [ "$y" -le $((bar_h + 8)) ] && [ "$x" -le "$cx" ] && [ $((x + width)) -ge "$cx" ]
}
popover_opened() { # the check's name: false when no popover showed
  wait_for 5 popover_shown || return 1
  wait_for 3 popover_in_place
  popover_check "$1"
  return 0
}
open_popover() { # the check's name
  vnc click "$cx" "$cy"
  popover_opened "$1" || {
    fail "$1: a left click on the icon did not open the popover"
    return 1
  }
}
clicks_on() { grep -c '^press 1' "$work/wayland-clicks.log"; }
keys_on() { grep -c "^key $1\$" "$work/wayland-clicks.log"; }
xev_presses() { grep -c ButtonPress "$work/xev.log"; }
# a popover a failed check left open goes, so that the next check starts from a closed one
close_if_open() { ! popover_shown || { vnc click "$cx" "$cy" && wait_for 5 no_popover; }; }
# what has sway's keyboard focus: an X11 window's id, else a Wayland window's app_id
focused_window() {
  tree | python3 -c '
import json, sys
def walk(node):
    if node.get("focused"):
        print(node.get("window") or node.get("app_id") or node.get("type"))
        sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))
sys.exit(1)'
}
popover_has_keyboard() { test "$(focused_window)" = "$(popover_window | cut -d' ' -f1)"; }
# a key typed reaches the Wayland window (z: nothing in the popover or the bar acts on it)
typing_reaches_wayland() { # the check's name
  local before
  before=$(keys_on z)
  vnc key z
  wait_for 3 test "$(keys_on z)" -gt "$before" && echo "$1: typing reaches the Wayland window" ||
    fail "$1: typing does not reach the Wayland window (sway's focus: $(focused_window))"
}

step "a left click on the icon: the popover beside it, below the bar"
# the keyboard on the Wayland window first
vnc click "$wayland_x" "$wayland_y"
open_popover "left click" && sleep 0.5 && png "host-sway-${scale}x-popover.png"

step "a click into the popover (its margin) keeps it open"
read -r _ px py pw ph < <(popover_window)
vnc click $((px + 4)) $((py + ph / 2))
# (what would close it acts within one look at the active window and the pointer, 150 ms)
sleep 0.6
popover_shown && echo "still open" || fail "a click into the popover closed it"

step "the pointer goes from the popover to the Wayland window, and clicks: closes, the click reaches it"
before=$(clicks_on)
vnc move $((px + pw / 2)) $((py + ph / 2)) wait 200 click "$wayland_x" "$wayland_y"
wait_for 5 no_popover && echo "closed" || fail "a click on the Wayland window did not close the popover"
wait_for 3 test "$(clicks_on)" -gt "$before" && echo "the click reached the Wayland window" ||
  fail "the click that closed the popover did not reach the Wayland window"

step "the keyboard on the X11 window; a click straight on the Wayland window: closes, the click reaches it"
vnc click "$xev_click_x" "$xev_click_y"
open_popover "left click, keyboard on X11"
before=$(clicks_on)
vnc click "$wayland_x" "$wayland_y"
wait_for 5 no_popover && echo "closed" || fail "a click on the Wayland window (keyboard on X11) did not close the popover"
wait_for 3 test "$(clicks_on)" -gt "$before" && echo "the click reached the Wayland window" ||
  fail "the click that closed the popover did not reach the Wayland window"

step "the keyboard on the Wayland window; a click straight back into it: closes, the click reaches it"
# (the pointer goes from the bar to the window, over no X11 window; the last click gave the
# Wayland window the keyboard)
wait_for 3 test "$(focused_window)" = zv-wayland-clicks || fail "the Wayland window does not have the keyboard"
open_popover "left click, keyboard on Wayland" && png "host-sway-${scale}x-popover-keyboard-on-wayland.png"
wait_for 3 popover_has_keyboard && echo "the popover has the keyboard" ||
  fail "the popover does not have the keyboard (sway's focus: $(focused_window))"
before=$(clicks_on)
vnc click "$wayland_x" "$wayland_y"
if wait_for 5 no_popover; then
  echo "closed"
else
  png "host-sway-${scale}x-popover-not-closed.png"
  fail "a click straight back into the Wayland window that had the keyboard did not close the popover"
fi
wait_for 3 test "$(clicks_on)" -gt "$before" && echo "the click reached the Wayland window" ||
  fail "the click that closed the popover did not reach the Wayland window"
typing_reaches_wayland "after the click back"

step "Escape closes the popover; the keyboard goes back to the Wayland window"
open_popover "left click, for Escape"
escapes=$(keys_on Escape)
vnc key Escape
wait_for 5 no_popover && echo "closed" || fail "Escape did not close the popover"
[ "$(keys_on Escape)" = "$escapes" ] || fail "Escape went to the Wayland window, not to the popover"
typing_reaches_wayland "after Escape"
close_if_open

step "a click on the X11 window: closes, the click reaches it"
open_popover "left click"
before=$(xev_presses)
vnc click "$xev_click_x" "$xev_click_y"
wait_for 5 no_popover && echo "closed" || fail "a click on the X11 window did not close the popover"
wait_for 3 test "$(xev_presses)" -gt "$before" && echo "the click reached the X11 window" ||
  fail "the click that closed the popover did not reach the X11 window"

step "Escape with the keyboard on the X11 window: it goes back there"
# an activation this soon after the outside click that closed the popover is taken for that
# click (on X11 it also reaches the item); a hand takes longer to come back to the icon
sleep 0.4
wait_for 3 test "$(focused_window)" = "$xev_window" || fail "the X11 window does not have the keyboard"
open_popover "left click, keyboard on X11, for Escape"
vnc key Escape
wait_for 5 no_popover && echo "closed" || fail "Escape did not close the popover (keyboard on X11)"
wait_for 3 test "$(focused_window)" = "$xev_window" && echo "the X11 window has the keyboard again" ||
  fail "after Escape the keyboard is not back on the X11 window (sway's focus: $(focused_window))"
close_if_open

step "focus following the pointer (sway's default): from the icon down into the popover, it stays open"
swaymsg -q focus_follows_mouse yes
open_popover "left click, focus following the pointer"
popover_id=$(popover_window | cut -d' ' -f1)
# sway's focus changes while the pointer goes down, over the bar's edge and the gap below it
spawn python3 "$here/sway-events.py" window >"$work/focus-events.log"
wait_for 5 grep -q '^subscribed$' "$work/focus-events.log" || fail "sway took no subscription to its window events"
vnc move "$cx" 20 wait 40 move "$cx" 26 wait 40 move "$cx" 28 wait 40 move "$cx" 30 wait 40 move "$cx" 33 wait 40 \
  move "$cx" 60 wait 40 move $((cx - 100)) 200
pointer_on_popover() { grep -q "window:$popover_id\$" <<<"$(xdotool getmouselocation 2>/dev/null)"; }
wait_for 3 pointer_on_popover || fail "X11 does not see the pointer over the popover"
focus_moves=$(python3 -c '
import json, sys
moves = 0
for line in open(sys.argv[1]):
    try:
        event = json.loads(line)
    except ValueError:
        continue
    if event.get("change") == "focus" and event.get("container", {}).get("window") != int(sys.argv[2]):
        moves += 1
print(moves)' "$work/focus-events.log" "$popover_id")
[ "$focus_moves" = 0 ] || fail "on its way into the popover the pointer gave another window the keyboard ($focus_moves times)"
popover_shown && echo "still open, with the keyboard: $(focused_window)" ||
  fail "the pointer going from the icon into the popover closed it"
before=$(clicks_on)
vnc click "$wayland_x" "$wayland_y"
wait_for 5 no_popover && echo "a click on the Wayland window closed it" ||
  fail "a click on the Wayland window did not close the popover (focus following the pointer)"
wait_for 3 test "$(clicks_on)" -gt "$before" || fail "the click did not reach the Wayland window"
swaymsg -q focus_follows_mouse no
close_if_open

step "the icon opens and closes the popover, five times"
# (waybar takes two clicks on the item within GTK's double-click time for a double click, which
# it does not pass on)
for round in 1 2 3 4 5; do
  vnc click "$cx" "$cy"
  wait_for 5 popover_shown || fail "round $round: no popover"
  sleep 0.5
  vnc click "$cx" "$cy"
  wait_for 5 no_popover || fail "round $round: the second click on the icon did not close it"
  sleep 0.5
done

# waybar's menu of the item (a GTK menu on a Wayland surface): a click on its entry N from the top
menu_entry() { # N [screenshot]
  local rows=() x y
  shot "$work/nomenu.ppm"
  vnc click "$cx" "$cy" 3
  menu_rows() {
    shot "$work/menu.ppm" || return 1
    mapfile -t rows < <(python3 "$here/menu-rows.py" "$work/nomenu.ppm" "$work/menu.ppm" $((bar_h * scale)) \
      $((240 * scale)))
    [ "${#rows[@]}" -ge "$1" ]
  }
  wait_for 5 menu_rows "$1" || {
    fail "waybar showed no menu of $1 entries for the item (${#rows[@]})"
    png "host-sway-${scale}x-no-menu.png"
    return 1
  }
  [ -n "${2:-}" ] && png "$2"
  read -r x y <<<"${rows[$(($1 - 1))]}"
  echo "waybar's menu: entries at ${rows[*]} (output pixels); entry $1 clicked"
  # into the menu from below its entry, as a hand comes, then away to the bar's empty middle
  vnc move $((x / scale)) $((y / scale + 30)) wait 100 click $((x / scale)) $((y / scale)) wait 100 \
    move $((screen_w / 2)) $((bar_h / 2))
}

step "waybar's menu: \"Abrir panel\""
menu_entry 1 "host-sway-${scale}x-menu.png"
if popover_opened '"Abrir panel"'; then
  wait_for 3 popover_has_keyboard && echo '"Abrir panel": the popover has the keyboard' ||
    fail "\"Abrir panel\": the popover does not have the keyboard (sway's focus: $(focused_window))"
  png "host-sway-${scale}x-open-panel.png"
else
  fail '"Abrir panel" opened no popover'
fi
vnc click "$wayland_x" "$wayland_y"
wait_for 5 no_popover || fail "a click on the Wayland window did not close the popover opened by \"Abrir panel\""

pinned_window() {
  local w
  for w in $(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q UTILITY && {
      echo "$w"
      return 0
    }
  done
  return 1
}
pinned_shown() { pinned_window >/dev/null; }
not_pinned() { ! pinned_window >/dev/null; }
# the pinned panel's container is sticky and on the workspace in front
pinned_here() {
  local w sticky workspace
  w=$(pinned_window) || return 1
  read -r sticky workspace _ < <(container_of "$w") || return 1
  [ "$sticky" = true ] && [ "$workspace" = "$(focused_workspace)" ]
}

# the size the toolkit asks for the pinned panel's X window: WM_NORMAL_HINTS' minimum, which for
# a window of fixed size is also its maximum, "WIDTH HEIGHT"
pinned_wanted() {
  xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null |
    sed -n 's/.*program specified minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p'
}
# the pinned panel's X window as large as its content asks
pinned_fits() {
  local w wanted x y width height
  w=$(pinned_window) || return 1
  wanted=$(pinned_wanted "$w")
  read -r x y width height < <(window_rect "$w") || return 1
  [ -n "$wanted" ] && [ "$wanted" = "$width $height" ]
}
pinned_sizes() {
  local w
  w=$(pinned_window) || return 1
  echo "X window $(window_rect "$w" | cut -d' ' -f3,4 | tr ' ' x), asked for $(pinned_wanted "$w" | tr ' ' x)," \
    "sway's frame $(container_of "$w")"
}
fits_check() { # the check's name
  if wait_for 5 pinned_fits; then
    echo "$1: $(pinned_sizes)"
  else
    fail "$1: the pinned panel is not as large as its content asks: $(pinned_sizes)"
  fi
}

# its frame's top-right corner 20 in from the output's right edge and 20 below the bar
pinned_at_corner() {
  local x y w
  read -r _ _ x y w _ < <(container_of "$(pinned_window)") || return 1
  [ $((x + w)) -le $((screen_w - 10)) ] && [ $((x + w)) -ge $((screen_w - 30)) ] && [ "$y" -ge "$bar_h" ] &&
    [ "$y" -le $((bar_h + 30)) ]
}

step "waybar's menu: \"Fijar en escritorio\": on every workspace, at the top right"
menu_entry 3
if wait_for 5 pinned_shown && wait_for 5 pinned_here; then
  read -r sticky workspace x y w h < <(container_of "$(pinned_window)")
  echo "pinned panel: sticky $sticky, on workspace $workspace at ${x},${y} ${w}x${h}"
  wait_for 5 pinned_at_corner || fail "the pinned panel is not at the top right, below the bar"
  fits_check "pinned on workspace 1"
  png "host-sway-${scale}x-pinned.png"
else
  fail '"Fijar en escritorio" showed no panel on every workspace'
fi
swaymsg workspace 2 >/dev/null
if wait_for 5 test "$(focused_workspace)" = 2 && wait_for 5 pinned_here; then
  echo "on workspace 2 the pinned panel is there"
else
  fail "on workspace 2 the pinned panel is not there"
fi
# a click on the icon from there brings it forward, and opens no popover
vnc click "$cx" "$cy"
sleep 0.5
popover_shown && fail "a click on the icon while pinned opened the popover"
pinned_here || fail "a click on the icon from workspace 2 left the pinned panel away"
# sway takes the raise for a request to place the window anew
wait_for 5 pinned_at_corner || fail "a click on the icon moved the pinned panel off its corner: $(container_of "$(pinned_window)")"
fits_check "after the click on the icon on workspace 2"
png "host-sway-${scale}x-pinned-workspace-2.png"

step "waybar's menu: \"Desfijar widget\""
menu_entry 3
wait_for 5 not_pinned && echo "unpinned" || fail '"Desfijar widget" left the pinned panel'

step "from workspace 2 the icon opens the popover there"
open_popover "left click on workspace 2" && png "host-sway-${scale}x-popover-workspace-2.png"
swaymsg workspace 1 >/dev/null
wait_for 5 no_popover && echo "going back to workspace 1 closed it" ||
  fail "going to another workspace did not close the popover"

errors=$(($(sway_log_errors) - log_errors_before))
if [ "$errors" -gt 0 ]; then
  fail "sway logged $errors xwm errors while the popover and the panel opened and closed"
  grep -E '\[ERROR\].*xwm' "$work/sway.log" | tail -n 10
else
  echo "sway's log: no xwm errors"
fi

step "waybar's menu: \"Salir\""
menu_entry 4
wait_for 10 agent_gone && echo "the agent ended" || fail "\"Salir\" did not end the agent"
finish
