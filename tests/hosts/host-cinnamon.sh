#!/usr/bin/env bash
# Runs the agent in Cinnamon (X11, software GL) as a Cinnamon user meets it, on a display, a
# session bus and a system bus of the test's own (never the user's). Cinnamon's panel shows tray
# items through its status applet (xapp-status@cinnamon.org), which shows XApp status icons;
# xapp-sn-watcher, which the applet starts, turns the agent's status notifier item into one. It
# checks:
#   - the item is registered with the watcher, and the icon is drawn in the panel (in the
#     monochrome style, standing out from the panel), with the product's name and a tool tip
#     that carries the figures, which Cinnamon shows on hover;
#   - a left click on the icon opens the popover beside it, inside the work area (beside the
#     panel, not over it), and the screen shows it; the panel is Cinnamon's default one at the
#     bottom, or with ZV_CINNAMON_PANEL=top at the top;
#   - a second click on the icon closes it (for good), a click elsewhere closes it and reaches
#     the application under it;
#   - the entries of the item's menu (the watcher draws it): "Abrir panel" (before any click,
#     and after one), "Abrir Zel Vora" (a
#     stand-in dashboard app beside the agent records its start), "Fijar en escritorio" /
#     "Desfijar widget", "Salir";
#   - after "Restart Cinnamon" (cinnamon --replace) the icon is back and opens the popover;
#   - Cinnamon's log gains nothing about the agent, its item or its windows while the agent runs
#     (at least 30 s) and as it quits.
# Screenshots land in $ZV_TEST_ARTIFACTS as host-cinnamon-*.png (host-cinnamon-top-*.png).
# Usage: host-cinnamon.sh PATH-TO-ZelVoraMenu
# Exit 77 (skipped) where Cinnamon or the watcher is missing or Cinnamon cannot start.
set -uo pipefail

agent_build=$1
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${ZV_TEST_ARTIFACTS:-$PWD}
observe_s=${ZV_HOST_OBSERVE_SECONDS:-30}
screen_w=1280 screen_h=800
# ZV_CINNAMON_PANEL=top: the panel at the top of the screen (the applet then gives the point below
# the icon, in the work area)
panel_edge=${ZV_CINNAMON_PANEL:-bottom}
case $panel_edge in
bottom) shots=host-cinnamon ;;
top) shots=host-cinnamon-top ;;
*)
  echo "no panel edge $panel_edge" >&2
  exit 2
  ;;
esac

# shellcheck source=harness.sh
. "$here/harness.sh"
# shellcheck source=xapp-steps.sh
. "$here/xapp-steps.sh"

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ "${DBUS_SESSION_BUS_ADDRESS}" != disabled: ] ||
  skip "needs the test's private session bus"
for tool in cinnamon dbus-daemon dbus-update-activation-environment gsettings Xvfb xdotool xprop xev import \
  dbus-send python3 setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -d /usr/share/cinnamon/applets/xapp-status@cinnamon.org ] || skip "Cinnamon's status applet is not installed"
[ -x /usr/libexec/xapps/sn-watcher/xapp-sn-watcher ] || skip "xapp-sn-watcher is not installed"
/usr/bin/python3 -c 'import gi; gi.require_version("XApp", "1.0"); gi.require_version("Gtk", "3.0")' 2>/dev/null ||
  skip "the XApp bindings (gir1.2-xapp-1.0, python3-gi) are missing"
[ -x "$agent_build" ] || {
  echo "no agent at $agent_build" >&2
  exit 2
}
private_shm "$@"

start_work zv-cinnamon
ulimit -c 0

agent_beside_stand_in_dashboard

start_display "$screen_w" "$screen_h" +extension GLX
export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=X-Cinnamon LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=x11
# Cinnamon's settings in the test's own folders (a keyfile, no settings service)
export GSETTINGS_BACKEND=keyfile
# Cinnamon's applets reach the system bus (printers, network, power) and give up without one
start_system_bus
dbus-update-activation-environment DISPLAY HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME \
  XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP XDG_SESSION_TYPE GSETTINGS_BACKEND GDK_BACKEND DBUS_SYSTEM_BUS_ADDRESS
# Cinnamon's default panel without its clock, whose minutes would change the pictures the icon is
# found by
applets=$(gsettings get org.cinnamon enabled-applets | sed -E "s/, *'panel1:right:[0-9]+:calendar@cinnamon.org'//")
gsettings set org.cinnamon enabled-applets "$applets"
[ "$panel_edge" = bottom ] || gsettings set org.cinnamon panels-enabled "['1:0:$panel_edge']"
# without the fade-in at start: on a busy machine it runs for seconds, and a panel caught halfway
# (still dim, or held still by a stalled frame) is no picture to find the icon against
gsettings set org.cinnamon startup-animation false

