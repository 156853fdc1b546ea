#!/usr/bin/env bash
# Runs the agent inside a real desktop panel from the distribution and checks it the way the panel
# itself drives it: on a display and a session bus of the test's own (never the user's), start
# the panel, start the agent, then
#   - the item is registered with the panel's StatusNotifierWatcher and its icon appears;
#   - a left click on the icon opens the popover;
#   - the item comes back after the panel is killed and started again;
#   - the panel's log gains no warnings while the agent runs (at least 30 s);
#   - "Salir" chosen from the panel's own menu of the item ends the agent.
# In xfce4-panel and lxqt-panel it also reads the accessibility tree of the popover and of the
# pinned panel as a screen reader does (a11y-steps.sh: every control and figure named, every
# control focusable, the process list a list) and uses the panel by the keyboard alone (opened by
# `ZelVoraMenu --open-panel` as a desktop shortcut runs it, and by "Abrir panel"; Tab through
# every control, Space, Escape), with the trees and the focus ring's screenshots in
# $ZV_TEST_ARTIFACTS.
# In KDE Plasma (plasmashell, with kwin_x11 and kded5, whose module owns the watcher) it also
# checks that the icon is drawn from one of the item's pixmaps unscaled and animates, that no
# label is drawn beside it, the tool tip on hover, the popover's place against the icon and the
# panel, every entry of Plasma's menu of the item, and that the item comes back after
# plasmashell and after kded5 restarted; with the popover open, that the click which closes it
# still does what it was for (the launcher opens, a right click on the icon shows the item's menu,
# xev gets the click; 5 times each, one popover window throughout), one pinned-panel window over
# repeated pinning, no kwin BadWindow on the agent's windows, every coloured figure at 3:1 or
# more against the light panel's real pixels, and the monochrome figure dark on light panels and
# light on dark ones as the colour scheme and the desktop theme are changed while it runs.
# The agent runs in its monochrome style, whose figure must stand out from the panel (xfce4-panel
# here is dark, lxqt-panel light). Screenshots of the panel with the icon land in
# $ZV_TEST_ARTIFACTS.
# In MATE (mate-panel with openbox; its notification area is a StatusNotifierItem host) it also
# checks that the item offers no label there (MATE 1.27.0 draws a labelled item as its label
# alone) and that the popover hangs below the top panel inside the work area, beside the icon,
# however MATE gave the point.
# With ZV_XFCE_SCALE (xfce4-panel only) the panel and the agent run scaled on a 2560x1600 screen:
#   2    GTK's window scaling of 2 (GDK_SCALE=2, as XFCE's "Window Scaling" sets it) with Qt left at
#        1x, so that the panel reports its points in half-size coordinates;
#   1.5  the panel at 1x and a DPI of 144 in the X resources (XFCE's custom DPI, which its settings
#        daemon writes as Xft.dpi), from which Qt 6 scales the agent by 1.5.
# It checks that the popover, opened by a real click on the icon and by "Abrir panel" from the
# panel's menu, hangs beside the icon below the panel and wholly on the screen, and that a click
# elsewhere closes it (the accessibility steps are left to the unscaled run).
# With ZV_PANEL_MONITOR (right-top, right-bottom, left-bottom; xfce4-panel only) the screen is two
# 1280x800 monitors side by side and the panel sits on the one named, at its top or bottom edge:
# the left click must open the popover on that monitor, beside the icon, wholly inside the
# monitor and clear of the panel by every row; the click elsewhere goes to the other monitor.
# That run ends there.
# Usage: host-panel.sh xfce4-panel|lxqt-panel|plasma|mate-panel PATH-TO-ZelVoraMenu
# Exit 77 (skipped) when the panel cannot be started here.
set -uo pipefail

host=$1
agent=$2
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${ZV_TEST_ARTIFACTS:-$PWD}
observe_s=${ZV_HOST_OBSERVE_SECONDS:-30}
# the rows of the screen the panel takes (a panel at the top unless the host says otherwise)
screen_w=1280 screen_h=800
strip_top=0 strip_bottom=48
xvfb_extra=()

# shellcheck source=harness.sh
. "$here/harness.sh"
# shellcheck source=a11y-steps.sh
. "$here/a11y-steps.sh"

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
  a11y=1
  xfce_scale=${ZV_XFCE_SCALE:-}
  if [ -n "$xfce_scale" ]; then
    screen_w=2560 screen_h=1600
    # the panel's 26 px become 52 at 2x
    strip_bottom=64
    a11y=0
    artifacts=$artifacts/host-xfce4-panel-${xfce_scale}x
    mkdir -p "$artifacts"
    # (the X resources stay when the last client goes, as they do in a session)
    xvfb_extra=(-noreset)
  fi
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
  a11y=1
  ;;
mate-panel)
  for tool in mate-panel openbox dbus-update-activation-environment; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  [ -x /usr/lib/mate-panel/notification-area-applet ] || skip "MATE's notification area applet is not installed"
  menu_call=Event
  desktop=MATE
  # the colour style the agent starts with (MATE draws the figure at 16 px, too small for the
  # luma comparison of a monochrome figure in mid-animation)
  style=default
  ;;
