# Shared by the tests of the XApp status icon route (sourced after harness.sh): Cinnamon's status
# applet, and the stand-in panel of xapp-monitor.py. Both have xapp-sn-watcher turn the agent's
# status notifier item into an XApp status icon.
# The sourcing script sets agent_pid, the icon's centre (cx, cy), panel_edge (bottom, the
# default, or top), panel_top and panel_bottom (the panel's first row and the row after its
# last) and screen_w / screen_h.

# the popover: the agent's window as wide as the panel, not the pinned (utility) one
popover_window() {
  local w rect
  for w in $(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null); do
    rect=$(window_rect "$w") || continue
    set -- $rect
    [ "$3" = 356 ] && ! grep -q UTILITY <<<"$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)" && {
      echo "$w"
      return 0
    }
  done
  return 1
}
popover_shown() { popover_window >/dev/null; }
popover_closed() { ! popover_shown; }
pinned_window() {
  local w
  for w in $(find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null); do
    grep -q UTILITY <<<"$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)" && echo "$w" && return 0
  done
  return 1
}
pinned_shown() { pinned_window >/dev/null; }
pinned_closed() { ! pinned_shown; }

# The popover hangs beside the panel: over a bottom panel its lower edge on the work area's end,
# under a top panel its upper edge on the work area's start (within 8 px), across the icon's
# column, on the screen, and what the screen shows there (a compositor may keep a window it does
# not show).
popover_check() { # what
  local w rect gap
  w=$(popover_window) && rect=$(window_rect "$w") || {
    fail "$1: no popover"
    return
  }
  set -- "$1" $rect
  if [ "${panel_edge:-bottom}" = top ]; then
    gap=$(($3 - panel_bottom))
  else
    gap=$((panel_top - $3 - $5))
  fi
  echo "$1: popover ${4}x${5} at ${2},${3}; icon at ${cx},${cy}; the panel in rows ${panel_top}-$((panel_bottom - 1)) (gap ${gap} px)"
  [ "$gap" -ge 0 ] && [ "$gap" -le 8 ] || fail "$1: the popover is not just beside the panel (${gap} px from it)"
  [ "$2" -le "$cx" ] && [ $(($2 + $4)) -ge "$cx" ] || fail "$1: the popover is not beside the icon"
  [ "$2" -ge 0 ] && [ "$3" -ge 0 ] && [ $(($2 + $4)) -le "$screen_w" ] && [ $(($3 + $5)) -le "$screen_h" ] ||
    fail "$1: the popover leaves the screen"
  import -window root -depth 8 "$work/screen.ppm"
  import -window "$w" -depth 8 "$work/popover.ppm"
  local share
  share=$(python3 "$here/window-on-screen.py" "$work/screen.ppm" "$work/popover.ppm" "$2" "$3") ||
    fail "$1: the screen does not show the popover ($share of it)"
}

# A click into another application closes the popover, and that application gets the click.
outside_click_check() { # what
  xev_target "$work/xev.log"
  local w rect x=300 y=600
  w=$(find_windows --onlyvisible --name '^Event Tester$' 2>/dev/null | head -n 1)
  if [ -n "$w" ] && rect=$(window_rect "$w"); then
    set -- "$1" $rect
    # the middle of the window, wherever the window manager put it
    x=$(($2 + $4 / 2)) y=$(($3 + $5 / 2))
  fi
  xdotool mousemove "$x" "$y" click 1
  wait_for 5 popover_closed && echo "$1: a click elsewhere closed the popover" ||
    fail "$1: a click elsewhere did not close the popover"
  xev_check "$work/xev.log"
}

# With the popover open, a click on the icon closes it, and the Activate that follows the press
# does not open it again; a further click opens it.
icon_click_toggles() {
  xdotool mousemove "$cx" "$cy" click 1
  if wait_for 5 popover_closed; then
    sleep 1
    if popover_shown; then
      fail "a click on the icon closed the popover, which then opened again"
    else
      echo "a second click on the icon closed the popover"
    fi
  else
    fail "a second click on the icon left the popover open"
  fi
  xdotool mousemove "$cx" "$cy" click 1
  wait_for 5 popover_shown || fail "a third click on the icon did not open the popover"
}

# The watcher's menu of the item (it draws the item's dbusmenu itself): opened by a right click
# on the icon, one entry chosen by the keyboard, counted from the top (or Up for the last).
watcher_menu_shown() {
  local w rect
  for w in $(find_windows --onlyvisible --pid "$watcher_pid" 2>/dev/null); do
    rect=$(window_rect "$w") || continue
    set -- $rect
    [ "$3" -gt 40 ] && [ "$4" -gt 40 ] && return 0
  done
  return 1
}
menu_entry() { # keys (Down Down ..., or Up) [screenshot]
  local keys=$1 shot=${2:-}
  sleep 0.3
  xdotool mousemove "$cx" "$cy" click 3
  if ! wait_for 5 watcher_menu_shown; then
    fail "a right click on the icon opened no menu"
    return 1
  fi
  sleep 0.3
  [ -n "$shot" ] && import -window root "$artifacts/$shot"
  local key
  for key in $keys; do
    xdotool key "$key"
    sleep 0.1
  done
  xdotool key Return
}

# The menu's entries as the watcher's menu offers them, one after the other: "Abrir panel" opens
# the popover beside the icon, "Fijar en escritorio" shows the pinned panel, "Desfijar widget"
# takes it away, "Salir" ends the agent.
menu_checks() { # screenshot prefix
  local prefix=$1
  step "the menu: \"Abrir panel\""
  menu_entry "Down" "$prefix-menu.png"
  if wait_for 5 popover_shown; then
    sleep 0.5
    popover_check '"Abrir panel"'
    import -window root "$artifacts/$prefix-open-panel.png"
    outside_click_check '"Abrir panel"'
  else
    fail '"Abrir panel" opened no popover'
  fi

  step "the menu: \"Fijar en escritorio\", then \"Desfijar widget\""
  menu_entry "Down Down Down"
  if wait_for 5 pinned_shown; then
    sleep 0.5
    echo "pinned panel shown: $(window_rect "$(pinned_window)")"
    import -window root "$artifacts/$prefix-pinned.png"
  else
    fail '"Fijar en escritorio" showed no pinned panel'
  fi
  menu_entry "Down Down Down" "$prefix-menu-pinned.png"
  wait_for 5 pinned_closed && echo "unpinned" || fail '"Desfijar widget" left the pinned panel'
}
quit_check() {
  step "the menu: \"Salir\""
  menu_entry "Up"
  if wait_for 10 agent_gone; then
    echo "the agent ended"
  else
    fail '"Salir" did not end the agent'
  fi
}
