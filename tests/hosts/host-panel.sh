#!/usr/bin/env bash
# Runs the agent inside a real desktop panel from the distribution and checks it the way the panel
# itself drives it: on a display and a session bus of the test's own (never the user's), start
# the panel, start the agent, then
#   - the item is registered with the panel's StatusNotifierWatcher and its icon appears;
#   - a left click on the icon opens the popover;
#   - the item comes back after the panel is killed and started again;
#   - the panel's log gains no warnings while the agent runs (at least 30 s);
#   - "Salir" chosen from the panel's own menu of the item ends the agent.
# The agent runs in its monochrome style, whose figure must stand out from the panel (xfce4-panel
# here is dark, lxqt-panel light). Screenshots of the panel with the icon land in
# $ZV_TEST_ARTIFACTS.
# Usage: host-panel.sh xfce4-panel|lxqt-panel PATH-TO-ZelVoraMenu
# Exit 77 (skipped) when the panel cannot be started here.
set -uo pipefail

host=$1
agent=$2
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${ZV_TEST_ARTIFACTS:-$PWD}
observe_s=${ZV_HOST_OBSERVE_SECONDS:-30}

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  failed=1
}
step() { echo "== $*"; }

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ "${DBUS_SESSION_BUS_ADDRESS}" != disabled: ] ||
  skip "needs the test's private session bus"
for tool in Xvfb xdotool import dbus-send dbus-monitor python3 setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
case $host in
xfce4-panel)
  for tool in xfce4-panel xfwm4; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
  menu_call=EventGroup
  desktop=XFCE
  # the monochrome style on the dark panel: the figure must be light
  style=monochrome
  ;;
lxqt-panel)
  for tool in lxqt-panel openbox; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
  [ -f /usr/share/lxqt/panel.conf ] || skip "no default lxqt panel.conf"
  menu_call=Event
  desktop=LXQt
  # as an LXQt session sets it, so the panel finds its default theme (a light one)
  export XDG_CONFIG_DIRS=/etc/xdg:/usr/share
  # the monochrome style on the light panel: the figure must be dark
  style=monochrome
  ;;
*)
  echo "unknown host $host" >&2
  exit 2
  ;;
esac
[ -x "$agent" ] || {
  echo "no agent at $agent" >&2
  exit 2
}

work=$(mktemp -d /tmp/zv-host.XXXXXX)
groups=()
failed=0
cleanup() {
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  sleep 0.2
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Starts a program in a process group of its own that also ends when this script ends.
spawn() {
  setsid setpriv --pdeathsig TERM "$@" &
  last=$!
  groups+=("$last")
}

# the display
exec 5>"$work/display"
spawn Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp
exec 5>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || skip "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME
export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=$desktop

bus_has() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$1" 2>/dev/null | grep -q 'boolean true'
}
wait_for() { # seconds, command...
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
registered_items() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:RegisteredStatusNotifierItems 2>/dev/null
}
item_registered() { registered_items | grep -q "StatusNotifierItem-$agent_pid-"; }
watcher_gone() { ! bus_has org.kde.StatusNotifierWatcher; }
# a child of ours that ended stays a zombie until waited for
ended() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null); [ -z "$state" ] || [[ $state == Z* ]]; }
agent_gone() { ended "$agent_pid"; }
panel_gone() { ended "$panel_pid" && ! bus_has org.xfce.Panel; }
agent_window_shown() {
  xdotool search --onlyvisible --pid "$agent_pid" >/dev/null 2>&1 ||
    xdotool search --onlyvisible --class ZelVoraMenu >/dev/null 2>&1
}

panel_pid=
start_panel() {
  case $host in
  xfce4-panel)
    spawn xfce4-panel --sm-client-disable
    ;;
  lxqt-panel)
    spawn lxqt-panel
    ;;
  esac
  panel_pid=$last
}
# the panel's log as it stands, with what varies between runs (numbers, addresses) taken out
log_lines() { sed -E 's/0x[0-9a-fA-F]+/ADDR/g; s/[0-9]+/N/g' "$work/panel.log" | sort -u; }

