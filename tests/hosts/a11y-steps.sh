# Shared by the host tests (sourced after harness.sh): the agent as a screen reader and a
# keyboard-only user meet it. The accessibility bus of the test's own session bus is started
# before the agent, which is told to serve it (QT_LINUX_ACCESSIBILITY_ALWAYS_ON, as a running
# screen reader would switch it on); the tree is read with AT-SPI (a11y-tree.py) and saved in
# $artifacts, keys go in with xdotool and the focus ring is photographed.
# Needs: here, work, artifacts, host, agent, agent_pid, item_service, and harness.sh's functions.

a11y_launcher=/usr/libexec/at-spi-bus-launcher
# the distribution's Python, which has its GObject bindings (a python3 first on the PATH may not)
a11y_python=/usr/bin/python3
[ -x "$a11y_python" ] || a11y_python=python3
a11y_available() {
  [ -x "$a11y_launcher" ] && "$a11y_python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null
}
# the accessibility bus, before the agent starts
a11y_start() {
  spawn "$a11y_launcher" --launch-immediately >>"$work/a11y.log" 2>&1
  wait_for 10 bus_has org.a11y.Bus || fail "the accessibility bus did not start"
}

menu_event() { # the item's menu entry, chosen over the bus as the host's menu does
  dbus-send --session --print-reply --dest="$item_service" /MenuBar com.canonical.dbusmenu.Event \
    "int32:$1" string:clicked variant:int32:0 uint32:0 >/dev/null
}
a11y_focus() { "$a11y_python" "$here/a11y-tree.py" focus "$agent_pid"; }
# the window id and "X Y W H" of the agent's one shown window
agent_window() { find_windows --onlyvisible --pid "$agent_pid" 2>/dev/null | head -n 1; }
shot_of_agent() { # file: the window on the screen, with its frame where it has one
  local w info x y width height
  w=$(agent_window)
  [ -n "$w" ] || return 1
  info=$(xwininfo -id "$(frame_of "$w")" 2>/dev/null) || return 1
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info") y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  width=$(sed -n 's/.*Width: *//p' <<<"$info") height=$(sed -n 's/.*Height: *//p' <<<"$info")
  import -window root -crop "${width}x${height}+${x}+${y}" +repage "$1"
}
# the window manager's frame around a client (the client itself when unmanaged)
frame_of() {
  local w=$1 parent root
  root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
  while parent=$(xwininfo -children -id "$w" 2>/dev/null | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p') &&
    [ -n "$parent" ] && [ $((parent)) != $((root)) ]; do
    w=$parent
  done
  echo "$w"
}
x_focus() { xdotool getwindowfocus 2>/dev/null; }

# The tree of the shown popover or pinned panel: named, focusable controls, named figures, the list.
a11y_check_tree() { # popover|pinned
  local out
  out=$("$a11y_python" "$here/a11y-tree.py" check "$agent_pid" "$1" "$artifacts/a11y-$host-$1.txt")
  local status=$?
  echo "$out"
  [ "$status" = 0 ] || fail "the $1's accessibility tree has faults"
}

# What a desktop shortcut bound to the agent runs: a second `ZelVoraMenu --open-panel` in the same
# session, which asks the running agent to open its panel and ends with 0. A second process that
# stayed (a second agent, or one waiting on the first) is stopped after 10 s and fails.
a11y_open_panel_command() {
  local started=${EPOCHREALTIME//[.,]/} status said
  said=$(timeout 10 "$agent" --open-panel 2>&1)
  status=$?
  echo "ZelVoraMenu --open-panel ended with $status after $(((${EPOCHREALTIME//[.,]/} - started) / 1000)) ms"
  [ -z "$said" ] || printf '  it said: %s\n' "$said"
  [ "$status" = 0 ] || { fail "ZelVoraMenu --open-panel ended with $status"; return 1; }
}

# Keyboard only: `ZelVoraMenu --open-panel` opens the popover with the keyboard; Tab goes through
# every control and comes back to the first; Space switches the process list; Escape closes the
# popover and the keyboard is back in the window that had it.
a11y_keyboard_popover() {
  local before focus first names=() n=0 checked
  # the screenshots are this run's only
  rm -f "$artifacts/a11y-$host-keyboard-"*.png
  xmessage -name zv-keyboard -geometry +200+400 "ventana con el teclado" &
  local msg=$!
  groups+=("$msg")
  local w=
  wait_for 10 eval 'w=$(find_windows --onlyvisible --name zv-keyboard 2>/dev/null | head -n 1); [ -n "$w" ]' ||
    { fail "no window to type into"; return; }
  xdotool windowactivate --sync "$w" 2>/dev/null
  sleep 0.3
  before=$(x_focus)
  echo "keyboard focus before: $before"

  a11y_open_panel_command || return
  wait_for 5 agent_window_shown || { fail "ZelVoraMenu --open-panel opened no popover"; return; }
  wait_for 5 eval '[[ $(a11y_focus) != none* ]]' || fail "the popover opened without a focused control"
  sleep 0.3
  [ "$(x_focus)" = "$(agent_window)" ] || fail "the keyboard is not in the popover ($(x_focus), the popover $(agent_window))"
  first=$(a11y_focus)
  echo "focused at opening: $first"
  shot_of_agent "$artifacts/a11y-$host-keyboard-00.png"
  while :; do
    names+=("$(cut -d'|' -f1,2 <<<"$(a11y_focus)")")
    n=$((n + 1))
    xdotool key Tab
    sleep 0.15
    focus=$(a11y_focus)
    printf -v shot '%s/a11y-%s-keyboard-%02d.png' "$artifacts" "$host" "$n"
    shot_of_agent "$shot"
    [ "$focus" = "$first" ] && break
    [ "$n" -ge 60 ] && { fail "Tab did not come back to the first control in 60 steps"; break; }
  done
  echo "Tab went through $n controls: $(printf '%s; ' "${names[@]}")"
  [ "$n" -ge 17 ] || fail "Tab reached only $n controls"
  local name
  for name in "push button|Fijar en escritorio" "push button|Ocultar ventana" "radio button|Trifuerza" \
    "radio button|Átomo" "push button|Liberar RAM" "check box|Auto RAM" "push button|Papelera" "radio button|CPU" \
    "radio button|RAM" "push button|Abrir Zel Vora" "push button|Cerrar widget"; do
    # (a here-string, not a pipe: under pipefail grep -q leaving early would fail the check)
    grep -qxF "$name" <<<"$(printf '%s\n' "${names[@]}")" || fail "Tab never reached $name"
  done
  [ "$(printf '%s\n' "${names[@]}" | sort | uniq -d)" = "" ] || fail "Tab reached a control twice before coming back"
  # a screen reader moves the focus itself
  "$a11y_python" "$here/a11y-tree.py" grab "$agent_pid" "push button" "Liberar RAM" ||
    fail "a reader could not move the focus to \"Liberar RAM\""
  wait_for 3 eval '[[ $(a11y_focus) == "push button|Liberar RAM|"* ]]' ||
    fail "the focus did not go where the reader moved it ($(a11y_focus))"
  shot_of_agent "$artifacts/a11y-$host-keyboard-reader-focus.png"
  # back to the first control, and Shift+Tab goes back to the last one
  "$a11y_python" "$here/a11y-tree.py" grab "$agent_pid" "${first%%|*}" "$(cut -d'|' -f2 <<<"$first")"
  wait_for 3 eval '[ "$(a11y_focus)" = "$first" ]' || fail "a reader could not move the focus back to $first"
  xdotool key shift+Tab
  sleep 0.15
  [ "$(cut -d'|' -f1,2 <<<"$(a11y_focus)")" = "${names[-1]}" ] || fail "Shift+Tab did not go back to ${names[-1]}"
  # to the "RAM" segment, and Space selects it
  for _ in $(seq 60); do
    [[ $(a11y_focus) == "radio button|RAM|"* ]] && break
    xdotool key Down
    sleep 0.05
  done
  [[ $(a11y_focus) == "radio button|RAM|"* ]] || fail "the arrows never reached the RAM segment"
  checked=$(a11y_focus)
  xdotool key space
  wait_for 3 eval '[[ $(a11y_focus) == *",checked"* ]]' || fail "Space did not select the RAM segment ($checked)"
  echo "after Space: $(a11y_focus) (before: $checked)"
  shot_of_agent "$artifacts/a11y-$host-keyboard-toggled.png"
  xdotool key Escape
  wait_for 5 eval '! agent_window_shown' || fail "Escape did not close the popover"
  sleep 0.3
  echo "keyboard focus after Escape: $(x_focus)"
  [ "$(x_focus)" = "$before" ] || fail "the keyboard did not go back to the window that had it ($before, now $(x_focus))"
  kill "$msg" 2>/dev/null
}

# The item's menu entry "Abrir panel" gives the popover the keyboard as the command does, and
# Escape hands it back.
a11y_menu_popover() {
  xmessage -name zv-menu -geometry +200+400 "ventana con el teclado" &
  local msg=$! w= before
  groups+=("$msg")
  wait_for 10 eval 'w=$(find_windows --onlyvisible --name zv-menu 2>/dev/null | head -n 1); [ -n "$w" ]' ||
    { fail "no window to type into"; return; }
  xdotool windowactivate --sync "$w" 2>/dev/null
  sleep 0.3
  before=$(x_focus)
  menu_event 1
  wait_for 5 agent_window_shown || { fail '"Abrir panel" opened no popover'; return; }
  wait_for 5 eval '[[ $(a11y_focus) != none* ]]' || fail '"Abrir panel" opened the popover without a focused control'
  sleep 0.3
  [ "$(x_focus)" = "$(agent_window)" ] || fail "\"Abrir panel\": the keyboard is not in the popover ($(x_focus), the popover $(agent_window))"
  echo "\"Abrir panel\": focused at opening: $(a11y_focus)"
  shot_of_agent "$artifacts/a11y-$host-menu-keyboard.png"
  xdotool key Escape
  wait_for 5 eval '! agent_window_shown' || fail "Escape did not close the popover opened by \"Abrir panel\""
  sleep 0.3
  [ "$(x_focus)" = "$before" ] || fail "the keyboard did not go back after \"Abrir panel\" and Escape ($before, now $(x_focus))"
  kill "$msg" 2>/dev/null
}

# Opened by a click, the popover leaves the keyboard where it is; a click into it gives it the
# keyboard, and Escape closes it and hands the keyboard back. Needs the icon's place (cx, cy).
a11y_click_then_escape() {
  xmessage -name zv-clicking -geometry +200+400 "ventana con el teclado" &
  local msg=$! w= before at
  groups+=("$msg")
  wait_for 10 eval 'w=$(find_windows --onlyvisible --name zv-clicking 2>/dev/null | head -n 1); [ -n "$w" ]' ||
    { fail "no window to type into"; return; }
  xdotool windowactivate --sync "$w" 2>/dev/null
  sleep 0.3
  before=$(x_focus)
  xdotool mousemove "$cx" "$cy" click 1
  wait_for 5 agent_window_shown || { fail "a click on the icon opened no popover"; return; }
  sleep 0.5
  [ "$(x_focus)" = "$before" ] || fail "the popover opened by a click took the keyboard ($(x_focus), before $before)"
  at=$("$a11y_python" "$here/a11y-tree.py" where "$agent_pid" "radio button" CPU) || fail "the popover has no CPU segment"
  xdotool mousemove $at click 1
  sleep 0.3
  [ "$(x_focus)" = "$(agent_window)" ] || fail "a click into the popover did not give it the keyboard"
  xdotool key Escape
  wait_for 5 eval '! agent_window_shown' || fail "Escape after a click into the popover did not close it"
  sleep 0.3
  [ "$(x_focus)" = "$before" ] || fail "the keyboard did not go back after Escape ($before, now $(x_focus))"
  echo "clicked open, clicked into, Escape: the keyboard is back at $(x_focus)"
  kill "$msg" 2>/dev/null
}

# The pinned panel: its tree, then a click into it gives it the keyboard (Tab shows the ring), and
# "Abrir panel" while pinned gives it the keyboard with the first control focused.
a11y_pinned_panel() {
  menu_event 3
  wait_for 5 agent_window_shown || { fail '"Fijar en escritorio" showed no pinned panel'; return; }
  sleep 1
  a11y_check_tree pinned
  # a click on the selected "CPU" segment (it changes nothing), where the screen reader says it is
  local at
  at=$("$a11y_python" "$here/a11y-tree.py" where "$agent_pid" "radio button" CPU) || fail "the pinned panel has no CPU segment"
  xdotool mousemove $at click 1
  sleep 0.5
  echo "clicked into the pinned panel: the keyboard is at $(x_focus), the panel is $(agent_window); $(xprop -id "$(agent_window)" WM_HINTS | tr '\n' ' ')"
  xdotool key Tab
  wait_for 3 eval '[[ $(a11y_focus) != none* ]]' || fail "a click into the pinned panel did not give it the keyboard"
  echo "pinned panel, clicked and Tab: $(a11y_focus)"
  shot_of_agent "$artifacts/a11y-$host-pinned-keyboard.png"
  # another window has the keyboard; "Abrir panel" while pinned hands it to the panel
  xmessage -name zv-elsewhere -geometry +100+500 "otra ventana" &
  local other=$! w=
  groups+=("$other")
  wait_for 10 eval 'w=$(find_windows --onlyvisible --name zv-elsewhere 2>/dev/null | head -n 1); [ -n "$w" ]' &&
    xdotool windowactivate --sync "$w" 2>/dev/null
  sleep 0.3
  menu_event 1
  wait_for 5 eval '[ "$(x_focus)" = "$(agent_window)" ]' || fail "\"Abrir panel\" while pinned did not give the panel the keyboard"
  wait_for 3 eval '[[ $(a11y_focus) == "push button|Cambiar a "* ]]' ||
    fail "\"Abrir panel\" while pinned did not focus the first control ($(a11y_focus))"
  echo "\"Abrir panel\" while pinned: $(a11y_focus)"
  shot_of_agent "$artifacts/a11y-$host-pinned-open-panel.png"
  # and so does the command a desktop shortcut runs
  xdotool windowactivate --sync "$w" 2>/dev/null
  sleep 0.3
  [ "$(x_focus)" != "$(agent_window)" ] || fail "the other window did not take the keyboard back from the pinned panel"
  if a11y_open_panel_command; then
    wait_for 5 eval '[ "$(x_focus)" = "$(agent_window)" ]' ||
      fail "ZelVoraMenu --open-panel while pinned did not give the panel the keyboard"
    echo "ZelVoraMenu --open-panel while pinned: $(a11y_focus)"
    shot_of_agent "$artifacts/a11y-$host-pinned-open-panel-command.png"
  fi
  kill "$other" 2>/dev/null
  menu_event 3
  wait_for 5 eval '! agent_window_shown' || fail '"Desfijar widget" left the pinned panel'
}