plasma)
  for tool in plasmashell kwin_x11 kded5 dbus-update-activation-environment xmodmap; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  activity_manager=
  for candidate in /usr/lib/*/libexec/kactivitymanagerd /usr/libexec/kactivitymanagerd; do
    [ -x "$candidate" ] && activity_manager=$candidate
  done
  # plasmashell refuses to load its shell without the activity manager
  [ -n "$activity_manager" ] || skip "kactivitymanagerd is not installed"
  [ -d /usr/share/plasma/look-and-feel/org.kde.breeze.desktop ] || skip "Plasma's default look and feel is not installed"
  menu_call=Event
  desktop=KDE
  export KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 LIBGL_ALWAYS_SOFTWARE=1
  # Plasma's default panel sits at the bottom; its default theme (Breeze) is light
  strip_top=$((screen_h - 48)) strip_bottom=$screen_h
  xvfb_extra=(+extension GLX)
  # the colour style the agent starts with
  style=default
  observe_s=${ZV_HOST_OBSERVE_SECONDS:-60}
  ;;
*)
  echo "unknown host $host" >&2
  exit 2
  ;;
esac
monitor=${ZV_PANEL_MONITOR:-}
shot_name=$host${monitor:+-$monitor}
if [ -n "$monitor" ]; then
  [ "$host" = xfce4-panel ] || skip "two monitors are set up for xfce4-panel only"
  a11y=0
  screen_w=2560
  case $monitor in
  right-*) monitor_x=1280 output=DUMMY1 ;;
  left-*) monitor_x=0 output=DUMMY0 ;;
  esac
  case $monitor in
  *-bottom) strip_top=$((screen_h - 48)) strip_bottom=$screen_h position=8 ;;
  *) position=6 ;;
  esac
fi
[ -x "$agent" ] || {
  echo "no agent at $agent" >&2
  exit 2
}

[ "${a11y:-0}" = 0 ] || a11y_available || skip "the accessibility bus (at-spi2-core) or its Python bindings (gir1.2-atspi-2.0) are missing"

test_started=$(date +%s)
start_work zv-host

# the display
if [ -n "$monitor" ]; then
  start_two_monitors
else
  start_display "$screen_w" "$screen_h" "${xvfb_extra[@]}"
fi
export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=$desktop
case ${xfce_scale:-} in
2) export GDK_SCALE=2 ;;
1.5) xrdb -nocpp -merge <<<'Xft.dpi: 144' ;;
esac

watcher_gone() { ! bus_has org.kde.StatusNotifierWatcher; }
panel_gone() { ended "$panel_pid" && ! bus_has org.xfce.Panel && ! bus_has org.kde.plasmashell && ! bus_has org.mate.Panel; }
agent_window_shown() {
  find_windows --onlyvisible --pid "$agent_pid" >/dev/null 2>&1 ||
    find_windows --onlyvisible --class ZelVoraMenu >/dev/null 2>&1
}

# Plasma's scripting interface (as its desktop console uses it)
plasma_script() {
  dbus-send --session --print-reply --dest=org.kde.plasmashell /PlasmaShell org.kde.PlasmaShell.evaluateScript \
    "string:$1" >/dev/null
}
# "X Y W H" of Plasma's panel: its window as wide as the screen and not much higher than an icon
plasma_panel_rect() {
  local w rect
  for w in $(find_windows --onlyvisible --pid "$panel_pid" 2>/dev/null); do
    rect=$(window_rect "$w") || continue
    set -- $rect
    if [ "$3" = "$screen_w" ] && [ "$4" -lt 100 ]; then
      echo "$rect"
      return 0
    fi
  done
  return 1
}
# the agent's visible windows, one "ID NAME" a line
agent_windows() {
  local w
  for w in $(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null); do
    echo "$w $(xdotool getwindowname "$w" 2>/dev/null)"
  done
}
# the labels of the item's menu, as the host reads them
menu_labels() {
  dbus-send --session --print-reply --dest="$item_service" /MenuBar com.canonical.dbusmenu.GetLayout \
    int32:0 int32:-1 array:string:label 2>/dev/null | grep -A1 'string "label"' | grep -o 'string "[^"]*"' |
    grep -v '"label"' | sed 's/^string "//; s/"$//' | paste -sd '|'
}

# --- KDE Plasma's own checks ---
# the icon as Plasma draws it: unscaled from one of the item's pixmaps, animated, no label beside it
plasma_icon_checks() {
  local monitor drawn matched=0 size ix iy settled=0 stopped a b
  # Every pixmap the item sends from here on, then the agent held still until Plasma's picture of
  # the slot stands still (it draws the last pixmap it got a moment after the reply, later on a
  # busy machine), so that picture and pixmaps agree. The record ends with a signal of the test's
  # own, sent after the picture: the bus hands the monitor every reply that reached Plasma before
  # it. It ends while the agent is still stopped: woken, the agent answers at once what Plasma
  # asked meanwhile.
  dbus-monitor --session "type='method_return',sender='$agent_bus_name'" "type='signal',interface='org.zelvora.test'" \
    >"$work/replies.log" 2>&1 &
  monitor=$!
  # (the monitor records once the bus has made it one, and a few frames are in the record)
  wait_for 10 grep -q 'member=NameLost' "$work/replies.log" || fail "dbus-monitor did not start"
  # shellcheck disable=SC2016
  wait_for 10 bash -c '[ "$(grep -c "string \"IconPixmap\"" "$1")" -ge 3 ]' _ "$work/replies.log" ||
    fail "Plasma fetched no pixmaps of the animated item for 10 s"
  kill -STOP "$agent_pid"
  stopped=$(date +%s)
  # the slot's picture the same twice, half a second apart
  for _ in $(seq 20); do
    a=$(import -window root -crop "40x40+$((cx - 20))+$((cy - 20))" +repage -depth 8 ppm:- 2>/dev/null | md5sum)
    sleep 0.5
    b=$(import -window root -crop "40x40+$((cx - 20))+$((cy - 20))" +repage -depth 8 ppm:- 2>/dev/null | md5sum)
    if [ "$a" = "$b" ]; then
      settled=1
      break
    fi
  done
  import -window root -depth 8 "$work/still.ppm"
  dbus-send --session --type=signal /org/zelvora/test org.zelvora.test.RecordEnd
  wait_for 10 grep -q 'member=RecordEnd' "$work/replies.log" || fail "the record of the item's pixmaps did not end"
  kill "$monitor"
  wait "$monitor" 2>/dev/null
  kill -CONT "$agent_pid"
  [ "$settled" = 1 ] || fail "Plasma's picture of the icon still changed $(($(date +%s) - stopped)) s after the agent was stopped"
  if drawn=$(python3 "$here/icon-drawn.py" "$work/replies.log" "$work/still.ppm" $((cx - 20)) $((cy - 20)) $((cx + 20)) $((cy + 20))); then
    matched=1
    echo "icon drawn unscaled: the ${drawn} (mean difference per channel, of 255)"
  else
    fail "no pixmap of the item is drawn unscaled (closest: $drawn)"
    # what was compared, for a look afterwards: the picture and the pixmaps the item sent
    cp "$work/still.ppm" "$artifacts/host-$host-icon-unmatched.ppm"
    cp "$work/replies.log" "$artifacts/host-$host-icon-unmatched-replies.log"
  fi
  rm -f "$work/replies.log"
  # the slot: where the pixmap is drawn, else the changed box
  if [ "$matched" = 1 ] && [[ $drawn =~ ^([0-9]+)x[0-9]+\ at\ ([0-9]+),([0-9]+) ]]; then
    size=${BASH_REMATCH[1]} ix=${BASH_REMATCH[2]} iy=${BASH_REMATCH[3]}
  else
    size=$((x1 - x0 + 1)) ix=$x0 iy=$y0
  fi
  # the icon's slot, for the later checks of the figure
  slot=$size slot_x=$ix slot_y=$iy
  # the frame the pixmaps were compared with
  convert "$work/still.ppm" -crop "$((size + 16))x$((size + 16))+$((ix - 8))+$((iy - 8))" +repage -filter point \
    -resize 800% "$artifacts/host-$host-icon-slot.png"
  local frames=0 previous="" shot
  for _ in $(seq 12); do
    shot=$(import -window root -crop "${size}x${size}+${ix}+${iy}" +repage -depth 8 ppm:- | md5sum)
    [ "$shot" != "$previous" ] && frames=$((frames + 1))
    previous=$shot
    sleep 0.1
  done
  echo "animated: $frames different pictures of the slot in 12 shots over 1.2 s"
  [ "$frames" -ge 3 ] || fail "the icon does not animate ($frames different pictures in 12 shots)"
  # a label would widen what changed beyond the icon's slot
  if [ "$label_width" -le $((size + 4)) ]; then
    echo "no label beside the icon (what the item added is ${label_width} px wide, the slot ${size})"
  else
    fail "something beside the icon came with it (${label_width} px wide, the slot ${size})"
  fi
}

# the tool tip Plasma shows on hover: a window of plasmashell's just above the icon
plasma_tooltip_check() {
  local w rect tip=
  xdotool mousemove "$cx" "$cy"
  sleep 0.2
  xdotool mousemove $((cx + 1)) "$cy"
  for _ in $(seq 40); do
    sleep 0.1
    for w in $(find_windows --onlyvisible --pid "$panel_pid" 2>/dev/null); do
      rect=$(window_rect "$w") || continue
      set -- $rect
      if [ "$3" -lt 400 ] && [ $(($2 + $4)) -le "$panel_y" ] && [ "$1" -le "$cx" ] && [ $(($1 + $3)) -ge "$cx" ]; then
        tip=$rect
        break 2
      fi
    done
  done
  if [ -n "$tip" ]; then
    set -- $tip
    echo "tool tip shown: $3x$4 at $1,$2, over the icon"
    # it fades in
    sleep 1
    import -window root -crop "$(($3 + 80))x$(($4 + 60))+$(($1 - 40))+$(($2 - 10))" +repage \
      "$artifacts/host-$host-tooltip.png"
  else
    fail "hovering the icon showed no tool tip"
  fi
  xdotool mousemove 300 300
  sleep 0.5
}

# MATE: the popover below the top panel (inside the work area, not over the panel), beside the icon
mate_popover_check() {
  local w rect area
  w=$(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null | head -n 1)
  rect=$(window_rect "$w") || {
    fail "$1: no popover"
    return
  }
  set -- "$1" $rect
  # the work area's top: below MATE's top panel
  area=$(xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f2 | tr -d ' ')
  echo "$1: popover ${4}x${5} at ${2},${3}; icon at ${cx},${cy}; work area from y ${area}"
  [ "$3" -ge "$area" ] && [ "$3" -le $((area + 8)) ] || fail "$1: the popover is not just below the panel (y $3, panel to $area)"
  [ "$2" -le "$cx" ] && [ $(($2 + $4)) -ge "$cx" ] || fail "$1: the popover is not beside the icon"
  [ "$2" -ge 0 ] && [ $(($2 + $4)) -le "$screen_w" ] && [ $(($3 + $5)) -le "$screen_h" ] ||
    fail "$1: the popover leaves the screen"
}

# With two monitors: the popover on the panel's monitor, beside the icon, inside the monitor, and
# not over the panel by a single row.
monitor_popover_check() {
  local w rect p r panel="" px py pw ph
  w=$(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null | head -n 1)
  rect=$(window_rect "$w") || {
    fail "no popover"
    return
  }
  read -r px py pw ph <<<"$rect"
  # the panel: the widest of xfce4-panel's windows that are shown
  for p in $(find_windows --onlyvisible --class xfce4-panel 2>/dev/null); do
    r=$(window_rect "$p") || continue
    [ "$(cut -d' ' -f3 <<<"$r")" -ge 200 ] && panel=$r
  done
  [ -n "$panel" ] || {
    fail "no panel window found"
    return
  }
  read -r nx ny nw nh <<<"$panel"
  echo "monitor ${monitor}: panel ${nw}x${nh} at ${nx},${ny}; popover ${pw}x${ph} at ${px},${py}; icon at ${cx},${cy}"
  echo "work area $(xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f1-4)"
  [ "$nx" -ge "$monitor_x" ] && [ $((nx + nw)) -le $((monitor_x + 1280)) ] || fail "the panel is not on the $monitor monitor"
  [ "$px" -ge "$monitor_x" ] && [ $((px + pw)) -le $((monitor_x + 1280)) ] && [ "$py" -ge 0 ] &&
    [ $((py + ph)) -le "$screen_h" ] || fail "the popover is not wholly inside the panel's monitor"
  [ $((py + ph)) -le "$ny" ] || [ "$py" -ge $((ny + nh)) ] ||
    fail "the popover covers the panel (rows ${py}-$((py + ph - 1)), panel ${ny}-$((ny + nh - 1)))"
  [ "$px" -le "$cx" ] && [ $((px + pw)) -ge "$cx" ] || fail "the popover is not beside the icon (x ${px}-$((px + pw)), icon at ${cx})"
  # right at the panel's edge: at most 8 rows between them
  [ "$py" -le $((ny + nh + 8)) ] && [ $((py + ph)) -ge $((ny - 8)) ] || fail "the popover is far from the panel"
}

# the popover opened from the item: over the icon, its lower edge on the panel's upper one
plasma_popover_check() {
  local w rect
  w=$(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null | head -n 1)
  rect=$(window_rect "$w") || {
    fail "$1: no popover"
    return
  }
  set -- "$1" $rect
  echo "$1: popover ${4}x${5} at ${2},${3}; icon at ${cx},${cy}; panel from y ${panel_y}"
  [ "$2" -le "$cx" ] && [ $(($2 + $4)) -ge "$cx" ] || fail "$1: the popover is not over the icon"
  local gap=$((panel_y - $3 - $5))
  [ "$gap" -ge 0 ] && [ "$gap" -le 8 ] || fail "$1: the popover's lower edge is ${gap} px from the panel"
}

# plasmashell's visible windows of a type: APPLET_POPUP (an applet's popup, the launcher's
# among them), POPUP_MENU (a menu, the item's among them)
plasma_windows() {
  local w
  for w in $(find_windows --onlyvisible --pid "$panel_pid" 2>/dev/null); do
    [[ $(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null) == *"_$1"* ]] && echo "$w"
  done
}
plasma_menu_shown() { [ -n "$(plasma_windows POPUP_MENU)" ]; }
plasma_menu_gone() { ! plasma_menu_shown; }
# the launcher's popup: an applet's popup on the left half of the screen (the system tray's own
# opens on the right, under its arrow)
plasma_launcher_shown() {
  local w rect
  for w in $(plasma_windows APPLET_POPUP); do
    rect=$(window_rect "$w") || continue
    set -- $rect
    [ "$1" -lt $((screen_w / 2)) ] && return 0
  done
  return 1
}
plasma_launcher_gone() { ! plasma_launcher_shown; }

# one entry of Plasma's menu of the item, counted from the top, chosen by keyboard as a user would
plasma_menu_entry() {
  xdotool mousemove "$cx" "$cy" click 3
  wait_for 5 plasma_menu_shown || fail "a right click on the icon showed no menu"
  # (it fades in)
  sleep 0.4
  [ -n "${2:-}" ] && import -window root -crop "420x260+$((cx - 300))+$((panel_y - 250))" +repage "$artifacts/$2"
  xdotool key --repeat "$1" --delay 100 Down
  sleep 0.2
  xdotool key Return
}
# a menu window on the screen (GTK's and Qt's popup menus say so)
popup_menu_shown() {
  local w
  for w in $(find_windows --onlyvisible --name "" 2>/dev/null); do
    [[ $(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null) == *_POPUP_MENU* ]] && return 0
  done
  return 1
}
no_agent_window() { [ -z "$(agent_windows)" ]; }
# a click as a hand makes it: the button held a moment
user_click() {
  xdotool mousemove "$1" "$2" sleep 0.05 mousedown "$3" sleep 0.1 mouseup "$3"
}
# the popover opened by a left click on the icon; prints its window
open_popover() {
  xdotool mousemove "$cx" "$cy" click 1
  wait_for 5 agent_window_shown || return 1
  agent_windows | head -n 1 | cut -d' ' -f1
}
pinned_shown() {
  local windows
  windows=$(agent_windows)
  grep -q ' Zel Vora$' <<<"$windows" &&
    grep -q UTILITY <<<"$(xprop -id "$(head -n 1 <<<"$windows" | cut -d' ' -f1)" _NET_WM_WINDOW_TYPE)"
}

plasma_menu_checks() {
  step "Plasma's menu of the item: \"Abrir panel\""
  plasma_menu_entry 1 "host-$host-menu-unpinned.png"
  if wait_for 5 agent_window_shown; then
    sleep 0.5
    plasma_popover_check '"Abrir panel"'
    import -window root "$artifacts/host-$host-menu-open-panel.png"
  else
    fail '"Abrir panel" from the menu opened no popover'
  fi
  xdotool mousemove 300 300 click 1
  wait_for 5 no_agent_window || fail "a click elsewhere did not close the popover"

  step "Plasma's menu: \"Fijar en escritorio\", then \"Desfijar widget\""
  plasma_menu_entry 3
  if wait_for 5 pinned_shown; then
    sleep 0.5
    echo "pinned panel shown: $(window_rect "$(agent_windows | head -n 1 | cut -d' ' -f1)")"
    import -window root "$artifacts/host-$host-pinned.png"
  else
    fail '"Fijar en escritorio" showed no pinned panel'
  fi
  [[ $(menu_labels) == *"Desfijar widget"* ]] || fail "the menu does not offer \"Desfijar widget\" while pinned: $(menu_labels)"
  plasma_menu_entry 3 "host-$host-menu-pinned.png"
  wait_for 5 no_agent_window && echo "unpinned" || fail '"Desfijar widget" left the pinned panel'
  [[ $(menu_labels) == *"Fijar en escritorio"* ]] || fail "the menu does not offer \"Fijar en escritorio\" again: $(menu_labels)"

  step "Plasma's menu: \"Abrir Zel Vora\""
  plasma_menu_entry 2
  if wait_for 10 test -s "$ZV_DASHBOARD_NOTE"; then
    local pid session out
    pid=$(sed -n 's/^pid //p' "$ZV_DASHBOARD_NOTE") session=$(sed -n 's/^session //p' "$ZV_DASHBOARD_NOTE")
    out=$(sed -n 's/^stdout //p' "$ZV_DASHBOARD_NOTE")
    echo "dashboard app started: pid $pid, session $session (the agent's: $agent_session), output to $(basename "$out")"
    [ -n "$session" ] && [ "$session" != "$agent_session" ] || fail "the dashboard app runs in the agent's session"
    [[ $out == */zel-vora-app.log ]] || fail "the dashboard app's output goes to $out, not to its log"
  else
    fail '"Abrir Zel Vora" started no dashboard app'
  fi
}