step "starting $host"
mkdir -p "$XDG_CONFIG_HOME"
case $host in
xfce4-panel)
  mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
  cp "$here/xfce4-panel.xml" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/"
  spawn xfwm4 --compositor=off --sm-client-disable
  ;;
lxqt-panel)
  # the panel at the top, with only the status notifier plugin
  mkdir -p "$XDG_CONFIG_HOME/lxqt"
  cp "$here/lxqt-panel.conf" "$XDG_CONFIG_HOME/lxqt/panel.conf"
  spawn openbox
  ;;
esac
sleep 0.5
exec 3>>"$work/panel.log"
start_panel 2>&3
wait_for 30 bus_has org.kde.StatusNotifierWatcher || {
  cat "$work/panel.log"
  skip "$host did not start a StatusNotifierWatcher"
}
# the panel drawn: its strip not one plain colour in two shots apart (a busy machine maps the panel
# late, and a "before" picture of an empty strip would make the whole strip the icon; a clock or a
# task bar may change it at any time, so the shots need not be alike)
panel_shot() { import -window root -depth 8 "$1" 2>/dev/null && python3 "$here/icon-box.py" --drawn "$1" 0 48; }
panel_settled() { panel_shot "$work/strip-a.ppm" && sleep 0.4 && panel_shot "$work/strip-b.ppm"; }
sleep 1
settle_until=$(($(date +%s) + 10))
until panel_settled; do
  if [ "$(date +%s)" -ge "$settle_until" ]; then
    echo "the panel was not drawn in 10 s; going on"
    break
  fi
done
dbus-monitor --session "interface='com.canonical.dbusmenu'" "interface='org.kde.StatusNotifierItem'" \
  >"$work/monitor.log" 2>&1 &
groups+=($!)
import -window root -depth 8 "$work/before.ppm"
log_lines >"$work/baseline.txt"

step "starting the agent ($style style)"
if [ "$style" = monochrome ]; then
  mkdir -p "$XDG_CONFIG_HOME/ZelVora"
  printf '[General]\nZelVoraWidgetColored=false\n' >"$XDG_CONFIG_HOME/ZelVora/ZelVoraMenu.conf"
fi
spawn env QT_QPA_PLATFORM=xcb "$agent" >"$work/agent.log" 2>&1
agent_pid=$last
started=$(date +%s)
if wait_for 15 item_registered; then
  echo "registered: $(registered_items | grep -o "[^\"]*StatusNotifierItem-$agent_pid-[^\"]*")"
else
  fail "the item was not registered with $host's watcher"
  registered_items
fi

# the tool tip as the host reads it: the name, and the figures where the host shows them
# (lxqt-panel draws only the title)
sleep 2
item_service=$(registered_items | grep -o "[^\"]*StatusNotifierItem-$agent_pid-[^\"/]*" | head -n 1)
tooltip=$(dbus-send --session --print-reply --dest="$item_service" /StatusNotifierItem \
  org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:ToolTip 2>/dev/null |
  grep -o 'string "[^"]*"' | sed 's/^string "//; s/"$//' | paste -sd '|')
echo "tool tip: $tooltip"
case "$host" in
lxqt-panel) [[ $tooltip == *"Zel Vora · "*%*G* ]] || fail "lxqt-panel shows only the tool tip's title, and it has no figures" ;;
*) [[ $tooltip == *"Zel Vora"*%*G* ]] || fail "the tool tip lacks the name or the figures" ;;
esac

# the icon: where the panel's picture changed once the item arrived
import -window root -depth 8 "$work/with-icon.ppm"
read -r x0 y0 x1 y1 panel_luma icon_luma < <(python3 "$here/icon-box.py" "$work/before.ppm" "$work/with-icon.ppm" 0 48)
if [ "${x0:-none}" = none ]; then
  fail "no icon appeared in the panel"
  cx=1270 cy=12
