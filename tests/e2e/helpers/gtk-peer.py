#!/usr/bin/python3
# Another desktop program for the end-to-end tests, in two roles:
#   gtk-peer.py clipboard TEXT   owns the CLIPBOARD selection with TEXT until stdin closes
#   gtk-peer.py drop X Y         a 300x300 window at (X, Y) that accepts dropped files
# It prints "ready" once it is in place, then one JSON line per event.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(obj):
    sys.stdout.write((obj if isinstance(obj, str) else json.dumps(obj)) + "\n")
    sys.stdout.flush()


def quit_on_stdin_close():
    def on_in(_src, cond):
        if cond & (GLib.IO_HUP | GLib.IO_ERR) or not sys.stdin.readline():
            Gtk.main_quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_in)


def clipboard(text):
    cb = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    cb.set_text(text, -1)
    cb.store()
    GLib.idle_add(lambda: say("ready") and False)


def drop(x, y):
    win = Gtk.Window(title="pelmora-e2e-drop")
    win.set_default_size(300, 300)
    win.move(x, y)
    area = Gtk.EventBox()
    win.add(area)
    area.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
    area.drag_dest_add_uri_targets()

    def received(_w, _ctx, _x, _y, data, _info, _time):
        say({"dropped": data.get_uris()})

    area.connect("drag-data-received", received)
    win.show_all()

    def mapped():
        ox, oy = win.get_window().get_origin()[1:]
        say("ready")
        say({"origin": [ox, oy]})
        return False

    GLib.timeout_add(200, mapped)


if __name__ == "__main__":
    role = sys.argv[1]
    if role == "clipboard":
        clipboard(sys.argv[2])
    elif role == "drop":
        drop(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit("unknown role " + role)
    quit_on_stdin_close()
    Gtk.main()