finish() {
  if [ "$failed" != 0 ]; then
    echo "--- Cinnamon's log (end)"
    tail -n 60 "$work/cinnamon.log"
    echo "--- monitor"
    grep -v '^frame ' "$work/monitor.out" | tail -n 20
    echo "--- agent log"
    cat "$work/agent.log" 2>/dev/null
    exit 1
  fi
  echo "PASS: cinnamon"
  exit 0
}

step "starting Cinnamon"
test_started=$(date +%s)
spawn cinnamon --replace >>"$work/cinnamon.log" 2>&1
cinnamon_pid=$last
if ! wait_for 60 bus_has org.Cinnamon || ! wait_for 30 bus_has org.kde.StatusNotifierWatcher; then
  tail -n 30 "$work/cinnamon.log"
  skip "Cinnamon did not start with its status applet's watcher"
fi
watcher_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.kde.StatusNotifierWatcher | grep -o 'uint32 [0-9]*' | cut -d' ' -f2)
echo "Cinnamon up $(($(date +%s) - test_started)) s after its start; the watcher is $(cat "/proc/$watcher_pid/comm" 2>/dev/null) (pid $watcher_pid)"
# the panel reserves its strip: the work area ends where it begins (or begins where it ends)
panel_reserved() {
  local area
  area=$(xprop -root _NET_WORKAREA 2>/dev/null | sed 's/.*= //' | cut -d, -f1-4 | tr -d ' ')
  IFS=, read -r _ area_y _ area_h <<<"$area"
  [ -n "${area_h:-}" ] || return 1
  if [ "$panel_edge" = top ]; then
    [ "$area_y" -gt 0 ]
  else
    [ $((area_y + area_h)) -lt "$screen_h" ]
  fi
}
wait_for 20 panel_reserved || {
  fail "Cinnamon's panel reserves no room ($(xprop -root _NET_WORKAREA))"
  finish
}
if [ "$panel_edge" = top ]; then
  panel_top=0 panel_bottom=$area_y
else
  panel_top=$((area_y + area_h)) panel_bottom=$screen_h
fi
panel_h=$((panel_bottom - panel_top))
echo "the panel: rows ${panel_top}-$((panel_bottom - 1)); the work area $(xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f1-4)"
# the panel drawn and still: the same strip twice, half a second apart
strip() { import -window root -crop "${screen_w}x${panel_h}+0+$panel_top" -depth 8 ppm:- 2>/dev/null | md5sum; }
panel_still() {
  local a
  a=$(strip)
  sleep 0.5
  [ "$a" = "$(strip)" ] && python3 "$here/icon-box.py" --drawn <(import -window root -depth 8 ppm:-) "$panel_top" "$panel_bottom"
}
wait_for 20 panel_still || echo "the panel did not hold still in 20 s; going on"
import -window root "$artifacts/$shots-before.png"
import -window root -depth 8 "$work/before.ppm"

# a monitor of status icons beside the applet's, to read what the watcher made of the item
mkfifo "$work/commands"
exec 7<>"$work/commands"
spawn /usr/bin/python3 "$here/xapp-monitor.py" "$work/commands" >"$work/monitor.out" 2>"$work/monitor.err"
wait_for 10 grep -q '^ready' "$work/monitor.out" || fail "the status icon monitor did not start"
ask_count=0
ask() { # command: the monitor's answer
  ask_count=$((ask_count + 1))
  echo "$1 $ask_count" >&7
  wait_for 5 grep -q "^$1 $ask_count " "$work/monitor.out" || return 1
  grep "^$1 $ask_count " "$work/monitor.out" | head -n 1 | cut -d' ' -f3-
}

# Cinnamon's log as it stands, with what varies between runs taken out
log_lines() { sed -E 's/0x[0-9a-fA-F]+/ADDR/g; s/[0-9]+/N/g' "$1" | sort -u; }
log_lines "$work/cinnamon.log" >"$work/baseline.txt"
log_size_before=$(stat -c %s "$work/cinnamon.log")

step "starting the agent (monochrome style)"
mkdir -p "$XDG_CONFIG_HOME/ZelVora"
printf '[General]\nZelVoraWidgetColored=false\n' >"$XDG_CONFIG_HOME/ZelVora/ZelVoraMenu.conf"
spawn env QT_QPA_PLATFORM=xcb "$agent" >"$work/agent.log" 2>&1
agent_pid=$last
started=$(date +%s)
if wait_for 15 item_registered; then
  echo "registered: $(registered_items | grep -o "[^\"]*StatusNotifierItem-$agent_pid-[^\"]*")"
