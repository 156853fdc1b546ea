#!/usr/bin/env bash
# Runs the agent inside GNOME Shell (X11) with its AppIndicator extension, the way a GNOME user
# meets it, on a display, a session bus and a system bus of the test's own (never the user's):
#   - the item is registered with the extension's StatusNotifierWatcher; its icon and label are
#     drawn in the top bar, the icon animates, the label follows the figures;
#   - the figure is as large as the shell's own status icons (measured in the top bar's pixels
#     over its animation) and no larger than their 16 px slot;
#   - tool tip and accessible description carry the name and the figures;
#   - a double click on the icon opens the popover under it, on screen, holding the pointer (a
#     click on the desktop closes it); also while the Activities overview shows, which the
#     shell does at start: the overview goes and the popover shows;
#   - the four entries of the shell's menu of the item: "Abrir panel" (also from the overview),
#     "Abrir Zel Vora" (a stand-in dashboard app beside the agent records its start),
#     "Fijar en escritorio" / "Desfijar widget", and "Salir", which ends the agent;
#   - the item comes back, drawn, after each of several `gnome-shell --replace` (login-like starts:
#     the item is on the bus before the watcher);
#   - the shell's log gains no errors caused by the agent while it runs (at least 30 s), nor as
#     it quits.
# With --no-tray, the shell as Debian and Fedora install it: the extension there but not enabled,
# so nothing in the session shows the icon:
#   - about 10 s after the start the agent's Spanish notice comes through the shell's own
#     notification daemon (org.freedesktop.Notifications, on the bus and in the shell's banner);
#   - `ZelVoraMenu --open-panel` opens the panel of the running agent, inside the work area;
#   - enabling the extension (`gnome-extensions enable`) brings the icon at once and withdraws the
#     notice.
# Screenshots land in $ZV_TEST_ARTIFACTS as host-gnome-shell-*.png.
# Usage: host-gnome-shell.sh [--no-tray] PATH-TO-ZelVoraMenu
# Exit 77 (skipped) where GNOME Shell or the extension is missing or the shell cannot start.
set -uo pipefail

no_tray=
if [ "${1:-}" = --no-tray ]; then
  no_tray=1
  shift
fi
agent_build=$1
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${ZV_TEST_ARTIFACTS:-$PWD}
observe_s=${ZV_HOST_OBSERVE_SECONDS:-30}
extension=ubuntu-appindicators@ubuntu.com

# shellcheck source=harness.sh
. "$here/harness.sh"

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ "${DBUS_SESSION_BUS_ADDRESS}" != disabled: ] ||
  skip "needs the test's private session bus"
for tool in gnome-shell gnome-extensions dbus-daemon gsettings Xvfb xdotool xprop import dbus-send python3 setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
found_extension=
IFS=: read -ra data_dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for dir in "${data_dirs[@]}"; do
  [ -f "$dir/gnome-shell/extensions/$extension/metadata.json" ] && found_extension=1
done
[ -n "$found_extension" ] || skip "the AppIndicator extension ($extension) is not installed"
# the shell's notification service is a gjs script (Debian's gnome-shell only recommends gjs
# through other packages)
[ -z "$no_tray" ] || command -v gjs >/dev/null || skip "gjs is not installed: GNOME Shell has no notification service"
[ -x "$agent_build" ] || {
  echo "no agent at $agent_build" >&2
  exit 2
}

start_work zv-gnome

# gnome-shell 43 may crash on SIGTERM at teardown: no core files for that
ulimit -c 0

agent_beside_stand_in_dashboard

# the display, with GLX for the shell's compositor
start_display 1280 800 +extension GLX
export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=x11
# the shell's settings in the test's own folders (a keyfile, no settings service)
export GSETTINGS_BACKEND=keyfile

# a throwaway system bus: the shell stops when it cannot reach one
start_system_bus

if [ -n "$no_tray" ]; then
  gsettings set org.gnome.shell enabled-extensions "[]"
  # the agent's icon (its notice names it) where the shell finds an installed agent's: the build
  # tree's share folder
  [ -d "${ZV_BUILD_DIR:-}/share/icons" ] && export XDG_DATA_DIRS="$ZV_BUILD_DIR/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
else
  gsettings set org.gnome.shell enabled-extensions "['$extension']"
fi
gsettings set org.gnome.shell disable-user-extensions false

