#!/usr/bin/env bash
# Runs the agent behind xapp-sn-watcher, the watcher Cinnamon's status applet relies on, with a
# monitor of XApp status icons that does what the applet does (xapp-monitor.py: it draws the icon
# in a dock window standing in for a bottom panel and turns clicks on it into the applet's calls),
# on a display and a session bus of the test's own, and checks:
#   - the item becomes a status icon: its name, its tool tip with the figures, no label (the
#     watcher has none to give), and its icon file, which holds the figure (square, at least the
#     size the applet asks for, the figure across most of it) and changes as the icon animates;
#   - the icon is drawn in the stand-in panel;
#   - a click on it reaches the agent as Activate at the applet's point (the icon's left edge,
#     the panel's top), and the popover opens beside the icon, inside the work area, not over
#     the panel;
#   - a second click on the icon closes it (for good), a click elsewhere closes it and reaches
#     the application under it;
#   - the watcher's menu of the item: "Abrir panel", "Fijar en escritorio" / "Desfijar widget",
#     "Salir";
#   - the watcher logs nothing while the agent runs and quits.
# Screenshots land in $ZV_TEST_ARTIFACTS as host-xapp-*.png. Exit 77 (skipped) where the watcher
# or the XApp bindings are missing.
# Usage: host-xapp.sh PATH-TO-ZelVoraMenu
set -uo pipefail

agent=$1
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${ZV_TEST_ARTIFACTS:-$PWD}
screen_w=1280 screen_h=800 panel_h=40
panel_top=$((screen_h - panel_h)) panel_bottom=$screen_h
watcher_program=/usr/libexec/xapps/sn-watcher/xapp-sn-watcher

# shellcheck source=harness.sh
. "$here/harness.sh"
# shellcheck source=xapp-steps.sh
. "$here/xapp-steps.sh"

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ "${DBUS_SESSION_BUS_ADDRESS}" != disabled: ] ||
  skip "needs the test's private session bus"
for tool in Xvfb openbox xdotool xprop xev import dbus-send dbus-monitor python3 setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$watcher_program" ] || skip "xapp-sn-watcher is not installed"
/usr/bin/python3 -c 'import gi; gi.require_version("XApp", "1.0"); gi.require_version("Gtk", "3.0")' 2>/dev/null ||
  skip "the XApp bindings (gir1.2-xapp-1.0, python3-gi) are missing"
[ -x "$agent" ] || {
  echo "no agent at $agent" >&2
  exit 2
}
private_shm "$@"

start_work zv-host-xapp
start_display "$screen_w" "$screen_h"
export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=X-Cinnamon GDK_BACKEND=x11
# the watcher's settings (the list of items a left click activates) from the keyfile in the
# test's own folders
export GSETTINGS_BACKEND=keyfile

finish() {
  if [ "$failed" != 0 ]; then
    cp "$work/bus.log" "$artifacts/host-xapp-bus.log" 2>/dev/null
    echo "--- monitor"
    tail -n 40 "$work/monitor.out"
    echo "--- the monitor's and the watcher's messages"
    cat "$work/monitor.err"
    echo "--- agent log"
    cat "$work/agent.log" 2>/dev/null
    exit 1
  fi
  echo "PASS: xapp"
  exit 0
}

step "starting openbox, xapp-sn-watcher and the stand-in panel"
spawn openbox
wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || skip "openbox did not start"
mkfifo "$work/commands"
# held open for both ends first, so that neither open waits for the other
exec 7<>"$work/commands"
spawn /usr/bin/python3 "$here/xapp-monitor.py" "$work/commands" --panel 0 "$panel_top" "$screen_w" "$panel_h" \
  >"$work/monitor.out" 2>"$work/monitor.err"
wait_for 10 grep -q '^ready' "$work/monitor.out" || {
  cat "$work/monitor.err"
  fail "the monitor did not start"
  finish
}
# the monitor starts the watcher, as the applet does, and the watcher takes its name once it
# sees a monitor; its messages go to the monitor's standard error
wait_for 10 bus_has org.kde.StatusNotifierWatcher || {
  cat "$work/monitor.err"
  skip "xapp-sn-watcher did not take org.kde.StatusNotifierWatcher"
}
watcher_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.kde.StatusNotifierWatcher | grep -o 'uint32 [0-9]*' | cut -d' ' -f2)
echo "xapp-sn-watcher: pid $watcher_pid ($(cat "/proc/$watcher_pid/comm" 2>/dev/null))"
# asks the monitor, and waits for its answer (one line, the asked id after the word)
ask_count=0
ask() { # command
  ask_count=$((ask_count + 1))
  echo "$1 $ask_count" >&7
  wait_for 5 grep -q "^$1 $ask_count " "$work/monitor.out" || return 1
  grep "^$1 $ask_count " "$work/monitor.out" | head -n 1 | cut -d' ' -f3-
}
# the panel reserves its strip, as a panel does
panel_xid=$(ask xid)
xprop -id "$panel_xid" -f _NET_WM_STRUT_PARTIAL 32c -set _NET_WM_STRUT_PARTIAL \
  "0, 0, 0, $panel_h, 0, 0, 0, 0, 0, 0, 0, $((screen_w - 1))"
work_area_set() { [[ $(xprop -root _NET_WORKAREA) == *"= 0, 0, $screen_w, $panel_top"* ]]; }
wait_for 10 work_area_set || fail "the stand-in panel's strut did not make the work area ($(xprop -root _NET_WORKAREA))"
sleep 0.3
import -window root -depth 8 "$work/before.ppm"
watcher_lines_before=$(wc -l <"$work/monitor.err")