# kwin's BadWindow reports since line $1 of its log that name a window of the agent's (the
# X server gives each client a range of 2^21 ids, and the popover's tells the agent's)
kwin_badwindow_lines() { wc -l <"$work/kwin.log"; }
# (those of the client that made window $2, else of anyone but that client's when $3 is "not")
badwindows_of() {
  local id line
  tail -n +"$(($1 + 1))" "$work/kwin.log" | grep 'BadWindow' | while read -r line; do
    id=$(grep -o 'resource id: [0-9]*' <<<"$line" | grep -o '[0-9]*$')
    if [ "${3:-}" = not ]; then
      [ -z "$id" ] || [ $((id >> 21)) != $(($2 >> 21)) ] && echo "$line"
    else
      [ -n "$id" ] && [ $((id >> 21)) = $(($2 >> 21)) ] && echo "$line"
    fi
  done
}
agent_badwindows() { badwindows_of "$1" "$popover_window"; }

# With the popover open, the click that closes it also reaches what was clicked, each time: the
# launcher opens, the item's menu shows, another application's window gets the click. The
# popover is the same window at every opening.
# With the popover open $rounds times, a click at X Y with BUTTON must close it and show what was
# clicked (SHOWN holds); Escape then closes that (GONE). Counts the good rounds in ok; the first
# round's screen (cropped to CROP if given) is saved as host-$host-SHOT.png.
# Usage: plasma_click_rounds WHAT X Y BUTTON SHOWN GONE SHOT [CROP]
plasma_click_rounds() {
  local what=$1 x=$2 y=$3 button=$4 shown=$5 gone=$6 shot=$7 crop=${8:-} n w
  ok=0
  for n in $(seq "$rounds"); do
    w=$(open_popover) || {
      fail "round $n: the icon's click opened no popover"
      continue
    }
    [ "$w" = "$popover_window" ] || fail "round $n: the popover is a new window ($w, first $popover_window)"
    user_click "$x" "$y" "$button"
    if wait_for 5 no_agent_window && wait_for 5 "$shown"; then
      ok=$((ok + 1))
    else
      fail "round $n: popover $(no_agent_window && echo closed || echo open), $what $("$shown" && echo shown || echo "not shown")"
    fi
    if [ "$n" = 1 ]; then
      sleep 0.4
      if [ -n "$crop" ]; then
        import -window root -crop "$crop" +repage "$artifacts/host-$host-$shot.png"
      else
        import -window root "$artifacts/host-$host-$shot.png"
      fi
    fi
    xdotool key Escape
    wait_for 5 "$gone" || fail "round $n: Escape did not close the $what"
  done
}