item_property() { # name: the value's strings, joined by |
  dbus-send --session --print-reply --dest="$item_service" /StatusNotifierItem \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "string:$1" 2>/dev/null |
    grep -o 'string "[^"]*"' | sed 's/^string "//; s/"$//' | paste -sd '|'
}
overview_active() {
  dbus-send --session --print-reply --dest=org.gnome.Shell /org/gnome/Shell \
    org.freedesktop.DBus.Properties.Get string:org.gnome.Shell string:OverviewActive 2>/dev/null |
    grep -q 'boolean true'
}
overview_gone() { ! overview_active; }
# the user's way into the overview: the Super key
enter_overview() {
  xdotool key super
  wait_for 5 overview_active
}
# the agent's windows on screen: the popover (frameless, 356 wide) and the pinned panel
agent_windows() {
  { find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null
    find_windows --onlyvisible --class ZelVoraMenu 2>/dev/null; } | sort -u
}
popover_window() {
  local w
  for w in $(agent_windows); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Zel Vora" ] || continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_UTILITY && continue
    echo "$w"
    return 0
  done
  return 1
}
popover_shown() { popover_window >/dev/null; }
popover_closed() { ! popover_shown; }
pinned_window() {
  local w
  for w in $(agent_windows); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_UTILITY && echo "$w" && return 0
  done
  return 1
}
pinned_shown() { pinned_window >/dev/null; }
pinned_closed() { ! pinned_shown; }
# the popover's place, and whether the screen shows it there (not hidden by the overview)
check_popover() { # what
  local w x y width
  w=$(popover_window) || {
    fail "$1: no popover"
    return
  }
  eval "$(xdotool getwindowgeometry --shell "$w")"
  x=$X y=$Y width=$WIDTH
  sleep 0.5
  import -window root -depth 8 "$work/screen.ppm"
  import -window "$w" -depth 8 "$work/popover.ppm"
  local share
  share=$(python3 "$here/window-on-screen.py" "$work/screen.ppm" "$work/popover.ppm" "$x" "$y")
  echo "$1: popover $(printf '%x' "$w") at $x,$y, $WIDTH x $HEIGHT; $share of it on screen; $(xprop -id "$w" WM_TRANSIENT_FOR)"
  python3 "$here/window-on-screen.py" "$work/screen.ppm" "$work/popover.ppm" "$x" "$y" >/dev/null ||
    fail "$1: the popover is not what the screen shows ($share of it)"
  # under the icon: across its column, its top just below the top bar (the available area's top)
  [ "$x" -le "$icon_x" ] && [ $((x + width)) -gt "$icon_x" ] && [ "$y" -gt "$icon_bottom" ] &&
    [ "$y" -le $((icon_bottom + 24)) ] || fail "$1: the popover is not under the icon (at $icon_x, down to $icon_bottom)"
}
# what there is of the popover when it did not show: the overview's state, the agent's windows
popover_state() {
  local w
  echo "  the overview is $(overview_active && echo shown || echo gone)"
  for w in $(find_windows --pid "$agent_pid" 2>/dev/null); do
    echo "  agent window $(printf '%x' "$w"): $(xwininfo -id "$w" 2>/dev/null | grep -E 'Map State|geometry' | tr -s ' ' | paste -sd ' ')"
  done
}
# a click on the desktop reaches the popover only through its pointer grab, and closes it
check_outside_click_closes() { # what
  xdotool mousemove 200 650 click 1
  wait_for 3 popover_closed || fail "$1: a click on the desktop did not close the popover (no pointer grab)"
}
# the item's menu in the top bar, then an entry chosen with the keyboard as the shell's menus allow.
# The shell draws its menus itself (no window of their own): the extension's "opened" event on the
# item's menu tells that it is open and has the keyboard (a busy shell takes over a second).
menu_openings() { grep -c '^ *string "opened"' "$work/monitor.log"; }
choose_from_menu() { # keys...
  local before
  before=$(menu_openings)
  xdotool mousemove "$icon_x" "$icon_y" click 3
  wait_for 10 eval '[ "$(menu_openings)" -gt "$before" ]' || fail "a right click on the icon did not open its menu"
  local key
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.15
  done
  import -window root "$work/menu.png"
  xdotool key Return
}
# the right part of the top bar, where the shell puts indicators (above the notification banners,
# right of the clock)
bar_left=760
bar_shot() { import -window root -crop "520x30+$bar_left+0" +repage -depth 8 "$1" 2>/dev/null; }

shell_pid=
start_shell() {
  spawn gnome-shell --x11 --replace --sm-disable
  shell_pid=$last
}

name_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner "string:$1" \
    2>/dev/null | grep -o 'string "[^"]*"' | sed 's/^string "//; s/"$//'
}
# the session bus's owner of a name, as a process id
name_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID \
    "string:$1" 2>/dev/null | awk '/uint32/ { print $2 }'
}
# what changed in a part of the screen against an earlier picture of it: "x0 y0 x1 y1" or "none"
area_shot() { import -window root -crop "$1" +repage -depth 8 "$2" 2>/dev/null; }
changed_box() { python3 "$here/bar-item.py" "$1" "$2" 0 | awk '{ print $1, $2, $3, $4 }'; }
# the agent's panel inside the work area (below the top bar, on the screen), whatever opened it
check_panel_in_work_area() { # what
  local w
  w=$(popover_window) || {
    fail "$1: no panel"
    return
  }
  eval "$(xdotool getwindowgeometry --shell "$w")"
  local area
  read -r _ area_y _ _ < <(xprop -root _NET_WORKAREA | grep -o '[0-9, ]*$' | tr -d ',')
  echo "$1: panel $(printf '%x' "$w") at $X,$Y, $WIDTH x $HEIGHT; the work area starts at y ${area_y:-?}"
  [ "$Y" -ge "${area_y:-1}" ] && [ "$X" -ge 0 ] && [ $((X + WIDTH)) -le 1280 ] && [ $((Y + HEIGHT)) -le 800 ] ||
    fail "$1: the panel is not inside the work area"
}