else
  fail "the item was not registered with the watcher"
  finish
fi
icon_drawn() {
  import -window root -depth 8 "$work/now.ppm" 2>/dev/null || return 1
  read -r x0 y0 x1 y1 panel_luma icon_luma < <(python3 "$here/icon-box.py" "$work/before.ppm" "$work/now.ppm" "$panel_top" "$panel_bottom")
  [ "${x0:-none}" != none ] && [ $((x1 - x0)) -lt 40 ]
}
if wait_for 15 icon_drawn; then
  cx=$(((x0 + x1) / 2)) cy=$(((y0 + y1) / 2))
  contrast=$((icon_luma > panel_luma ? icon_luma - panel_luma : panel_luma - icon_luma))
  echo "icon drawn in the panel at ${x0},${y0}-${x1},${y1} ($((x1 - x0 + 1)) x $((y1 - y0 + 1)) px), luma ${icon_luma} on ${panel_luma}"
  [ "$contrast" -ge 90 ] || fail "the monochrome figure hardly stands out from the panel (luma ${icon_luma} on ${panel_luma})"
  # as large as the panel's own icons: the applet draws the icon at 24 px, its own symbolic ones
  # fill some 16 of them; a figure lost in wide margins would be half that
  [ $((y1 - y0 + 1)) -ge 12 ] || fail "the figure is only $((y1 - y0 + 1)) px high in the panel's 24 px slot"
  import -window root -crop "${screen_w}x${panel_h}+0+$panel_top" +repage "$artifacts/$shots.png"
  import -window root -crop "64x${panel_h}+$((cx - 32))+$panel_top" +repage -filter point -resize 400% \
    "$artifacts/$shots-icon-zoom.png"
else
  fail "no icon appeared in Cinnamon's panel"
  import -window root "$artifacts/$shots-no-icon.png"
  finish
fi