plasma_closing_clicks() {
  local rounds=5 n ok w kx ky from presses xr xev_window=0
  from=$(kwin_badwindow_lines)
  kx=$((panel_x + panel_h / 2)) ky=$((panel_y + panel_h / 2))
  step "the popover open, a click on the launcher ($rounds times)"
  plasma_click_rounds launcher "$kx" "$ky" 1 plasma_launcher_shown plasma_launcher_gone launcher-after-popover
  echo "the launcher opened by the click that closed the popover: $ok of $rounds"
  step "the popover open, a right click on the icon ($rounds times)"
  plasma_click_rounds menu "$cx" "$cy" 3 plasma_menu_shown plasma_menu_gone menu-after-popover \
    "420x300+$((cx - 300))+$((panel_y - 256))"
  echo "the item's menu shown by the right click that closed the popover: $ok of $rounds"

  step "the popover open, a click into another application's window ($rounds times)"
  xev_target "$work/xev-rounds.log"
  w=$(find_windows --onlyvisible --name '^Event Tester$' 2>/dev/null | head -n 1)
  xev_window=${w:-0}
  if [ -z "$w" ] || ! xr=$(window_rect "$w"); then
    fail "no xev window to click into"
  else
    set -- $xr
    local tx=$(($1 + $3 / 2)) ty=$(($2 + $4 / 2))
    ok=0
    for n in $(seq "$rounds"); do
      w=$(open_popover) || {
        fail "round $n: the icon's click opened no popover"
        continue
      }
      presses=$(grep -c ButtonPress "$work/xev-rounds.log")
      user_click "$tx" "$ty" 1
      # shellcheck disable=SC2016
      if wait_for 5 no_agent_window && wait_for 5 bash -c '[ "$(grep -c ButtonPress "$1")" -gt "$2" ]' _ "$work/xev-rounds.log" "$presses"; then
        ok=$((ok + 1))
      else
        fail "round $n: popover $(no_agent_window && echo closed || echo open), xev's presses $(grep -c ButtonPress "$work/xev-rounds.log") (before $presses)"
      fi
    done
    echo "xev got the click that closed the popover: $ok of $rounds"
    for w in $(find_windows --name '^Event Tester$' 2>/dev/null); do xdotool windowkill "$w" 2>/dev/null; done
  fi
  # the click on the icon that closes the popover, which Plasma also reports as an activation,
  # does not open it again; for a left-handed pointer too (its primary button the physical third)
  local mapping button activations
  for mapping in default "3 2 1"; do
    step "the popover open, a click on the icon (pointer mapping $mapping, 3 times)"
    xmodmap -e "pointer = $mapping" || fail "xmodmap could not set the pointer mapping $mapping"
    button=1
    [ "$mapping" = default ] || button=3
    ok=0
    for n in 1 2 3; do
      xdotool mousemove "$cx" "$cy" click "$button"
      wait_for 5 agent_window_shown || {
        fail "round $n: the icon's click opened no popover"
        continue
      }
      activations=$(grep -c 'member=Activate$' "$work/monitor.log")
      user_click "$cx" "$cy" "$button"
      # once Plasma has reported the click and the agent has had a moment for it
      # shellcheck disable=SC2016
      wait_for 5 bash -c '[ "$(grep -c "member=Activate$" "$1")" -gt "$2" ]' _ "$work/monitor.log" "$activations" ||
        fail "round $n: Plasma reported no activation for the click"
      sleep 0.3
      if no_agent_window; then
        ok=$((ok + 1))
      else
        fail "round $n: the closing click on the icon opened the popover again"
        xdotool mousemove 300 300 click "$button"
        wait_for 5 no_agent_window
      fi
      # past the moment in which a click on the icon counts as the closing one
      sleep 0.4
    done
    echo "the popover stayed closed after the click on the icon that closed it (pointer mapping $mapping): $ok of 3"
  done
  xmodmap -e "pointer = default"
  local bad
  bad=$(agent_badwindows "$from")
  echo "kwin's BadWindow reports on the agent's windows over the $((3 * rounds + 6)) openings and closings: $(grep -c . <<<"$bad")"
  [ -z "$bad" ] || fail "kwin reported BadWindow on the agent's windows: $bad"
  # (xev's window, gone with xev, is one kwin reports on)
  echo "kwin's BadWindow reports on other windows meanwhile, xev's left out: $(badwindows_of "$from" "$xev_window" not | grep -c .)"
}