# A session with no tray: the shell's own notification daemon carries the agent's notice, the
# command line opens the panel, and the extension enabled later shows the icon at once.
no_tray_run() {
  if bus_has org.kde.StatusNotifierWatcher; then
    fail "a StatusNotifierWatcher is there with the extension not enabled"
  fi
  # The shell's notification daemon: its own helper service (org.gnome.Shell.Notifications, started
  # by the shell) owns the name and hands each notice to the shell, which shows it.
  local daemon daemon_name shell_name server
  daemon=$(name_pid org.freedesktop.Notifications)
  daemon_name=$(name_owner org.freedesktop.Notifications)
  shell_name=$(name_owner org.gnome.Shell)
  server=$(dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
    org.freedesktop.Notifications.GetServerInformation 2>/dev/null | grep -o 'string "[^"]*"' | paste -sd ' ')
  echo "org.freedesktop.Notifications: ${daemon_name:-nobody}, process ${daemon:-none}" \
    "($(tr '\0' ' ' <"/proc/${daemon:-0}/cmdline" 2>/dev/null)), server $server; the shell is $shell_name, process $shell_pid"
  [ "$daemon" = "$shell_pid" ] || grep -qa 'gnome-shell/org.gnome.Shell.Notifications' "/proc/${daemon:-0}/cmdline" ||
    fail "the notifications are not GNOME Shell's own"
  [[ $server == 'string "gnome-shell" string "GNOME"'* ]] || fail "the notification server is not GNOME Shell"

  # the desktop as the user has it a moment after a login
  overview_active && { xdotool key Escape; wait_for 5 overview_gone || fail "the overview did not go"; }
  sleep 1
  local banner_area=640x160+320+28
  area_shot "$banner_area" "$work/banner-before.ppm"
  bar_shot "$work/bar-before.ppm"

  # the notices, the shell's answers to them and what it hands on (the daemon's replies carry the ids)
  dbus-monitor --session "interface='org.freedesktop.Notifications'" \
    "type='method_return',sender='$daemon_name'" >"$work/notifications.log" 2>&1 &
  groups+=($!)
  wait_for 5 grep -q NameAcquired "$work/notifications.log"

  step "starting the agent in a session with no tray"
  spawn env QT_QPA_PLATFORM=xcb "$agent" >"$work/agent.log" 2>&1
  agent_pid=$last
  local started=$EPOCHREALTIME
  # the agent's calls to the daemon (it hands them on to the shell as calls of its own)
  agent_calls() { # member
    awk -v m="member=$1" '/^(method call|method return|signal|error) / { on = / destination=org\.freedesktop\.Notifications / && $NF == m }
      on' "$work/notifications.log"
  }
  notified() { [ -n "$(agent_calls Notify)" ]; }
  if wait_for 30 notified; then
    local after
    after=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    echo "the notice was sent ${after} s after the start"
    awk "BEGIN { exit !($after >= 9.5) }" || fail "the notice came before the agent waited 10 s for a tray"
  else
    fail "no notice in 30 s"
  fi
  # what the agent asked the shell to show (app name, icon, summary, body), and the id it got
  local call summary id
  call=$(agent_calls Notify)
  summary=$(grep -o 'string "[^"]*"' <<<"$call" | sed -n 3p)
  echo "notice: $summary"
  [ "$summary" = 'string "Zel Vora está en marcha, pero sin icono"' ] || fail "the notice's summary is not the Spanish one"
  grep -q 'la extensión AppIndicator' <<<"$call" && grep -q 'ZelVoraMenu --open-panel' <<<"$call" ||
    fail "the notice names neither the AppIndicator extension nor --open-panel"
  notice_id() {
    local serial
    serial=$(awk '/ destination=org\.freedesktop\.Notifications .*member=Notify$/ { sub(/.*serial=/, ""); print $1; exit }' "$work/notifications.log")
    awk -v s="reply_serial=$serial" '/^method return / { r = index($0, s) > 0; next } r && /uint32/ { print $2; exit }' \
      "$work/notifications.log"
  }
  wait_for 5 test -n "$(notice_id)" || fail "the shell did not answer the notice"
  id=$(notice_id)
  echo "the shell's id for the notice: ${id:-none}"

  # the shell's banner at the top of the screen
  banner_shown() {
    area_shot "$banner_area" "$work/banner.ppm" || return 1
    read -r bx0 by0 bx1 by1 < <(changed_box "$work/banner-before.ppm" "$work/banner.ppm")
    [ "${bx0:-none}" != none ] && [ $((bx1 - bx0)) -gt 200 ] && [ $((by1 - by0)) -gt 30 ]
  }
  if wait_for 5 banner_shown; then
    echo "the shell's banner: $((bx1 - bx0 + 1)) x $((by1 - by0 + 1)) px"
    import -window root "$artifacts/host-gnome-shell-no-tray-notice.png"
  else
    import -window root "$artifacts/host-gnome-shell-no-tray-notice.png"
    fail "the shell shows no banner for the notice"
  fi

  step "ZelVoraMenu --open-panel"
  sleep 0.5
  timeout 30 "$agent" --open-panel >"$work/open-panel.log" 2>&1
  echo "the command ended ($?)"
  if wait_for 5 popover_shown; then
    check_panel_in_work_area "--open-panel"
    sleep 0.5
    import -window root "$artifacts/host-gnome-shell-no-tray-open-panel.png"
    check_outside_click_closes "--open-panel"
  else
    fail "\"ZelVoraMenu --open-panel\" did not open the panel"
  fi

  step "enabling the extension"
  local enabled_at watcher_at
  enabled_at=$EPOCHREALTIME
  gnome-extensions enable "$extension" || fail "gnome-extensions enable failed"
  if wait_for 30 bus_has org.kde.StatusNotifierWatcher; then
    watcher_at=$EPOCHREALTIME
    if wait_for 5 item_registered; then
      echo "the item registered $(awk -v a="$watcher_at" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s after the watcher came ($(awk -v a="$enabled_at" -v b="$watcher_at" 'BEGIN { printf "%.1f", b - a }') s after enabling)"
    else
      fail "the item did not register within 5 s of the watcher"
    fi
  else
    fail "no StatusNotifierWatcher 30 s after enabling the extension"
  fi
  item_drawn() {
    bar_shot "$work/bar-now.ppm"
    read -r x0 _ x1 _ _ < <(python3 "$here/bar-item.py" "$work/bar-before.ppm" "$work/bar-now.ppm" "$bar_left")
    [ "${x0:-none}" != none ] && [ $((x1 - x0)) -gt 40 ]
  }
  if wait_for 10 item_drawn; then
    echo "icon and label drawn in the top bar at ${x0}-${x1}"
  else
    fail "the item is not drawn in the top bar after the extension came"
  fi
  import -window root -crop "1280x40+0+0" +repage "$artifacts/host-gnome-shell-no-tray-enabled.png"
  # the notice withdrawn: the agent closed it, and the shell says it is closed (reason 3: by a call)
  closed_reason() { # the reason of the daemon's NotificationClosed for the notice
    awk -v from="sender=$daemon_name " -v id="${id:-x}" '/^(method call|method return|signal|error) / {
        on = index($0, from) && /member=NotificationClosed$/; n = 0; next }
      on && /uint32/ { n++; if (n == 1 && $2 != id) on = 0; if (n == 2) { print $2; exit } }' "$work/notifications.log"
  }
  if wait_for 5 test -n "$(closed_reason)"; then
    echo "the notice was withdrawn: CloseNotification $(agent_calls CloseNotification | awk '/uint32/ { print $2 }'), closed for reason $(closed_reason)"
    [ -n "$(agent_calls CloseNotification)" ] && [ "$(closed_reason)" = 3 ] ||
      fail "the notice was closed, but not by the agent"
  else
    fail "the notice was not withdrawn once the icon showed"
  fi
  import -window root "$artifacts/host-gnome-shell-no-tray-after.png"
  [ "$(agent_calls Notify | grep -c 'member=Notify$')" = 1 ] || fail "the agent sent more than one notice"

  grep -q 'JS ERROR' "$work/shell.log" && {
    echo "--- script errors in the shell's log"
    grep -A3 'JS ERROR' "$work/shell.log" | head -n 20
  }
  if [ "$failed" != 0 ]; then
    echo "--- notifications"
    cat "$work/notifications.log"
    echo "--- shell log (end)"
    tail -n 60 "$work/shell.log"
    echo "--- agent log"
    cat "$work/agent.log"
    exit 1
  fi
  echo "PASS: gnome-shell, no tray"
  exit 0
}

