#!/usr/bin/python3
"""An XApp status icon monitor, used as Cinnamon's status applet uses one (XApp.StatusIconMonitor):
it follows the status icons on the session bus and prints one line a change of an icon's name,
tool tip, label, visibility or size:

    icon {"key": ..., "name": ..., "tooltip": ..., "label": ..., "visible": ..., "icon_size": ...}

and, for the icon file of every new frame, `frame N` (a running count). It reads commands from
the file COMMANDS (a FIFO), one a line, and answers each:

    status ID    ->  status ID {... the last icon's properties, "frames": N and "image": what the
                     icon file holds: its size, its opaque pixels and their box, or "error"}

With --panel X Y WIDTH HEIGHT it also stands in for a bottom panel: a dock window at that place
that draws the last icon as the applet does (its file, scaled to the icon size's height) in a slot
at the panel's right end, and turns a click on that slot into ButtonPress and ButtonRelease with
the applet's point for a bottom panel (the slot's left edge and the panel's top). `slot ID`
answers `slot ID X Y WIDTH HEIGHT` (the slot on the screen) and `xid ID N` gives the window.
The distribution's Python is needed (its GObject bindings)."""
import argparse
import json
import sys

import gi

gi.require_version("XApp", "1.0")
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkPixbuf, GdkX11, GLib, Gtk, XApp  # noqa: E402

# what the applet asks for on Cinnamon's default panel (getPanelIconSize for full-colour icons)
ICON_SIZE = 24
# the applet's box around an icon: 2 px padding either side
SLOT_PADDING = 2


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def image_facts(path):
    """What an icon file holds: its size, and the count and box of its visible pixels."""
    try:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    except GLib.Error as error:
        return {"error": error.message}
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    has_alpha = pixbuf.get_has_alpha()
    seen, box = 0, None
    for y in range(height):
        row = y * stride
        for x in range(width):
            p = row + x * channels
            if (data[p + 3] if has_alpha else 255) >= 128:
                seen += 1
                if box is None:
                    box = [x, y, x, y]
                else:
                    box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    return {"width": width, "height": height, "opaque": seen, "box": box}