# Pinned and unpinned from Plasma's menu of the item, again and again: one panel window for it
# all, and kwin reports no BadWindow on the agent's windows.
plasma_pin_rounds() {
  local rounds=4 n from ids="" w bad
  step "pinned and unpinned $rounds times"
  from=$(kwin_badwindow_lines)
  for n in $(seq "$rounds"); do
    plasma_menu_entry 3
    if wait_for 5 pinned_shown; then
      ids+=" $(agent_windows | head -n 1 | cut -d' ' -f1)"
    else
      fail "round $n: \"Fijar en escritorio\" showed no pinned panel"
    fi
    plasma_menu_entry 3
    wait_for 5 no_agent_window || fail "round $n: \"Desfijar widget\" left the pinned panel"
  done
  echo "the pinned panel's windows:$(tr ' ' '\n' <<<"$ids" | sort -u | paste -sd ' ')"
  [ "$(tr ' ' '\n' <<<"$ids" | grep -c .)" = "$rounds" ] && [ "$(tr ' ' '\n' <<<"$ids" | sort -u | grep -c .)" = 1 ] ||
    fail "the pinned panel is not one window each time:$ids"
  # kwin's reports come as it handles the last unmapping
  sleep 1
  bad=$(agent_badwindows "$from")
  echo "kwin's BadWindow reports on the agent's windows over $rounds pinnings and unpinnings: $(grep -c . <<<"$bad")"
  [ -z "$bad" ] || fail "kwin reported BadWindow on the agent's windows: $bad"
  echo "kwin's BadWindow reports on anyone's windows meanwhile: $(tail -n +"$((from + 1))" "$work/kwin.log" | grep -c BadWindow)"
}

# The figure in its slot on the panel's real pixels, in three moments of its animation, each
# taken with the agent held still once Plasma has drawn its last frame (a picture taken while
# Plasma draws can hold parts of two frames): "legible SHARE (...) panel R,G,B luma L ink I
# strongest C darker|lighter" (figure-contrast.py)
figure_on_panel() {
  local k shots=()
  for k in 1 2 3; do
    sleep 0.3
    kill -STOP "$agent_pid"
    sleep 0.5
    import -window root -depth 8 "$work/figure-$k.ppm" 2>/dev/null && shots+=("$work/figure-$k.ppm")
    kill -CONT "$agent_pid"
  done
  python3 "$here/figure-contrast.py" "$slot_x" "$slot_y" "$slot" "${shots[@]}"
}
# (the slot four times as large, for a person to look at)
slot_zoom() {
  convert "$work/figure-1.ppm" -crop "$((slot + 12))x$((slot + 12))+$((slot_x - 6))+$((slot_y - 6))" +repage \
    -filter point -resize 400% "$1"
}
# a new agent with these settings, its icon found where it animates
start_agent_with() {
  mkdir -p "$XDG_CONFIG_HOME/ZelVora"
  printf '[General]\nZelVoraWidgetTheme=%s\nZelVoraWidgetColored=%s\n' "$1" "$2" >"$XDG_CONFIG_HOME/ZelVora/ZelVoraMenu.conf"
  # the pointer away from the icon, which Plasma draws paler while hovered
  xdotool mousemove 300 300
  spawn env QT_QPA_PLATFORM=xcb "$agent" >>"$work/agent.log" 2>&1
  agent_pid=$last
  wait_for 15 item_registered && wait_for 15 icon_drawn || return 1
  cx=$(((x0 + x1) / 2)) cy=$(((y0 + y1) / 2))
  # the same slot as the first agent's, unless the icon now animates elsewhere
  local sx=$((slot_x + slot / 2)) sy=$((slot_y + slot / 2))
  if [ $((cx - sx)) -gt 4 ] || [ $((sx - cx)) -gt 4 ] || [ $((cy - sy)) -gt 4 ] || [ $((sy - cy)) -gt 4 ]; then
    echo "the icon's slot moved to around $cx,$cy"
    slot_x=$((cx - slot / 2)) slot_y=$((cy - slot / 2))
  fi
}
stop_agent() {
  kill -TERM -- "-$agent_pid" 2>/dev/null
  wait_for 10 agent_gone || fail "the agent did not end on TERM"
  wait "$agent_pid" 2>/dev/null
  wait_for 10 item_unregistered || fail "the ended agent's item stays registered"
}
item_unregistered() { ! item_registered; }

# On Plasma's light panel every coloured figure stands out 3:1 from the panel's real pixels.
plasma_coloured_figures() {
  local theme result share zooms=()
  step "the coloured figures on Plasma's light panel"
  for theme in triforce rupee pokeball k8s cat rocket atom; do
    if ! start_agent_with "$theme" true; then
      fail "$theme: no icon drawn"
      stop_agent
      continue
    fi
    result=$(figure_on_panel)
    echo "$theme: $result"
    share=$(cut -d' ' -f2 <<<"$result")
    [ "$(echo "$share >= 0.9" | bc)" = 1 ] || fail "$theme: only $share of the figure's outline stands out 3:1 from the panel"
    slot_zoom "$work/zoom-$theme.png"
    zooms+=("$work/zoom-$theme.png")
    stop_agent
  done
  [ "${#zooms[@]}" -gt 0 ] && convert "${zooms[@]}" +append "$artifacts/host-$host-coloured-figures.png"
}

# The monochrome figure follows the panel as the user changes Plasma's look: dark on a light
# panel, light on a dark one, whether the colour scheme or the desktop theme makes it so.
plasma_monochrome_follows() {
  step "the monochrome figure as Plasma's look changes"
  command -v plasma-apply-colorscheme >/dev/null && command -v plasma-apply-desktoptheme >/dev/null || {
    fail "plasma-apply-colorscheme or plasma-apply-desktoptheme is missing"
    return
  }
  start_agent_with triforce false || {
    fail "no monochrome icon drawn"
    return
  }
  local look panel result
  # the look, the commands that give it, the panel it makes
  while IFS='|' read -r look commands panel; do
    [ -n "$commands" ] && eval "$commands" >/dev/null
    # the panel and the figure once both have changed (Plasma repaints, the agent rereads)
    if wait_for 15 figure_follows "$panel"; then
      echo "$look: $(figure_on_panel) (a $panel panel)"
    else
      fail "$look: the figure does not stand out from the $panel panel: $(figure_on_panel)"
    fi
    slot_zoom "$work/mono-$(tr -c 'a-z\n' - <<<"$look").png"
    monos+=("$work/mono-$(tr -c 'a-z\n' - <<<"$look").png")
  done <<'LOOKS'
breeze|: |light
breeze dark colours|plasma-apply-colorscheme BreezeDark|dark
breeze light theme over dark colours|plasma-apply-desktoptheme breeze-light|light
breeze twilight|plasma-apply-colorscheme BreezeLight; plasma-apply-desktoptheme breeze-dark|dark
breeze again|plasma-apply-desktoptheme default|light
LOOKS
  convert "${monos[@]}" +append "$artifacts/host-$host-monochrome-figures.png"
  stop_agent
}
monos=()
# the panel as light or dark as asked, the figure darker than a light panel and lighter than a
# dark one, its strongest part 3:1 from it
figure_follows() {
  local result luma strongest side
  result=$(figure_on_panel)
  read -r luma strongest side < <(sed -E 's/.* luma ([0-9]+) .* strongest ([0-9.]+) ([a-z]+)$/\1 \2 \3/' <<<"$result")
  [ -n "$side" ] && [ "$(echo "$strongest >= 3" | bc)" = 1 ] || return 1
  if [ "$1" = light ]; then
    [ "$luma" -ge 128 ] && [ "$side" = darker ]
  else
    [ "$luma" -lt 128 ] && [ "$side" = lighter ]
  fi
}

# The icon drawn in the panel (again, after a restart): in Plasma's panel, where nothing else moves,
# the only part of the strip that changes between two shots a moment apart, and no larger than an
# icon; elsewhere what changed since the picture without the item. Sets x0 y0 x1 y1.
icon_drawn() {
  local bx0 by0 bx1 by1 from=$work/before.ppm
  if [ "$host" = plasma ]; then
    import -window root -crop "${screen_w}x$screen_h+0+0" -depth 8 "$work/earlier.ppm" 2>/dev/null || return 1
    sleep 0.3
    from=$work/earlier.ppm
  fi
  import -window root -depth 8 "$work/now.ppm" 2>/dev/null || return 1
  read -r bx0 by0 bx1 by1 _ < <(python3 "$here/icon-box.py" "$from" "$work/now.ppm" "$strip_top" "$strip_bottom")
  [ -n "$bx0" ] && [ "$bx0" != none ] && [ $((bx1 - bx0)) -lt 40 ] && [ $((by1 - by0)) -lt 40 ] || return 1
  x0=$bx0 y0=$by0 x1=$bx1 y1=$by1
}