if [ -n "$no_tray" ]; then
  step "starting GNOME Shell (X11) with $extension installed, not enabled"
  exec 3>>"$work/shell.log"
  start_shell >&3 2>&3
  if ! wait_for 90 bus_has org.freedesktop.Notifications; then
    tail -n 30 "$work/shell.log"
    skip "GNOME Shell did not start (no notification daemon)"
  fi
  wait_for 10 overview_active || echo "the shell did not start in its overview"
  no_tray_run
fi

step "starting GNOME Shell (X11) with $extension"
exec 3>>"$work/shell.log"
start_shell >&3 2>&3
# software GL on a busy machine: the shell takes 10-20 s, at times more
if ! wait_for 90 bus_has org.kde.StatusNotifierWatcher; then
  tail -n 30 "$work/shell.log"
  skip "GNOME Shell did not start with the extension's StatusNotifierWatcher"
fi
# the shell starts in its overview, as at a login
wait_for 10 overview_active || echo "the shell did not start in its overview"
sleep 2
bar_shot "$work/bar-before.ppm"
import -window root "$artifacts/host-gnome-shell-before.png"
# the shell's log as it stands, with what varies between runs taken out
log_lines() { sed -E 's/0x[0-9a-fA-F]+/ADDR/g; s/[0-9]+/N/g' "$work/shell.log" | sort -u; }
log_lines >"$work/baseline.txt"
log_size_before=$(stat -c %s "$work/shell.log")

