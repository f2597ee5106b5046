#!/usr/bin/python3
"""How long one oversized page call holds the program's main thread: the real program, driven
through the self-test seam (freeze_page.js), while this script asks the program's tray item for a
property over D-Bus every 10 ms (the item answers on the main thread). Prints the longest wait for
an answer from the page's signal, 3 s before the call, until the stage's answer, the page's own
timings and the call's answer.

Usage: tests/run-on-session-bus.sh xvfb-run -a /usr/bin/python3 bench/bridge_freeze/freeze.py \\
         <tallyvane of a build with test hooks> members|icon
Run it on an optimised build (the soak preset) on a quiet machine.
"""
import json
import os
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "desktop"))
from desktop_driver import Program, page_script  # noqa: E402


def main():
    exe, case = sys.argv[1], sys.argv[2]
    logs = tempfile.mkdtemp(prefix=f"tallyvane-freeze-{case}-")
    print(f"freeze: {case}: logs in {logs}")
    page = page_script(logs, "freeze-page.js", os.path.join(here, "freeze_page.js"),
                       prefix=f"globalThis.__freezeCase = {json.dumps(case)};")
    program = Program(exe, logs, case, [f"--self-test={page}"])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    item = f"org.kde.StatusNotifierItem-{program.process.pid}-1"
    longest = 0.0
    stop = threading.Event()

    def ping():
        nonlocal longest
        while not stop.is_set():
            asked = time.monotonic()
            try:
                bus.call_sync(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Title")), None,
                              Gio.DBusCallFlags.NONE, 120000, None)
                longest = max(longest, time.monotonic() - asked)
            except GLib.Error as error:
                print(f"freeze: the tray item did not answer: {error.message}")
            time.sleep(0.01)

    try:
        if not program.page_signalled(60):
            print("freeze: the page did not start")
            return 1
        pinger = threading.Thread(target=ping)
        pinger.start()
        shown = program.stage("shown", 300)
        stop.set()
        pinger.join()
        print(f"freeze: {case}: the main loop answered no D-Bus call for up to {longest * 1000:.0f} ms")
        print(f"freeze: {case}: page: {json.dumps(shown, ensure_ascii=False)}")
        program.wait(30)
    finally:
        stop.set()
        program.end()
    return 0


if __name__ == "__main__":
    sys.exit(main())