# the verdict, with the logs when something failed
finish() {
  if [ "$failed" != 0 ]; then
    echo "--- $host log"
    cat "$work/panel.log"
    for f in kwin kded activities xembedsniproxy; do
      [ -s "$work/$f.log" ] && { echo "--- $f log"; cat "$work/$f.log"; }
    done
    echo "--- agent log"
    cat "$work/agent.log" 2>/dev/null
    exit 1
  fi
  echo "PASS: $host"
  exit 0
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
  plasma)
    spawn plasmashell --no-respawn
    ;;
  mate-panel)
    spawn mate-panel --replace
    ;;
  esac
  panel_pid=$last
}
# the host's log as it stands (the panel's, and in Plasma those of kwin and kded5 too, each line
# after its program's name), with what varies between runs (numbers, addresses) taken out
log_lines() {
  local f
  for f in "$work"/*.log; do
    case $(basename "$f") in
    panel.log) cat "$f" ;;
    kwin.log) kwin_lines "$f" | sed "s/^/kwin: /" ;;
    kded.log | activities.log | xembedsniproxy.log) sed "s/^/$(basename "$f" .log): /" "$f" ;;
    esac
  done | sed -E 's/0x[0-9a-fA-F]+/ADDR/g; s/[0-9]+/N/g' | sort -u
}
# kwin reports each request it made on a resource that was gone by then: a window that had closed
# (BadWindow on QueryTree or ChangeProperty: kwin makes those for any window that closes or whose
# program ends, an xmessage's, kded5's, plasmashell's own) or a pixmap of a window's shadow
# (BadDrawable on GetGeometry or GetImage, five in a row: the launcher's popup names one pixmap of
# plasmashell's for the five tiles of its shadow on the panel's side, a new one each time it
# opens, and kwin may read the old one after plasmashell freed it). About another program's
# resources those are kwin's and that program's, and are left out; about the agent's (the X
# server gives each client a range of 2^21 ids) they stay in.
kwin_gone='XCB error: [0-9]+ \((BadWindow\), .*\((QueryTree|ChangeProperty)|BadDrawable\), .*\((GetGeometry|GetImage))\)'
kwin_lines() {
  local line client
  client=$(agent_client)
  while IFS= read -r line; do
    if [[ $line =~ $kwin_gone ]] && [[ $line =~ resource\ id:\ ([0-9]+) ]]; then
      [ -n "$client" ] && [ $((BASH_REMATCH[1] >> 21)) = "$client" ] || continue
    fi
    printf '%s\n' "$line"
  done <"$1"
}
# the agent's X client, from its windows' ids (none before it has a window)
agent_client() {
  local w=${popover_window:-}
  [ -n "$w" ] || [ -z "${agent_pid:-}" ] || w=$(find_windows --pid "$agent_pid" 2>/dev/null | head -n 1)
  [ -z "$w" ] || echo $((w >> 21))
}

step "starting $host"
mkdir -p "$XDG_CONFIG_HOME"
case $host in
xfce4-panel)
  mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
  cp "$here/xfce4-panel.xml" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/"
  # on the monitor asked for: its output, the top (6) or bottom (8) edge
  [ -z "$monitor" ] || sed -i "s|value=\"p=6;x=0;y=0\"/>|value=\"p=$position;x=0;y=0\"/><property name=\"output-name\" type=\"string\" value=\"$output\"/>|" \
    "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
  spawn xfwm4 --compositor=off --sm-client-disable
  ;;
lxqt-panel)
  # the panel at the top, with only the status notifier plugin
  mkdir -p "$XDG_CONFIG_HOME/lxqt"
  cp "$here/lxqt-panel.conf" "$XDG_CONFIG_HOME/lxqt/panel.conf"
  spawn openbox
  ;;
mate-panel)
  # the panel's applets are started by the bus: they need the display
  dbus-update-activation-environment DISPLAY HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
    XDG_STATE_HOME XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
  spawn openbox
  ;;
plasma)
  # as a Plasma session starts it: services the bus starts on demand (kglobalaccel) need the
  # display too
  dbus-update-activation-environment DISPLAY HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
    XDG_STATE_HOME XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP XDG_SESSION_TYPE KDE_FULL_SESSION \
    KDE_SESSION_VERSION LIBGL_ALWAYS_SOFTWARE
  ;;
esac
exec 3>>"$work/panel.log"
kded_pid=
start_kded() {
  spawn kded5
  kded_pid=$last
}
if [ "$host" = plasma ]; then
  spawn "$activity_manager" 2>>"$work/activities.log"
  spawn kwin_x11 2>>"$work/kwin.log"
  start_kded 2>>"$work/kded.log"
  # a Plasma session's proxy that shows XEmbed tray icons as status notifier items
  command -v xembedsniproxy >/dev/null && spawn xembedsniproxy 2>>"$work/xembedsniproxy.log"
fi
sleep 0.5
start_panel 2>&3
wait_for 30 bus_has org.kde.StatusNotifierWatcher || {
  cat "$work/panel.log"
  skip "$host did not start a StatusNotifierWatcher"
}
# (in Plasma kded5 owns the watcher: plasmashell itself must come up too)
[ "$host" != plasma ] || wait_for 60 bus_has org.kde.plasmashell || {
  cat "$work/panel.log"
  skip "plasmashell did not start"
}
# the panel drawn: its strip not one plain colour in two shots apart (a busy machine maps the panel
# late, and a "before" picture of an empty strip would make the whole strip the icon; a clock or a
# task bar may change it at any time, so the shots need not be alike)
panel_shot() { import -window root -depth 8 "$1" 2>/dev/null && python3 "$here/icon-box.py" --drawn "$1" "$strip_top" "$strip_bottom"; }
panel_settled() { panel_shot "$work/strip-a.ppm" && sleep 0.4 && panel_shot "$work/strip-b.ppm"; }
sleep 1
settle_until=$(($(date +%s) + 10))
until panel_settled; do
  if [ "$(date +%s)" -ge "$settle_until" ]; then
    echo "the panel was not drawn in 10 s; going on"
    break
  fi
done
if [ "$host" = plasma ]; then
  # the panel's clock would change the pictures the icon is found by; the rest of Plasma's
  # default panel stays
  plasma_script 'panels().forEach(function (p) { p.widgets("org.kde.plasma.digitalclock").forEach(function (w) { w.remove(); }); });'
  # Plasma made its default layout on this first start; started again it loads the saved one,
  # as at every later login (and the lines a start prints are all in the log before the agent)
  kill -TERM -- "-$panel_pid" 2>/dev/null
  wait_for 10 panel_gone || fail "$host did not go away"
  wait "$panel_pid" 2>/dev/null
  start_panel 2>&3
  # with the clock gone nothing in the panel moves once it is loaded: the same strip twice
  strip() { import -window root -crop "${screen_w}x$((strip_bottom - strip_top))+0+$strip_top" -depth 8 ppm:- | md5sum; }
  # (the desktop's wallpaper comes first: the panel's window is awaited too)
  settle_until=$(($(date +%s) + 90)) previous="" same=0
  while sleep 1; do
    now=$(strip)
    if [ "$now" = "$previous" ] && plasma_panel_rect >/dev/null; then
      same=$((same + 1))
    else
      same=0
    fi
    # the same for two seconds
    [ "$same" -ge 2 ] && break
    previous=$now
    if [ "$(date +%s)" -ge "$settle_until" ]; then
      fail "Plasma's panel was not drawn and still in 90 s"
      finish
    fi
  done
  wait_for 10 plasma_panel_rect >/dev/null || {
    fail "plasmashell shows no panel"
    finish
  }
  read -r panel_x panel_y panel_w panel_h < <(plasma_panel_rect)
  echo "Plasma's panel: ${panel_w}x${panel_h} at ${panel_x},${panel_y}; ready $(($(date +%s) - test_started)) s after the start"
fi
dbus-monitor --session "interface='com.canonical.dbusmenu'" "interface='org.kde.StatusNotifierItem'" \
  >"$work/monitor.log" 2>&1 &
groups+=($!)
import -window root -depth 8 "$work/before.ppm"
log_lines >"$work/baseline.txt"
cp "$work/baseline.txt" "$work/checkpoint.txt"
# the host's log lines that are new since the last checkpoint, after the step that came before
# (which step a line followed tells what caused it)
log_checkpoint() {
  log_lines >"$work/now.txt"
  comm -13 "$work/checkpoint.txt" "$work/now.txt" | sed "s/^/  new in the host's log after $1: /"
  mv "$work/now.txt" "$work/checkpoint.txt"
}

step "starting the agent ($style style)"
if [ "$style" = monochrome ]; then
  mkdir -p "$XDG_CONFIG_HOME/ZelVora"
  printf '[General]\nZelVoraWidgetColored=false\n' >"$XDG_CONFIG_HOME/ZelVora/ZelVoraMenu.conf"
fi
if [ "$host" = plasma ]; then
  # "Abrir Zel Vora" starts the dashboard app beside the agent; here a stand-in notes how it was
  # started (the real one would serve on the dashboard's fixed port)
  mkdir -p "$work/bin"
  cp "$agent" "$work/bin/ZelVoraMenu"
  agent=$work/bin/ZelVoraMenu
  export ZV_DASHBOARD_NOTE=$work/dashboard.note
  cat >"$work/bin/ZelVora" <<'DASHBOARD'
#!/bin/sh
out=$(readlink /proc/$$/fd/1)
# the session is the sixth field of stat (the name in the second has no blanks here)
session=$(cut -d' ' -f6 /proc/$$/stat)
printf 'pid %s\nsession %s\nstdout %s\n' $$ "$session" "$out" >"$ZV_DASHBOARD_NOTE"
DASHBOARD
  chmod +x "$work/bin/ZelVora"
  dbus-monitor --session "type='error'" >"$work/errors.log" 2>&1 &
  groups+=($!)
fi
agent_env=()
if [ "${a11y:-0}" = 1 ]; then
  a11y_start
  agent_env=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)
fi
spawn env QT_QPA_PLATFORM=xcb "${agent_env[@]}" "$agent" >"$work/agent.log" 2>&1
agent_pid=$last
agent_session=$(cut -d' ' -f6 "/proc/$agent_pid/stat" 2>/dev/null)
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
agent_bus_name=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
  "string:$item_service" 2>/dev/null | grep -o '":[^"]*"' | tr -d '"')
tooltip=$(dbus-send --session --print-reply --dest="$item_service" /StatusNotifierItem \
  org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:ToolTip 2>/dev/null |
  grep -o 'string "[^"]*"' | sed 's/^string "//; s/"$//' | paste -sd '|')
echo "tool tip: $tooltip"
if [ "$host" = mate-panel ]; then
  # no Ayatana label at all for MATE: it would show the label instead of the icon
  if dbus-send --session --print-reply --dest="$item_service" /StatusNotifierItem \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:XAyatanaLabel >/dev/null 2>&1; then
    fail "the item offers MATE a label"
  else
    echo "no label offered to MATE; the figures are in the tool tip"
  fi
fi
case "$host" in
lxqt-panel) [[ $tooltip == *"Zel Vora · "*%*G* ]] || fail "lxqt-panel shows only the tool tip's title, and it has no figures" ;;
*) [[ $tooltip == *"Zel Vora"*%*G* ]] || fail "the tool tip lacks the name or the figures" ;;
esac

# the icon: where the panel's picture changed once the item arrived
import -window root -depth 8 "$work/with-icon.ppm"
read -r x0 y0 x1 y1 panel_luma icon_luma < <(python3 "$here/icon-box.py" "$work/before.ppm" "$work/with-icon.ppm" "$strip_top" "$strip_bottom")
if [ "${x0:-none}" = none ]; then
  fail "no icon appeared in the panel"
  cx=1270 cy=$(((strip_top + strip_bottom) / 2))
else
  cx=$(((x0 + x1) / 2)) cy=$(((y0 + y1) / 2))
  echo "icon drawn at ${x0},${y0}-${x1},${y1} ($((x1 - x0 + 1)) x $((y1 - y0 + 1)) px), luma ${icon_luma} on ${panel_luma}"
  if [ "$style" = monochrome ]; then
    contrast=$((icon_luma > panel_luma ? icon_luma - panel_luma : panel_luma - icon_luma))
    [ "$contrast" -ge 90 ] || fail "the monochrome figure hardly stands out from the panel (luma ${icon_luma} on ${panel_luma})"
  fi
  # the panel strip, and the icon's corner four times as large
  import -window root -crop "${screen_w}x$((strip_bottom - strip_top))+0+$strip_top" +repage "$artifacts/host-$shot_name.png"
  zx=$((cx - 24 < 0 ? 0 : cx - 24))
  import -window root -crop "48x48+$zx+$strip_top" +repage -filter point -resize 400% "$artifacts/host-$shot_name-icon-zoom.png"
fi
if [ "$host" = plasma ]; then
  log_checkpoint "the agent's start"
  # Plasma: the icon is the part of the panel that animates (the rest of it stands still); what
  # changed near it against the picture before the item tells whether a label came with it
  if wait_for 20 icon_drawn; then
    cx=$(((x0 + x1) / 2)) cy=$(((y0 + y1) / 2))
    echo "the icon animates at ${x0},${y0}-${x1},${y1}"
    nx=$((cx - 80 < 0 ? 0 : cx - 80))
    for f in before with-icon; do
      convert "$work/$f.ppm" -crop "160x$((strip_bottom - strip_top))+$nx+$strip_top" +repage "$work/$f-near.ppm"
    done
    read -r lx0 _ lx1 _ < <(python3 "$here/icon-box.py" "$work/before-near.ppm" "$work/with-icon-near.ppm" 0 "$((strip_bottom - strip_top))")
    [ "${lx0:-none}" != none ] && label_width=$((lx1 - lx0 + 1)) || label_width=0
  else
    fail "no animated icon in Plasma's panel"
    convert "$work/now.ppm" "$artifacts/host-$host-no-icon.png"
    finish
  fi
  plasma_icon_checks
  step "hovering the icon"
  plasma_tooltip_check
  log_checkpoint "the hover"
fi

# another application's window, there before the popover opens (a window mapped while it is open
# takes the focus, which closes the popover before the click)
xev_target "$work/xev.log"
step "left click on the icon"
xdotool mousemove "$cx" "$cy" click 1
if wait_for 5 agent_window_shown; then
  sleep 0.5
  import -window root "$artifacts/host-$shot_name-popover.png"
  echo "popover shown"
  popover_window=$(agent_windows | head -n 1 | cut -d' ' -f1)
  [ "$host" = plasma ] && plasma_popover_check "left click"
  [ "$host" = mate-panel ] && mate_popover_check "left click"
  [ -n "${xfce_scale:-}" ] && mate_popover_check "left click"
  [ -n "$monitor" ] && monitor_popover_check
  if [ "${a11y:-0}" = 1 ]; then
    step "the popover's accessibility tree"
    a11y_check_tree popover
  fi
else
  fail "a left click on the icon did not open the popover"
fi
# a click elsewhere, into another application, closes it, and that application gets the click
agent_window_shown || fail "the popover closed before the click elsewhere"
xdotool mousemove 300 600 click 1
sleep 0.5
xev_check "$work/xev.log"
[ -z "$monitor" ] || finish
if [ "$host" = plasma ]; then
  # Plasma hands over an activation token before it activates the item
  calls=$(grep -o 'member=\(ProvideXdgActivationToken\|Activate\)$' "$work/monitor.log" | cut -d= -f2 | paste -sd ' ')
  echo "Plasma's calls on the click: $calls"
  [[ $calls == *"ProvideXdgActivationToken Activate"* ]] || fail "Plasma did not call ProvideXdgActivationToken, then Activate"
  activate_at=$(grep -A2 'member=Activate$' "$work/monitor.log" | grep -o 'int32 -\?[0-9]*' | cut -d' ' -f2 | head -n 2 | paste -sd ,)
  echo "Activate at ${activate_at}"
  log_checkpoint "the click"
  plasma_menu_checks
  log_checkpoint "the menu entries"
  plasma_closing_clicks
  log_checkpoint "the closing clicks"
  plasma_pin_rounds
  log_checkpoint "the pinnings"
fi

if [ -n "${xfce_scale:-}" ]; then
  # (the point the panel gave, in its own coordinates)
  echo "Activate at $(grep -A2 'member=Activate$' "$work/monitor.log" | grep -o 'int32 -\?[0-9]*' | cut -d' ' -f2 | head -n 2 | paste -sd ,)"
  step "\"Abrir panel\" from $host's menu of the item"
  xev_target "$work/xev-menu.log"
  xdotool mousemove "$cx" "$cy" click 3
  # (GTK's menu window: a popup menu mapped by the tray plugin's process)
  wait_for 5 popup_menu_shown || fail "a right click on the icon showed no menu"
  sleep 0.3
  # the first entry of the menu is "Abrir panel"
  xdotool key Down
  sleep 0.2
  xdotool key Return
  if wait_for 5 agent_window_shown; then
    sleep 0.5
    import -window root "$artifacts/host-$host-menu-popover.png"
    mate_popover_check '"Abrir panel"'
    xdotool mousemove 300 600 click 1
    wait_for 5 eval '! agent_window_shown' || fail "a click elsewhere did not close the popover opened by \"Abrir panel\""
    xev_check "$work/xev-menu.log"
  else
    fail "\"Abrir panel\" from $host's menu opened no popover"
  fi
fi

if [ "${a11y:-0}" = 1 ]; then
  step "the pinned panel's accessibility tree and keyboard"
  a11y_pinned_panel
  step "the panel by the keyboard alone (ZelVoraMenu --open-panel)"
  a11y_keyboard_popover
  step "the panel by the item's menu entry \"Abrir panel\""
  a11y_menu_popover
  step "the popover opened by a click, a click into it, Escape"
  a11y_click_then_escape
fi

step "restarting $host"
kill -TERM -- "-$panel_pid" 2>/dev/null
if [ "$host" = plasma ]; then
  # kded5 keeps the watcher and the item's registration; the new plasmashell asks it
  wait_for 10 panel_gone || fail "$host did not go away"
  wait "$panel_pid" 2>/dev/null
  restarted=$(date +%s.%N)
  start_panel 2>&3
  if wait_for 45 icon_drawn; then
    echo "the new plasmashell draws the icon, $(echo "$(date +%s.%N) - $restarted" | bc | cut -c1-4) s after its start"
  else
    fail "the icon did not come back after plasmashell restarted"
    convert "$work/now.ppm" "$artifacts/host-$host-restart-failed.png"
  fi
  wait_for 10 plasma_panel_rect >/dev/null && read -r panel_x panel_y panel_w panel_h < <(plasma_panel_rect)
  sleep 2
  import -window root -crop "${screen_w}x$((strip_bottom - strip_top))+0+$strip_top" +repage "$artifacts/host-$host-restarted.png"
  log_checkpoint "plasmashell's restart"

  step "restarting kded5 (the watcher)"
  kill -TERM -- "-$kded_pid" 2>/dev/null
  wait_for 10 watcher_gone && wait_for 10 ended "$kded_pid" || fail "kded5 did not go away"
  wait "$kded_pid" 2>/dev/null
  # long enough for the agent to fall back to its XEmbed icon, which xembedsniproxy takes
  sleep 2.5
  restarted=$(date +%s.%N)
  start_kded 2>>"$work/kded.log"
  if wait_for 30 item_registered && wait_for 15 icon_drawn; then
    echo "item registered with the new kded5 and drawn again, $(echo "$(date +%s.%N) - $restarted" | bc | cut -c1-4) s after its start"
  else
    fail "the item did not come back after kded5 restarted"
    convert "$work/now.ppm" "$artifacts/host-$host-kded-restart-failed.png"
  fi
  sleep 2
  # one item: the agent's own, not also xembedsniproxy's stand-in for the XEmbed icon it had meanwhile
  items=$(registered_items | grep -c 'string "')
  echo "items registered with the new kded5: $items"
  [ "$items" = 1 ] || fail "the new kded5 lists $items items: $(registered_items | grep -o 'string "[^"]*"' | paste -sd ' ')"
  import -window root -crop "${screen_w}x$((strip_bottom - strip_top))+0+$strip_top" +repage "$artifacts/host-$host-kded-restarted.png"
  log_checkpoint "kded5's restart"
else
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
  import -window root -crop "${screen_w}x$((strip_bottom - strip_top))+0+$strip_top" +repage "$artifacts/host-$host-restarted.png"
fi

left=$((observe_s - ($(date +%s) - started)))
if [ "$left" -gt 0 ]; then
  step "watching $host's log for ${left} s more"
  sleep "$left"
fi
[ "$host" = plasma ] && log_checkpoint "the wait"
# (kwin's reports on resources of other programs than the agent's are left out: kwin_lines)
new_warnings() {
  log_lines | comm -13 "$work/baseline.txt" - | grep -Ei 'warn|critical|error|fail' || true
}
warnings=$(new_warnings)
if [ -n "$warnings" ]; then
  fail "$host logged while the agent ran:"
  echo "$warnings"
fi

if [ "$host" = plasma ]; then
  life_bad=$(agent_badwindows 0)
  echo "kwin's BadWindow reports on the agent's windows over its life, restarts of plasmashell and kded5 included: $(grep -c . <<<"$life_bad")"
  [ -z "$life_bad" ] || echo "$life_bad"
fi

step "\"Salir\" from $host's menu of the item"
if [ "$host" = plasma ]; then
  wait_for 5 icon_drawn && cx=$(((x0 + x1) / 2)) cy=$(((y0 + y1) / 2))
else
  import -window root -depth 8 "$work/now.ppm"
  read -r x0 y0 x1 y1 _ _ < <(python3 "$here/icon-box.py" "$work/before.ppm" "$work/now.ppm" "$strip_top" "$strip_bottom")
  [ "${x0:-none}" != none ] && cx=$(((x0 + x1) / 2)) cy=$(((y0 + y1) / 2))
fi
xdotool mousemove "$cx" "$cy" click 3
sleep 1
import -window root "$artifacts/host-$host-menu.png"
# the last entry of the menu is "Salir"
xdotool key Up
sleep 0.2
quit_asked=$(date +%s%N)
xdotool key Return
if wait_for 10 agent_gone; then
  echo "the agent ended $((($(date +%s%N) - quit_asked) / 1000000)) ms after \"Salir\""
else
  fail "\"Salir\" from $host's menu did not end the agent"
fi
grep -q "member=$menu_call\b" "$work/monitor.log" || fail "$host never called $menu_call"
echo "menu calls seen: $(grep -o 'member=[A-Za-z]*' "$work/monitor.log" | sort | uniq -c | tr '\n' ' ')"
echo "host warnings after the menu: $(new_warnings | wc -l)"
if [ "$host" = plasma ]; then
  # every call Plasma made on the item and its menu was answered without an error
  refused=$(grep -c "^error .*sender=$agent_bus_name " "$work/errors.log")
  echo "errors the item answered Plasma with: $refused"
  [ "$refused" = 0 ] || { fail "the item answered with errors:"; grep -A2 "^error .*sender=$agent_bus_name " "$work/errors.log"; }
  [ -s "$work/agent.log" ] && { echo "--- the agent printed:"; cat "$work/agent.log"; }
  plasma_coloured_figures
  plasma_monochrome_follows
fi
echo "run took $(($(date +%s) - test_started)) s"

finish