# the item's traffic, for the report when something goes wrong
dbus-monitor --session "interface='org.kde.StatusNotifierItem'" "interface='com.canonical.dbusmenu'" \
  "interface='org.freedesktop.DBus.Properties'" "type='error'" >"$work/monitor.log" 2>&1 &
groups+=($!)

step "starting the agent"
spawn env QT_QPA_PLATFORM=xcb "$agent" >"$work/agent.log" 2>&1
agent_pid=$last
started=$(date +%s)
if wait_for 15 item_registered; then
  echo "registered: $(registered_items | grep -o "[^\"]*StatusNotifierItem-$agent_pid-[^\"]*")"
else
  fail "the item was not registered with the extension's watcher"
  registered_items
fi
item_service=$(registered_items | grep -o "[^\"]*StatusNotifierItem-$agent_pid-[^\"/]*" | head -n 1)

# the icon and its label: what changed in the top bar once the item arrived
sleep 3
bar_shot "$work/bar-with-item.ppm"
read -r x0 y0 x1 y1 icon_end label_x < <(python3 "$here/bar-item.py" "$work/bar-before.ppm" "$work/bar-with-item.ppm" "$bar_left")
if [ "${x0:-none}" = none ]; then
  fail "nothing of the item appeared in the top bar"
  x0=1100 y0=8 x1=1220 y1=24 icon_end=1116 label_x=1120
fi
icon_x=$(((x0 + icon_end) / 2)) icon_y=$(((y0 + y1) / 2)) icon_bottom=$y1
echo "item drawn at ${x0},${y0}-${x1},${y1} ($((x1 - x0 + 1)) x $((y1 - y0 + 1)) px), its figure ${x0}-${icon_end} ($((icon_end - x0 + 1)) px wide)"
[ $((x1 - x0)) -gt 40 ] || fail "no label beside the icon (the item is only $((x1 - x0 + 1)) px wide)"
import -window root -crop "1280x40+0+0" +repage "$artifacts/host-gnome-shell.png"
import -window root -crop "48x32+$((x0 - 16))+0" +repage -filter point -resize 400% "$artifacts/host-gnome-shell-icon-zoom.png"

# the icon animates: its pixels change between frames
frames=()
for i in 1 2 3 4 5 6; do
  import -window root -crop "16x16+$((icon_x - 8))+$((icon_y - 8))" +repage -depth 8 "$work/frame-$i.ppm"
  frames+=("$(md5sum <"$work/frame-$i.ppm" | cut -c1-12)")
  sleep 0.13
done
distinct=$(printf '%s\n' "${frames[@]}" | sort -u | wc -l)
echo "icon frames: $distinct different in 6 shots"
[ "$distinct" -ge 2 ] || fail "the icon does not animate"

step "the figure's size beside the shell's own icons"
# the shell's own status icons (the system menu's, right of the item): the tallest drawn before
# the item came
read -r sx0 sy0 sx1 sy1 _ < <(python3 "$here/ink-box.py" runs "$bar_left" "$work/bar-before.ppm" |
  awk '{ print $0, $4 - $2 }' | sort -k5 -n | tail -n 1)
# the figure: the first thing drawn left of the shell's icons, in each of its frames over more than
# a cycle of the animation (it spins, bobs and rolls): its largest width and height
shots=()
for i in $(seq 20); do
  bar_shot "$work/figure-$i.ppm"
  shots+=("$work/figure-$i.ppm")
  sleep 0.25
done
read -r fw fh fx0 fy0 fx1 _ < <(python3 "$here/ink-box.py" first "$bar_left" "$bar_left" "$((${sx0:-1280} - 1))" "${shots[@]}")
# The frames the bar shows need not include the widest: the extension takes an item's new icon at
# most every 100 ms, and at a busy machine's pace (a frame every 75 ms) it shows every other one,
# which for the spinning triforce can be the 14 frames that are not full face, for good. So the
# figure's own size comes from the item's 16 px pixmaps (the size the shell draws) over all its
# frames: asked for until 16 different ones came, or over 10 s, two cycles at the slowest pace.
read -r pixmap_frames pw ph < <(python3 "$here/pixmap-frames.py" "$item_service" 16 16 10)
echo "the item's 16 px pixmaps: ${pixmap_frames} different frames, the figure up to ${pw} x ${ph} px in them"
if [ "${sx0:-none}" = none ] || [ "${fw:-none}" = none ]; then
  fail "the figure or the shell's own icons were not found in the top bar"