else
  cx=$(((x0 + x1) / 2)) cy=$(((y0 + y1) / 2))
  echo "icon drawn at ${x0},${y0}-${x1},${y1} ($((x1 - x0 + 1)) x $((y1 - y0 + 1)) px), luma ${icon_luma} on ${panel_luma}"
  if [ "$style" = monochrome ]; then
    contrast=$((icon_luma > panel_luma ? icon_luma - panel_luma : panel_luma - icon_luma))
    [ "$contrast" -ge 90 ] || fail "the monochrome figure hardly stands out from the panel (luma ${icon_luma} on ${panel_luma})"
  fi
  # the panel strip, and the icon's corner four times as large
  import -window root -crop "1280x48+0+0" +repage "$artifacts/host-$host.png"
  zx=$((cx - 24 < 0 ? 0 : cx - 24))
  import -window root -crop "48x48+$zx+0" +repage -filter point -resize 400% "$artifacts/host-$host-icon-zoom.png"
fi

step "left click on the icon"
xdotool mousemove "$cx" "$cy" click 1
if wait_for 5 agent_window_shown; then
  sleep 0.5
  import -window root "$artifacts/host-$host-popover.png"
  echo "popover shown"
else
  fail "a left click on the icon did not open the popover"
fi
# a click elsewhere closes it
xdotool mousemove 300 600 click 1
sleep 0.5

step "restarting $host"
kill -TERM -- "-$panel_pid" 2>/dev/null
# the whole panel, not only its watcher: a second instance refuses to start beside the first
wait_for 10 watcher_gone && wait_for 10 panel_gone || fail "$host did not go away"
wait "$panel_pid" 2>/dev/null
start_panel 2>&3
if wait_for 30 bus_has org.kde.StatusNotifierWatcher && wait_for 15 item_registered; then
  echo "item registered again with the new $host"
else
  fail "the item did not come back after $host restarted"
fi
sleep 2
import -window root -crop "1280x48+0+0" +repage "$artifacts/host-$host-restarted.png"

left=$((observe_s - ($(date +%s) - started)))
if [ "$left" -gt 0 ]; then
  step "watching $host's log for ${left} s more"
  sleep "$left"
fi
new_warnings() { log_lines | comm -13 "$work/baseline.txt" - | grep -Ei 'warn|critical|error|fail' || true; }
warnings=$(new_warnings)
if [ -n "$warnings" ]; then
  fail "$host logged while the agent ran:"
  echo "$warnings"
fi

step "\"Salir\" from $host's menu of the item"
import -window root -depth 8 "$work/now.ppm"
read -r x0 y0 x1 y1 _ _ < <(python3 "$here/icon-box.py" "$work/before.ppm" "$work/now.ppm" 0 48)
[ "${x0:-none}" != none ] && cx=$(((x0 + x1) / 2)) cy=$(((y0 + y1) / 2))
xdotool mousemove "$cx" "$cy" click 3
sleep 1
import -window root "$artifacts/host-$host-menu.png"
# the last entry of the menu is "Salir"
xdotool key Up
sleep 0.2
xdotool key Return
if wait_for 10 agent_gone; then
  echo "the agent ended"
else
  fail "\"Salir\" from $host's menu did not end the agent"
fi
grep -q "member=$menu_call\b" "$work/monitor.log" || fail "$host never called $menu_call"
echo "menu calls seen: $(grep -o 'member=[A-Za-z]*' "$work/monitor.log" | sort | uniq -c | tr '\n' ' ')"
echo "host warnings after the menu: $(new_warnings | wc -l)"

if [ "$failed" != 0 ]; then
  echo "--- $host log"
  cat "$work/panel.log"
  echo "--- agent log"
  cat "$work/agent.log"
  exit 1
fi
echo "PASS: $host"
