#!/usr/bin/env python3
"""Reads the agent's accessibility tree over AT-SPI, as a screen reader does.

  a11y-tree.py check PID popover|pinned DUMP   the tree of the agent's shown window (the popover,
                                              or the pinned panel) into DUMP, and its faults:
                                              exit 1 when the window is missing, when a control
                                              or a figure has no name, when a control cannot take
                                              the focus, or when the process list is missing
  a11y-tree.py focus PID                      the focused node: "ROLE|NAME|STATES"
  a11y-tree.py where PID ROLE NAME            the middle of that node on the screen: "X Y"
  a11y-tree.py grab PID ROLE NAME             moves the focus to that node, as a reader does

A control is a node a user acts on (button, check box, radio button, toggle); a figure is a node
that shows a value (label, progress bar, chart, list item, notification).
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

CONTROLS = {"push button", "check box", "radio button", "toggle button", "toggle switch"}
FIGURES = {"label", "progress bar", "chart", "list item", "notification", "static"}
# the figures a reader must find, each named by what it shows and holding the figure as its text
SHOWN_FIGURES = ["Uso de CPU", "Historial de uso de CPU", "Carga media", "RAM usada de total", "RAM en uso",
                 "Swap usada", "Disco libre", "Disco en uso", "Papelera", "Carga de la batería",
                 "Estado de la batería", "Tiempo activo e IP"]


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def states(node):
    s = node.get_state_set()
    return [name for name in ("active", "focusable", "focused", "checkable", "checked", "read-only", "showing", "visible")
            if s.contains(getattr(Atspi.StateType, name.upper().replace("-", "_")))]


def text_of(node):
    if "Text" not in node.get_interfaces():
        return None
    return Atspi.Text.get_text(node, 0, -1)


def value_of(node):
    if "Value" not in node.get_interfaces():
        return None
    return Atspi.Value.get_current_value(node)


def walk(node, depth, lines, nodes):
    role = node.get_role_name()
    name = node.get_name() or ""
    text = text_of(node)
    value = value_of(node)
    line = "  " * depth + f"[{role}] {name!r}"
    if text is not None and text != name:
        line += f" text={text!r}"
    if value is not None:
        line += f" value={value:g}"
    st = states(node)
    line += " (" + ", ".join(st) + ")"
    lines.append(line)
    nodes.append((role, name, text, st, node))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, lines, nodes)


def shown_windows(app):
    windows = []
    for i in range(app.get_child_count()):
        w = app.get_child_at_index(i)
        if w is not None and w.get_state_set().contains(Atspi.StateType.SHOWING):
            windows.append(w)
    return windows


def check(pid, which, dump):
    app = application(pid)
    if app is None:
        print(f"FAULT: no accessible application of pid {pid}")
        return 1
    windows = shown_windows(app)
    lines = [f"application {app.get_name()!r}: {app.get_child_count()} windows, {len(windows)} shown"]
    nodes = []
    for w in windows:
        walk(w, 0, lines, nodes)
    with open(dump, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    faults = []
    if len(windows) != 1:
        faults.append(f"{len(windows)} shown windows, expected the {which} alone")
    # what is not shown (the banner while there is none) is not read
    controls = [n for n in nodes if n[0] in CONTROLS and "showing" in n[3]]
    figures = [n for n in nodes if n[0] in FIGURES and "showing" in n[3]]
    for role, name, text, st, _ in controls:
        if not name.strip():
            faults.append(f"a {role} without a name")
        if "focusable" not in st:
            faults.append(f"the {role} {name!r} cannot take the focus")
    for role, name, text, st, _ in figures:
        if not name.strip():
            faults.append(f"a {role} without a name (text {text!r})")
        if role in ("progress bar", "chart") and not (text or "").strip():
            faults.append(f"the {role} {name!r} has no value")
    for wanted in SHOWN_FIGURES:
        found = [n for n in figures if n[1] == wanted]
        if not found:
            faults.append(f"no figure named {wanted!r}")
        elif not (found[0][2] or "").strip():
            faults.append(f"the figure {wanted!r} has no value")
    lists = [n for n in nodes if n[0] == "list"]
    items = [n for n in nodes if n[0] == "list item" and "showing" in n[3]]
    if not lists:
        faults.append("no process list")
    elif not items:
        faults.append("the process list has no rows")
    print(f"{which}: {len(nodes)} nodes, {len(controls)} controls, {len(figures)} figures, "
          f"{len(items)} process rows; the tree in {dump}")
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


def focus(pid):
    app = application(pid)
    if app is None:
        return 1
    nodes = []
    for w in shown_windows(app):
        walk(w, 0, [], nodes)
    for role, name, text, st, _ in nodes:
        if "focused" in st:
            print(f"{role}|{name}|{','.join(st)}")
            return 0
    print("none||")
    return 0


def find(pid, role, name):
    app = application(pid)
    if app is None:
        return None
    nodes = []
    for w in shown_windows(app):
        walk(w, 0, [], nodes)
    for r, n, _, st, node in nodes:
        if r == role and n == name and "showing" in st:
            return node
    return None


def grab(pid, role, name):
    node = find(pid, role, name)
    if node is None or "Component" not in node.get_interfaces():
        return 1
    return 0 if Atspi.Component.grab_focus(node) else 1


def where(pid, role, name):
    app = application(pid)
    if app is None:
        return 1
    nodes = []
    for w in shown_windows(app):
        walk(w, 0, [], nodes)
    for r, n, _, st, node in nodes:
        if r == role and n == name and "showing" in st:
            box = node.get_extents(Atspi.CoordType.SCREEN)
            print(f"{box.x + box.width // 2} {box.y + box.height // 2}")
            return 0
    return 1


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "check":
        return check(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    if len(sys.argv) >= 5 and sys.argv[1] == "grab":
        return grab(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    if len(sys.argv) >= 5 and sys.argv[1] == "where":
        return where(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    if len(sys.argv) >= 3 and sys.argv[1] == "focus":
        return focus(int(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