else
  sw=$((sx1 - sx0 + 1)) sh=$((sy1 - sy0 + 1))
  echo "figure up to ${fw} x ${fh} px over its animation (widest at ${fx0},${fy0}); the shell's own icon ${sw} x ${sh} px (at ${sx0},${sy0})"
  convert "$work/figure-1.ppm" -crop "$((sx1 - fx0 + 25))x30+$((fx0 - bar_left - 16))+0" +repage -filter point \
    -resize 800% "$artifacts/host-gnome-shell-icon-sizes.png"
  # as large as the shell's own icons: its longer side within 2 px of theirs (the figures' box
  # across the pixmap's width made the triforce 12 x 10 beside the shell's 14 x 15), and never
  # beyond the 16 px slot the shell gives every status icon
  big=$((pw > ph ? pw : ph)) shell_big=$((sw > sh ? sw : sh))
  [ "$big" -ge $((shell_big - 2)) ] ||
    fail "the figure (${pw} x ${ph} px in the 16 px pixmaps) is smaller than the shell's own icons (${sw} x ${sh} px)"
  # and the bar draws those pixmaps as they are: no frame larger than the slot, and the frames it
  # showed no smaller than the largest by more than the spin between two frames (2 px)
  [ "$fw" -le 16 ] && [ "$fh" -le 16 ] || fail "the figure (${fw} x ${fh} px) is larger than the shell's 16 px slot"
  [ "$fw" -ge $((pw - 2)) ] && [ "$fh" -ge $((ph - 2)) ] ||
    fail "the bar draws the figure smaller (${fw} x ${fh} px) than its pixmaps hold it (${pw} x ${ph} px)"
fi

step "tool tip, accessible description, label"
tooltip=$(item_property ToolTip)
echo "tool tip: $tooltip"
[[ $tooltip == *"Zel Vora"*%*G* ]] || fail "the tool tip lacks the name or the figures"
desc=$(item_property IconAccessibleDesc)
echo "accessible description: $desc"
[[ $desc == "Zel Vora: CPU "*" %, "*" GB libres" ]] || fail "the accessible description lacks the figures"
# the label follows the figures: when the item's label changed, so did the top bar
label_shot() { import -window root -crop "$((x1 - icon_end - 2))x$((y1 - y0 + 1))+$((icon_end + 2))+$y0" +repage -depth 8 "$1"; }
# (a busy shell draws a change late, and the figures may come back to what the bar still shows:
# a change the bar did not follow is looked at again, with the bar's picture of that moment)
label_a=$(item_property XAyatanaLabel)
label_shot "$work/label-a.ppm"
refreshed=
missed=
for _ in 1 2 3 4 5 6; do
  sleep 3
  label_b=$(item_property XAyatanaLabel)
  [ "$label_b" = "$label_a" ] && continue
  sleep 0.5
  label_shot "$work/label-b.ppm"
  if cmp -s "$work/label-a.ppm" "$work/label-b.ppm"; then
    missed="\"$label_a\" → \"$label_b\""
    sleep 1
    label_a=$(item_property XAyatanaLabel)
    label_shot "$work/label-a.ppm"
    continue
  fi
  refreshed="\"$label_a\" → \"$label_b\""
  break
done
if [ -n "$refreshed" ]; then
  echo "label refreshed: $refreshed"
elif [ -n "$missed" ]; then
  fail "the label changed ($missed) but the top bar did not, in 18 s"
else
  echo "label refreshed: the figures did not change in 18 s"
fi

step "double click on the icon while the overview shows"
if overview_active || enter_overview; then
  import -window root "$artifacts/host-gnome-shell-overview.png"
  xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
  if wait_for 5 popover_shown; then
    wait_for 3 overview_gone || fail "the overview stayed over the popover"
    check_popover "from the overview"
    import -window root "$artifacts/host-gnome-shell-overview-popover.png"
    check_outside_click_closes "from the overview"
  else
    fail "a double click in the overview did not open the popover"
    popover_state
  fi
else
  fail "the overview could not be entered"
fi

step "double click on the icon"
sleep 0.5
xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
if wait_for 5 popover_shown; then
  check_popover "double click"
  import -window root "$artifacts/host-gnome-shell-popover.png"
  check_outside_click_closes "double click"
else
  fail "a double click on the icon did not open the popover"
fi

