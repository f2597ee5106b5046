#!/usr/bin/python3
"""The tests' session bus starts nothing on demand. The desktop's own configuration would start
any service the machine has installed for a name a test calls (a notification server, a keyring,
a settings daemon), which then outlives the test; the tests' configuration answers at once that
nobody provides the name.

Usage: bus_isolation_test.py <the tests' bus configuration>
"""
import subprocess
import sys

PROBE = r"""
import sys, time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "ListActivatableNames", None, None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
print("activatable " + " ".join(sorted(names)))
if sys.argv[1] == "call":
    start = time.monotonic()
    try:
        bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      "org.freedesktop.Notifications", "GetCapabilities", None, None, Gio.DBusCallFlags.NONE,
                      10000, None)
        print("notifications answered")
    except GLib.Error as error:
        print(f"notifications refused in {time.monotonic() - start:.2f} s: {error.message}")
"""


def run(config, mode):
    command = ["dbus-run-session"] + ([f"--config-file={config}"] if config else []) + \
        ["--", "/usr/bin/python3", "-c", PROBE, mode]
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    return result.stdout.splitlines()


def main():
    config = sys.argv[1]
    machine = run(None, "list")  # the desktop's configuration: only listed, nothing is called
    ours = run(config, "call")
    print("with the desktop's configuration: " + (machine[0] if machine else "(no answer)"))
    print("with the tests' configuration: " + " | ".join(ours))
    failures = []
    if not ours or ours[0] != "activatable org.freedesktop.DBus":
        failures.append("the tests' bus can start services on demand")
    refused = [line for line in ours if line.startswith("notifications refused")]
    if not refused or "ServiceUnknown" not in refused[0]:
        failures.append("a notification call on the tests' bus was not refused as unknown")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
