#!/usr/bin/python3
# A stand-in for logind on a private bus (its address in DBUS_SYSTEM_BUS_ADDRESS).
#   fake-logind.py own     owns org.freedesktop.login1, as logind does
#   fake-logind.py other   owns nothing: another peer on the same bus
# It prints its unique name once it is in place, then reads commands on stdin:
#   wake [N] / sleep       emits PrepareForSleep(false / true) to everyone (N times at once)
#   wake-to NAME           sends PrepareForSleep(false) to NAME alone
# and answers each with "done".
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/org/freedesktop/login1"
IFACE = "org.freedesktop.login1.Manager"


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    role = sys.argv[1]
    bus = Gio.DBusConnection.new_for_address_sync(
        GLib.getenv("DBUS_SYSTEM_BUS_ADDRESS"),
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None,
        None,
    )
    loop = GLib.MainLoop()

    def ready(*_):
        say(bus.get_unique_name())

    def on_line(_src, cond):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words and words[0] in ("wake", "sleep", "wake-to"):
            dest = words[1] if words[0] == "wake-to" else None
            times = int(words[1]) if words[0] == "wake" and len(words) > 1 else 1
            for _ in range(times):
                bus.emit_signal(dest, PATH, IFACE, "PrepareForSleep", GLib.Variant("(b)", (words[0] == "sleep",)))
            bus.flush_sync(None)
        say("done")
        return True

    GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_line)
    if role == "own":
        Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE, ready, None)
    else:
        GLib.idle_add(ready)
    loop.run()


main()