step "\"Abrir panel\" from the item's menu while the overview shows"
sleep 0.5
if enter_overview; then
  choose_from_menu Down
  cp "$work/menu.png" "$artifacts/host-gnome-shell-menu.png"
  if wait_for 5 popover_shown; then
    wait_for 3 overview_gone || fail "\"Abrir panel\": the overview stayed over the popover"
    check_popover "\"Abrir panel\" from the overview"
    check_outside_click_closes "\"Abrir panel\""
  else
    fail "\"Abrir panel\" from the overview did not open the popover"
    popover_state
  fi
else
  fail "the overview could not be entered"
fi

step "\"Abrir Zel Vora\" and \"Fijar en escritorio\" / \"Desfijar widget\" from the menu"
sleep 0.5
choose_from_menu Down Down
wait_for 5 test -s "$work/dashboard-started" && echo "the dashboard app was started" ||
  fail "\"Abrir Zel Vora\" did not start the dashboard app"
sleep 0.5
choose_from_menu Down Down Down
if wait_for 5 pinned_shown; then
  echo "pinned panel shown"
  for w in $(find_windows --pid "$agent_pid" 2>/dev/null); do printf '%x %s | %s\n' "$w" "$(xdotool getwindowname "$w")" "$(xprop -id "$w" WM_TRANSIENT_FOR _NET_WM_WINDOW_TYPE WM_CLASS 2>&1 | tr '\n' ' ')"; done
  sleep 0.5
  import -window root "$artifacts/host-gnome-shell-pinned.png"
  # the entry now reads "Desfijar widget"
  [ "$(dbus-send --session --print-reply --dest="$item_service" /MenuBar com.canonical.dbusmenu.GetLayout \
    int32:0 int32:-1 array:string:label 2>/dev/null | grep -c 'Desfijar widget')" -ge 1 ] ||
    fail "the menu does not offer \"Desfijar widget\" while pinned"
  choose_from_menu Down Down Down
  wait_for 5 pinned_closed && echo "pinned panel closed" || fail "\"Desfijar widget\" did not close the pinned panel"
else
  fail "\"Fijar en escritorio\" did not show the pinned panel"
fi

# Login-like starts: the item is on the bus before the watcher, which finds it as a new shell comes
# up (`gnome-shell --replace`). The extension at times drops an item while it sets it up; the item
# must be drawn again every time all the same.
starts=${ZV_GNOME_STARTS:-4}
missing=0
for start in $(seq "$starts"); do
  step "gnome-shell --replace ($start of $starts)"
  old_shell=$shell_pid
  start_shell >&3 2>&3
  wait_for 30 ended "$old_shell" || fail "start $start: the old shell did not go away"
  if ! { wait_for 90 bus_has org.kde.StatusNotifierWatcher && wait_for 20 item_registered; }; then
    fail "start $start: the item did not come back after gnome-shell --replace"
    missing=$((missing + 1))
    continue
  fi
  registered_at=$(date +%s)
  # the extension drops an item within seconds of taking it, when it does; found again as it was
  # first found: in the overview, which the new shell may or may not show
  overview_active || enter_overview || fail "start $start: the new shell's overview could not be entered"
  sleep $((registered_at + 6 - $(date +%s))) 2>/dev/null
  drawn=
  for _ in $(seq 16); do
    bar_shot "$work/bar-replaced.ppm"
    read -r rx0 _ rx1 _ ricon_end _ < <(python3 "$here/bar-item.py" "$work/bar-before.ppm" "$work/bar-replaced.ppm" "$bar_left")
    if [ "${rx0:-none}" != none ] && [ $((rx1 - rx0)) -gt 40 ]; then
      drawn=1
      break
    fi
    sleep 0.5
  done
  import -window root -crop "1280x40+0+0" +repage "$artifacts/host-gnome-shell-replaced.png"
  if [ -n "$drawn" ]; then
    echo "start $start: icon and label back in the top bar at ${rx0}-${rx1}"
    icon_x=$(((rx0 + ricon_end) / 2))
  else
    fail "start $start: the item is not drawn in the new shell's top bar"
    missing=$((missing + 1))
  fi
done
drops=$(grep -Ec "While initalizing proxy for org.kde.StatusNotifierItem-$agent_pid-|StatusNotifierItem-$agent_pid-[0-9]+, Impossible to get basic properties: Error: Argument two" "$work/shell.log" || true)
echo "login-like starts: the item missing from the top bar in $missing of $starts; the extension dropped it while setting it up ${drops} time(s)"

left=$((observe_s - ($(date +%s) - started)))
if [ "$left" -gt 0 ]; then
  step "watching the shell's log for ${left} s more"
  sleep "$left"
fi

log_size_running=$(stat -c %s "$work/shell.log")
running_s=$(($(date +%s) - started))
step "\"Salir\" from the item's menu"
item_named() { dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  "string:$item_service" 2>/dev/null | grep -q 'boolean true'; }
# the last entry (the separator takes no focus)
choose_from_menu Down Down Down Down
cp "$work/menu.png" "$artifacts/host-gnome-shell-menu-salir.png"
# the pointer goes where a user's would be, off the icon: the shell delivers the pointer's
# crossing events to an indicator button it is destroying and logs a CRITICAL, for any item
xdotool mousemove 640 400
if wait_for 10 agent_gone; then
  echo "the agent ended"