step "the status icon: name and tool tip"
has_figures() { grep -q '"tooltip": "Zel Vora\\n[^"]*%[^"]*G' "$work/monitor.out"; }
wait_for 10 has_figures || fail "no tool tip with the name and the figures"
status=$(ask status) && echo "status icon: $(sed 's/"icon_name": "[^"]*", //' <<<"$status")"
[[ $status == *'"name": "zel vora"'* ]] || fail "the status icon is not named after the product"
# Cinnamon's tool tip on hover, beside the icon (above a bottom panel, below a top one)
if [ "$panel_edge" = top ]; then
  tip_rows=("$panel_bottom" $((panel_bottom + 60)))
else
  tip_rows=($((panel_top - 60)) "$panel_top")
fi
xdotool mousemove "$cx" "$cy"
sleep 0.2
xdotool mousemove $((cx + 1)) "$cy"
tooltip_shown() {
  import -window root -depth 8 "$work/hover.ppm" 2>/dev/null || return 1
  read -r tx0 ty0 tx1 ty1 _ < <(python3 "$here/icon-box.py" "$work/before.ppm" "$work/hover.ppm" "${tip_rows[@]}")
  [ "${tx0:-none}" != none ] && [ "$tx0" -le "$cx" ] && [ "$tx1" -ge "$cx" ]
}
if wait_for 5 tooltip_shown; then
  echo "tool tip shown at ${tx0},${ty0}-${tx1},${ty1}"
  sleep 0.3
  import -window root -crop "300x$((panel_h + 70))+$((cx - 200))+$((tip_rows[0] < panel_top ? panel_top - 70 : 0))" \
    +repage "$artifacts/$shots-tooltip.png"
else
  fail "hovering the icon showed no tool tip beside it"
fi
xdotool mousemove 640 300
sleep 0.5

# no click has given a point yet: the popover goes to the corner beside the panel
step "the menu: \"Abrir panel\" before any click"
menu_entry "Down"
if wait_for 5 popover_shown; then
  sleep 0.5
  popover_check '"Abrir panel" first'
  outside_click_check '"Abrir panel" first'
else
  fail '"Abrir panel" before any click opened no popover'
fi

step "left click on the icon"
xdotool mousemove "$cx" "$cy" click 1
if wait_for 5 popover_shown; then
  sleep 0.5
  popover_check "left click"
  import -window root "$artifacts/$shots-popover.png"
else
  fail "a left click on the icon did not open the popover"
fi
icon_click_toggles
outside_click_check "left click"

menu_checks "$shots"
step "the menu: \"Abrir Zel Vora\""
menu_entry "Down Down"
wait_for 5 test -s "$work/dashboard-started" && echo "the dashboard app was started" ||
  fail "\"Abrir Zel Vora\" did not start the dashboard app"

# "Restart Cinnamon" (what its menu and Ctrl+Alt+Esc do: a new cinnamon --replace): the new
# applet's monitor finds the icon again and draws it where it was
step "restarting Cinnamon"
removed_before=$(grep -c '^removed ' "$work/monitor.out")
old_cinnamon=$cinnamon_pid
spawn cinnamon --replace >>"$work/cinnamon.log" 2>&1
cinnamon_pid=$last
wait_for 30 ended "$old_cinnamon" || fail "the old Cinnamon did not go away"
icon_back() { icon_drawn && [ "$x0" -le "$cx" ] && [ "$x1" -ge "$cx" ]; }
if wait_for 30 icon_back; then
  echo "the icon is back in the new Cinnamon's panel at ${x0},${y0}-${x1},${y1}"
  import -window root -crop "${screen_w}x${panel_h}+0+$panel_top" +repage "$artifacts/$shots-restarted.png"
else
  fail "the icon did not come back after Cinnamon restarted"
  import -window root "$artifacts/$shots-restart-failed.png"
fi
echo "status icons dropped meanwhile: $(($(grep -c '^removed ' "$work/monitor.out") - removed_before))"
xdotool mousemove "$cx" "$cy" click 1
if wait_for 5 popover_shown; then
  sleep 0.5
  popover_check "left click after the restart"
  outside_click_check "left click after the restart"
else
  fail "a left click on the icon did not open the popover after Cinnamon restarted"
fi

left=$((observe_s - ($(date +%s) - started)))
if [ "$left" -gt 0 ]; then
  step "watching Cinnamon's log for ${left} s more"
  sleep "$left"
fi
running_s=$(($(date +%s) - started))
quit_check
# the applet drops the departed icon
wait_for 5 grep -q '^removed ' "$work/monitor.out" || fail "the status icon stayed after the agent ended"
sleep 1

# What Cinnamon logged while the agent ran and as it quit: anything about the item, the status
# icons, the agent's windows, or a script error fails; the applet's own word that it added and
# removed the icon is what it says for every icon, and that it loaded is the restarted Cinnamon's.
# Other new kinds of lines are listed.
agent_lines='JS ERROR|Gjs-CRITICAL|Gjs-WARNING|CRITICAL|xapp|StatusIcon|StatusNotifier|dbusmenu|Zel ?Vora|Window manager warning|WM_TRANSIENT_FOR|BadWindow'
tail -c +"$((log_size_before + 1))" "$work/cinnamon.log" >"$work/cinnamon-agent.log"
# The applet loads a file icon in a thread, and when a load ends after a newer one has begun it
# drops the older image, shows the newer one and logs "Icon or image seems out of sync". With the
# icon animating that happens whenever Cinnamon's main loop stalls for longer than a frame (on a
# busy machine, as it restarts or draws the popover): the icon shown is still the newest, so such
# lines are listed and not counted.
stale_loads=$(grep -F 'xapp-status@cinnamon.org: Icon or image seems out of sync' "$work/cinnamon-agent.log" || true)
[ -n "$stale_loads" ] && echo "the applet dropped $(grep -c . <<<"$stale_loads") stale icon loads (not counted)"
agent_errors=$(grep -Ei "$agent_lines" "$work/cinnamon-agent.log" |
  grep -Ev 'JS LOG: \[LookingGlass/info\] ((Adding|Removing) XAppStatusIcon: |Loaded applet )' |
  grep -vF 'xapp-status@cinnamon.org: Icon or image seems out of sync' || true)
echo "Cinnamon's log over the ${running_s} s the agent ran and its exit: $(wc -l <"$work/cinnamon-agent.log") lines, $(printf '%s' "$agent_errors" | grep -c .) about the agent"
if [ -n "$agent_errors" ]; then
  fail "Cinnamon logged about the agent:"
  echo "$agent_errors" | head -n 30
fi
new_lines=$(log_lines "$work/cinnamon-agent.log" | comm -13 "$work/baseline.txt" - || true)
[ -n "$new_lines" ] && {
  echo "--- new kinds of lines in Cinnamon's log while the agent ran"
  echo "$new_lines" | head -n 30
}
echo "run took $(($(date +%s) - test_started)) s"
finish
