#!/usr/bin/env python3
"""A Wayland client's window that logs the presses it gets ("press BUTTON X Y", one a line, to
standard output) and the keys typed into it ("key NAME"): the host tests click it to see that a
click closing the popover still reached the window under it, and type to see where the keyboard
is. It says "shown" once the compositor has mapped it. Usage: wayland-clicks.py TITLE [--maximized]"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

GLib.set_prgname("zv-wayland-clicks")
window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "Wayland clicks")
window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.KEY_PRESS_MASK)
window.connect("button-press-event", lambda _w, e: print(f"press {e.button} {int(e.x)} {int(e.y)}", flush=True))
window.connect("key-press-event", lambda _w, e: print(f"key {Gdk.keyval_name(e.keyval)}", flush=True))
window.connect("map-event", lambda *_: print("shown", flush=True))
window.connect("destroy", Gtk.main_quit)
window.set_default_size(400, 300)
if "--maximized" in sys.argv[2:]:
    window.maximize()
window.show_all()
Gtk.main()