step "starting the agent"
dbus-monitor --session "interface='org.kde.StatusNotifierItem'" "interface='org.x.StatusIcon'" >"$work/bus.log" 2>&1 &
groups+=($!)
spawn env QT_QPA_PLATFORM=xcb "$agent" >"$work/agent.log" 2>&1
agent_pid=$last
if wait_for 15 item_registered; then
  echo "registered: $(registered_items | grep -o "[^\"]*StatusNotifierItem-$agent_pid-[^\"]*")"
else
  fail "the item was not registered with xapp-sn-watcher"
  finish
fi

step "the status icon"
# the figures arrive with the first pass; the watcher names the icon from the item's title
has_figures() { grep -q '"tooltip": "Zel Vora\\n[^"]*%[^"]*G' "$work/monitor.out"; }
wait_for 10 has_figures || fail "no tool tip with the name and the figures: $(grep '^icon ' "$work/monitor.out" | tail -n 1)"
wait_for 5 grep -q '^frame 3$' "$work/monitor.out" || fail "the icon file did not change as the icon animates"
status=$(ask status) || fail "the monitor did not answer"
echo "status icon: $status"
/usr/bin/python3 - "$status" <<'PY' || fail "the status icon is not what the item offers"
import json, sys
s = json.loads(sys.argv[1])
faults = []
if s.get("icons") != 1:
    faults.append("%s status icons, not 1" % s.get("icons"))
# the name the applet sorts by and logs: the product's, not the changing figures
if s.get("name") != "zel vora":
    faults.append("its name is %r" % s.get("name"))
if s.get("label"):
    faults.append("a label %r (the watcher has none to give)" % s.get("label"))
if not s.get("visible"):
    faults.append("it is hidden")
image = s.get("image", {})
if "error" in image or not image:
    faults.append("its icon file cannot be read: %s" % image.get("error"))
else:
    w, h, box = image["width"], image["height"], image["box"]
    print("icon file: %dx%d, %d opaque pixels in %s" % (w, h, image["opaque"], box))
    if w != h or w < s.get("icon_size", 24):
        faults.append("the icon file is %dx%d (square, at least %s wanted)" % (w, h, s.get("icon_size")))
    # the figure, across most of the square (the animation turns it, so its width varies)
    elif not box or image["opaque"] < w * h // 20 or box[3] - box[1] + 1 < h // 2:
        faults.append("the icon file hardly holds a figure (%d opaque pixels, box %s)" % (image["opaque"], box))
for f in faults:
    print("status icon: " + f)
sys.exit(1 if faults else 0)
PY
# the name stays the product's as the figures change (the first one, before the watcher has read
# the item, is its bus name)
names=$(grep '^icon ' "$work/monitor.out" | grep -o '"name": "[^"]*"' | cut -d'"' -f4 | sort -u |
  grep -v "^org\.kde\.statusnotifieritem-$agent_pid-" | paste -sd '|')
echo "the names the icon had after the watcher read the item: $names"
[ "$names" = "zel vora" ] || fail "the icon's name is not the product's throughout: $names"

# the icon in the panel, where the stand-in draws it
read -r sx sy sw sh < <(ask slot)
icon_drawn() {
  import -window root -depth 8 "$work/now.ppm" 2>/dev/null || return 1
  read -r x0 y0 x1 y1 _ < <(python3 "$here/icon-box.py" "$work/before.ppm" "$work/now.ppm" "$panel_top" "$screen_h")
  [ "${x0:-none}" != none ] && [ "$x0" -ge "$sx" ] && [ "$x1" -lt $((sx + sw)) ]
}
if wait_for 5 icon_drawn; then
  echo "icon drawn in the stand-in panel at ${x0},${y0}-${x1},${y1} ($((x1 - x0 + 1)) x $((y1 - y0 + 1)) px), its slot ${sx},${sy} ${sw}x${sh}"
else
  fail "the icon is not drawn in the stand-in panel's slot (${sx},${sy} ${sw}x${sh})"
fi
cx=$((sx + sw / 2)) cy=$((sy + sh / 2))
import -window root -crop "${screen_w}x${panel_h}+0+$panel_top" +repage "$artifacts/host-xapp.png"

step "left click on the icon"
xdotool mousemove "$cx" "$cy" click 1
if wait_for 5 popover_shown; then
  sleep 0.5
  popover_check "left click"
  import -window root "$artifacts/host-xapp-popover.png"
else
  fail "a left click on the icon did not open the popover"
fi
activate_at=$(grep -A2 'member=Activate$' "$work/bus.log" | grep -o 'int32 -\?[0-9]*' | cut -d' ' -f2 | head -n 2 | paste -sd ,)
echo "the watcher called Activate at ${activate_at:-nothing}; the applet's point is ${sx},${panel_top}"
[ "$activate_at" = "$sx,$panel_top" ] || fail "the click did not reach the agent as Activate at the applet's point"
icon_click_toggles
outside_click_check "left click"

menu_checks host-xapp
quit_check
# the watcher drops the departed item
wait_for 5 grep -q '^removed ' "$work/monitor.out" || fail "the status icon stayed after the agent ended"
sleep 0.5
exit_lines=$(tail -n +"$((watcher_lines_before + 1))" "$work/monitor.err")
if [ -n "$exit_lines" ]; then
  fail "the watcher logged while the agent ran or as it quit:"
  echo "$exit_lines" | head -n 20
else
  echo "the watcher's log: nothing new"
fi
finish
