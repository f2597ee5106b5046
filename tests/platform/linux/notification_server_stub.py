#!/usr/bin/python3
"""A notification server on the session bus for the notifier tests: it owns
org.freedesktop.Notifications, announces the capabilities it is given, and appends every Notify
call to a file as one JSON line. Prints "ready" once it owns the name. Told "silent", it owns the
name but never answers a call, as a server that hangs.

Usage: notification_server_stub.py <record file> <capability,capability,...> [silent]
"""
import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""


def main():
    record, caps = sys.argv[1], [c for c in sys.argv[2].split(",") if c]
    silent = sys.argv[3:] == ["silent"]
    loop = GLib.MainLoop()
    counter = [0]
    unanswered = []

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if silent:
            unanswered.append(invocation)  # kept, so that no error reply goes out either
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (caps,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stub", "tallyvane-tests", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
            counter[0] += 1
            with open(record, "a") as out:
                out.write(json.dumps({"app_name": app_name, "summary": summary, "body": body,
                                      "desktop_entry": hints.get("desktop-entry")}) + "\n")
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))
            # Close it at once, as a server whose notification expired would.
            connection.emit_signal(None, path, interface, "NotificationClosed",
                                   GLib.Variant("(uu)", (counter[0], 1)))
        else:
            invocation.return_value(None)

    def on_bus(connection, name):
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

    def on_name(connection, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, lambda *args: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