elif item_named; then
  # one click, as a user gives it: a menu the shell did not open is a fault to find, not to retry
  fail "\"Salir\" did not end the agent: its menu did not open (the item is still on the bus)"
else
  fail "\"Salir\" did not end the agent (its name went, the process stayed)"
fi
# the extension drops a departed item half a second after its name goes
sleep 2

# What the shell logged while the agent ran: anything about the item, its menu, the agent's
# windows, or a script error of the shell fails; the rest (the second shell's start-up, the
# headless session's missing services) is listed for the reader.
agent_lines='JS ERROR|JS WARNING|Gjs-CRITICAL|Gjs-WARNING|appindicator|StatusNotifier|dbusmenu|Zel ?Vora|Window manager warning|WM_TRANSIENT_FOR'
head -c "$log_size_running" "$work/shell.log" | tail -c +"$((log_size_before + 1))" >"$work/shell-running.log"
tail -c +"$((log_size_running + 1))" "$work/shell.log" >"$work/shell-exit.log"
# The extension's own drop of an item it sets up (above) logs a warning and, within milliseconds,
# the fallout of its cancelled set-up (JS errors, unhandled rejections, a warning of its name
# watcher); the item registers again and is drawn (checked above), so these are counted there
# and left out here.
without_drops() {
  python3 - "$1" "$agent_pid" <<'PY'
import re, sys
head = re.compile(r"^\((\S+):(\d+)\): .*?(\d\d):(\d\d):(\d\d\.\d+): ")
records = []
for line in open(sys.argv[1], errors="replace"):
    m = head.match(line)
    if m or not records:
        key = (m.group(1), m.group(2), int(m.group(3)) * 3600 + int(m.group(4)) * 60 + float(m.group(5))) if m else None
        records.append([key, line])
    else:
        records[-1].append(line)
item = "org.kde.StatusNotifierItem-%s-" % sys.argv[2]
# the set-up failing, or the name watcher's reset coming after it
marks = re.compile(r"While initalizing proxy for %s|%s\d+, Impossible to get basic properties: Error: Argument two may not be null" % (re.escape(item), re.escape(item)))
drops = [r[0] for r in records if r[0] and marks.search(r[1])]
for key, *lines in records:
    if key and any(d[:2] == key[:2] and -0.05 <= key[2] - d[2] <= 0.25 for d in drops):
        continue
    sys.stdout.writelines(lines)
PY
}
agent_errors=$(without_drops "$work/shell-running.log" | grep -Ei "$agent_lines" || true)
echo "shell log over the ${running_s} s the agent ran: $(wc -l <"$work/shell-running.log") lines, $(printf '%s' "$agent_errors" | grep -c .) about the agent"
if [ -n "$agent_errors" ]; then
  fail "the shell logged errors about the agent while it ran:"
  echo "$agent_errors" | head -n 40
fi
new_lines=$(head -c "$log_size_running" "$work/shell.log" | sed -E 's/0x[0-9a-fA-F]+/ADDR/g; s/[0-9]+/N/g' | sort -u |
  comm -13 "$work/baseline.txt" - || true)
if [ -n "$new_lines" ]; then
  echo "--- new kinds of lines in the shell's log while the agent ran (none about the agent)"
  echo "$new_lines" | head -n 40
fi
# The extension follows an item registered by its bus name through that name and through its
# connection; when both vanish at once, its second answer finds the item already dropped (a JS
# error). The agent lets the name go first, and the shell's log gains no error as it quits.
exit_errors=$(grep -Eic "$agent_lines" "$work/shell-exit.log" || true)
echo "at the agent's exit: ${exit_errors} error(s) in the shell's log"
if [ "$exit_errors" != 0 ]; then
  fail "the shell logged errors as the agent quit:"
  grep -Ei -A3 "$agent_lines" "$work/shell-exit.log" | head -n 8
fi

# the extension at times drops an item while setting it up (a name watcher of its own resets what
# it just read); the agent registers again
if grep -q "While initalizing proxy for org.kde.StatusNotifierItem-$agent_pid-" "$work/shell.log"; then
  echo "the extension dropped the item while setting up its proxy:"
  grep -A2 "While initalizing proxy for org.kde.StatusNotifierItem-$agent_pid-" "$work/shell.log" | head -n 6
fi

if [ "$failed" != 0 ]; then
  cp "$work/monitor.log" "$artifacts/host-gnome-shell-bus.log" 2>/dev/null
  echo "--- shell log (end)"
  tail -n 80 "$work/shell.log"
  echo "--- agent log"
  cat "$work/agent.log"
  exit 1
fi
echo "PASS: gnome-shell"