class Monitor:
    def __init__(self, panel, commands):
        self.icons = {}
        self.last = None
        self.frames = 0
        self.reported = {}
        self.monitor = XApp.StatusIconMonitor()
        self.monitor.connect("icon-added", self.added)
        self.monitor.connect("icon-removed", self.removed)
        self.panel = None
        if panel:
            self.make_panel(*panel)
        self.commands = commands
        GLib.io_add_watch(GLib.IOChannel.unix_new(commands.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, self.command)

    @staticmethod
    def key(proxy):
        return proxy.get_name() + proxy.get_object_path()

    def properties(self, proxy):
        return {"key": self.key(proxy), "name": proxy.props.name, "tooltip": proxy.props.tooltip_text,
                "label": proxy.props.label, "visible": proxy.props.visible, "icon_size": proxy.props.icon_size,
                "icon_name": proxy.props.icon_name}

    def report(self, proxy):
        facts = self.properties(proxy)
        shown = {k: v for k, v in facts.items() if k != "icon_name"}
        if self.reported.get(facts["key"]) != shown:
            self.reported[facts["key"]] = shown
            say("icon " + json.dumps(shown, ensure_ascii=False))

    def added(self, monitor, proxy):
        self.icons[self.key(proxy)] = proxy
        self.last = proxy
        # as the applet does: the size it draws at, which the icon's owner reads
        proxy.props.icon_size = ICON_SIZE
        proxy.connect("g-properties-changed", self.changed)
        self.report(proxy)
        self.new_frame(proxy)

    def removed(self, monitor, proxy):
        self.icons.pop(self.key(proxy), None)
        if self.last is proxy:
            self.last = next(iter(self.icons.values()), None)
        say("removed " + json.dumps({"key": self.key(proxy)}))
        if self.panel:
            self.panel.queue_draw()

    def changed(self, proxy, changed, invalidated):
        names = changed.keys()
        if "IconName" in names:
            self.new_frame(proxy)
        self.report(proxy)

    def new_frame(self, proxy):
        if proxy is not self.last:
            return
        self.frames += 1
        say("frame %d" % self.frames)
        if self.panel:
            self.load_image(proxy.props.icon_name)
            self.panel.queue_draw()

    # --- the stand-in panel ---
    def make_panel(self, x, y, width, height):
        self.panel_rect = (x, y, width, height)
        self.image = None
        window = Gtk.Window(title="xapp panel")
        window.set_type_hint(Gdk.WindowTypeHint.DOCK)
        window.set_decorated(False)
        window.set_default_size(width, height)
        window.move(x, y)
        window.set_keep_above(True)
        window.stick()
        area = Gtk.DrawingArea()
        area.set_size_request(width, height)
        area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK)
        area.connect("draw", self.draw)
        area.connect("button-press-event", self.button, True)
        area.connect("button-release-event", self.button, False)
        window.add(area)
        window.show_all()
        self.panel = window

    def load_image(self, path):
        # as the applet: the file at the icon size's height, its width following
        try:
            self.image = GdkPixbuf.Pixbuf.new_from_file_at_scale(path, -1, ICON_SIZE, True)
        except (GLib.Error, TypeError):
            self.image = None

    def slot(self):
        """The icon's box on the screen: at the panel's right end, 8 px from it."""
        x, y, width, height = self.panel_rect
        image_width = self.image.get_width() if self.image else ICON_SIZE
        slot_width = image_width + 2 * SLOT_PADDING
        return (x + width - 8 - slot_width, y, slot_width, height)

    def draw(self, area, cr):
        cr.set_source_rgb(0x2b / 255, 0x2b / 255, 0x2b / 255)
        cr.paint()
        if self.image and self.last:
            sx, sy, sw, sh = self.slot()
            px, py = self.panel_rect[0], self.panel_rect[1]
            Gdk.cairo_set_source_pixbuf(cr, self.image, sx - px + SLOT_PADDING,
                                        sy - py + (sh - self.image.get_height()) // 2)
            cr.paint()
        return False

    def button(self, area, event, press):
        if not self.last:
            return True
        sx, sy, sw, _ = self.slot()
        # the click's place on the screen: the panel's left plus the event's x in it
        if not (sx <= self.panel_rect[0] + event.x < sx + sw):
            return True
        # the applet's point on a bottom panel: the icon box's left edge, the panel's top
        call = self.last.call_button_press if press else self.last.call_button_release
        call(sx, sy, event.button, event.time, Gtk.PositionType.BOTTOM, None, None)
        say("%s %d %d %d" % ("press" if press else "release", sx, sy, event.button))
        return True

    # --- commands ---
    def command(self, channel, condition):
        line = self.commands.readline()
        if not line:
            Gtk.main_quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == "status":
            facts = self.properties(self.last) if self.last else {}
            facts["frames"] = self.frames
            facts["icons"] = len(self.icons)
            if self.last:
                facts["image"] = image_facts(self.last.props.icon_name)
            say("status %s %s" % (words[1], json.dumps(facts, ensure_ascii=False)))
        elif len(words) == 2 and words[0] == "slot" and self.panel:
            say("slot %s %d %d %d %d" % ((words[1],) + self.slot()))
        elif len(words) == 2 and words[0] == "xid" and self.panel:
            say("xid %s %d" % (words[1], GdkX11.X11Window.get_xid(self.panel.get_window())))
        else:
            say("unknown " + line.strip())
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("commands", help="the file (a FIFO) to read commands from")
    parser.add_argument("--panel", nargs=4, type=int, metavar=("X", "Y", "WIDTH", "HEIGHT"))
    args = parser.parse_args()
    commands = open(args.commands, "r", buffering=1)
    # the monitor owns a bus name made from the program name, which must make a valid one
    GLib.set_prgname("zv_xapp_monitor")
    monitor = Monitor(args.panel, commands)
    say("ready")
    Gtk.main()
    del monitor


main()
