#!/usr/bin/python3
"""The tray and the panel of the real executable, under Xvfb on a private session bus, with a
small StatusNotifierWatcher standing in for the tray host and a 48-pixel taskbar at the bottom of
the screen (the work area the X root window announces).

Usage: tray_panel_test.py <tallyvane executable> <artifacts folder>
Run it inside `xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --config-file=tests/bus/session.conf --`
(CTest does).
"""
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

sys.dont_write_bytecode = True  # no cache of the shared modules in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from status_notifier_watcher import WatcherStub  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_driver import home_environment, name_has_owner  # noqa: E402

SCREEN = (1280, 800)
WORK_AREA = (0, 0, 1280, 752)  # x, y, width, height: a 48 px taskbar along the bottom
ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr)
    return condition


def announce_work_area(x, y, width, height):
    """What a window manager with a bottom panel announces: _NET_WORKAREA, with just enough of
    _NET_SUPPORTED and _NET_SUPPORTING_WM_CHECK that GDK believes it. The connection stays open
    so that the X server keeps the properties."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                     ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    root = xlib.XDefaultRootWindow(display)

    def atom(name):
        return xlib.XInternAtom(display, name.encode(), 0)

    def put(name, kind, values):
        data = (ctypes.c_long * len(values))(*values)
        xlib.XChangeProperty(display, root, atom(name), atom(kind), 32, 0, data, len(values))

    put("_NET_SUPPORTING_WM_CHECK", "WINDOW", [root])
    put("_NET_SUPPORTED", "ATOM", [atom("_NET_WORKAREA")])
    put("_NET_CURRENT_DESKTOP", "CARDINAL", [0])
    put("_NET_WORKAREA", "CARDINAL", [x, y, width, height])
    xlib.XFlush(display)
    return xlib, display


def pump(seconds=0.0):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_until(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pump()
        value = predicate()
        if value:
            return value
        time.sleep(step)
    pump()
    return predicate()


def panel_geometry():
    """The panel window as X sees it: (viewable, x, y, width, height), or None."""
    result = subprocess.run(["xwininfo", "-name", "Tallyvane"], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    fields = {}
    for key, pattern in (("x", r"Absolute upper-left X:\s+(-?\d+)"), ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                         ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)")):
        found = re.search(pattern, result.stdout)
        if not found:
            return None
        fields[key] = int(found.group(1))
    viewable = "Map State: IsViewable" in result.stdout
    return viewable, fields["x"], fields["y"], fields["width"], fields["height"]


def panel_shown():
    geometry = panel_geometry()
    return geometry is not None and geometry[0]


def panel_hidden():
    """Not on screen: unmapped, or never shown (GTK makes the X window at the first show)."""
    geometry = panel_geometry()
    return geometry is None or not geometry[0]


def menu_entries(bus, owner, menu_path):
    """The menu as a host shows it: (label, enabled, is separator, id) of each visible item."""
    reply = bus.call_sync(owner, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"),
                          Gio.DBusCallFlags.NONE, 5000, None).unpack()
    entries = []
    for child in reply[1][2]:
        item_id, props, _ = child
        if props.get("visible", True):
            entries.append((props.get("label", ""), props.get("enabled", True),
                            props.get("type") == "separator", item_id))
    return entries


def main():
    exe, artifacts = sys.argv[1:3]
    logs = os.path.join(artifacts, "tray-panel")
    os.makedirs(logs, exist_ok=True)
    home = tempfile.mkdtemp(prefix="tallyvane-tray-")
    xlib_keepalive = announce_work_area(*WORK_AREA)  # noqa: F841 (keeps the X connection)
    Gtk.init([])

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = WatcherStub(bus)
    env = home_environment(home)
    out = open(os.path.join(logs, "tallyvane.out"), "w+")
    err = open(os.path.join(logs, "tallyvane.err"), "w+")
    app = subprocess.Popen([exe], env=env, stdout=out, stderr=err)
    item_name = f"org.kde.StatusNotifierItem-{app.pid}-1"

    def stderr_text():
        err.flush()
        with open(err.name) as text:
            return text.read()

    def activate(x, y):
        bus.call_sync(item_name, ITEM_PATH, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (x, y)), None,
                      Gio.DBusCallFlags.NONE, 5000, None)

    try:
        # 1. No tray host yet: the program starts anyway, says so once, and waits for one.
        check(wait_until(lambda: name_has_owner(bus, item_name), 60), "the tray item is on the bus")
        check(wait_until(lambda: "no tray host is running" in stderr_text(), 10), "one line about the missing host")
        pump(1.0)
        check(panel_hidden(), "the panel is hidden at start")

        # 2. A host appears: the item registers with it.
        watcher.start()
        check(wait_until(lambda: len(watcher.registrations) == 1, 10), "the item registers when a host appears")
        if watcher.registrations:
            sender, service = watcher.registrations[0]
            check(service == item_name, f"registered as its own bus name (got {service!r})")

        props = bus.call_sync(item_name, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", (ITEM_INTERFACE,)), None, Gio.DBusCallFlags.NONE, 5000,
                              None).unpack()[0]
        check(props.get("Id") == "tallyvane", f"item id (got {props.get('Id')!r})")
        check(props.get("Title") == "Tallyvane", f"item title (got {props.get('Title')!r})")
        check(props.get("Status") == "Active", f"item status (got {props.get('Status')!r})")
        check(props.get("ItemIsMenu") is False, "a left click is not the menu")
        # The product name until the page has sent its first summary, the summary's text after.
        check(props.get("ToolTip", ("", [], "", ""))[2] in ("Tallyvane", "Tallyvane · Choose your providers in Settings"),
              f"tooltip (got {props.get('ToolTip')!r})")
        check(props.get("XAyatanaLabel") == "", "no reading beside the icon yet")
        pixmaps = props.get("IconPixmap", [])
        check(sorted(w for w, _, _ in pixmaps) == [16, 22, 24, 32, 48], "icon pixmaps in five sizes")
        check(all(w == h and len(data) == w * h * 4 for w, h, data in pixmaps), "pixmaps are ARGB32 squares")
        # The middle pixel of the icon is opaque: alpha comes first in each pixel.
        biggest = max(pixmaps, default=(0, 0, b""))
        middle = (biggest[1] // 2 * biggest[0] + biggest[0] // 2) * 4
        check(len(biggest[2]) > middle and biggest[2][middle] == 255, "the icon's alpha byte leads each pixel")

        entries = menu_entries(bus, item_name, props.get("Menu", "/"))
        shown = [("---" if separator else label, enabled) for label, enabled, separator, _ in entries]
        check(shown == [("Tallyvane 0.1.5", False), ("---", True), ("Open Tallyvane", True),
                        ("Quit Tallyvane", True)], f"the tray menu (got {shown!r})")

        # 3. A left click on the icon opens the panel next to the taskbar, centred on the click
        #    and clamped to the screen; a second activation right after (a double click) keeps it.
        activate(1200, 780)
        check(wait_until(panel_shown, 10), "a click shows the panel")
        activate(1200, 780)
        pump(0.6)
        geometry = panel_geometry()
        check(geometry is not None and geometry[0], "a second activation at once does not hide the panel")
        check(geometry is not None and geometry[1:] == (920, 92, 360, 660),
              f"the panel stands on the taskbar at the right edge (got {geometry!r})")

        # 4. A later click closes it.
        activate(1200, 780)
        check(wait_until(panel_hidden, 10), "the next click hides the panel")

        # 5. Losing the focus hides the panel; the click that took the focus does not reopen it.
        pump(0.6)
        activate(640, 790)
        check(wait_until(panel_shown, 10), "a click shows the panel again")
        geometry = panel_geometry()
        check(geometry is not None and geometry[1:] == (460, 92, 360, 660),
              f"centred on the second click (got {geometry!r})")
        pump(0.6)  # so that the next activation is not a double click
        thief = Gtk.Window(title="focus thief")
        thief.set_default_size(100, 100)
        thief.show_all()
        thief.present()
        check(wait_until(panel_hidden, 10), "losing the focus hides the panel")
        activate(640, 790)
        pump(0.6)
        check(panel_hidden(), "the click right after the focus loss does not reopen the panel")
        activate(640, 790)
        check(wait_until(panel_shown, 10), "a click after that opens it")
        thief.destroy()

        # 6. The host restarts: the item registers again.
        watcher.stop()
        check(wait_until(lambda: not name_has_owner(bus, "org.kde.StatusNotifierWatcher"), 10), "the host went away")
        watcher.start()
        check(wait_until(lambda: len(watcher.registrations) == 2, 10), "the item registers again after a restart")

        # 7. Quit from the menu: the program ends with exit code 0.
        quit_ids = [item_id for label, _, _, item_id in entries if label == "Quit Tallyvane"]
        if check(len(quit_ids) == 1, "the menu has one quit item"):
            bus.call_sync(item_name, props.get("Menu", "/"), "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (quit_ids[0], "clicked", GLib.Variant("s", ""), 0)), None,
                          Gio.DBusCallFlags.NONE, 5000, None)
        try:
            code = app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"quitting from the menu exits with code 0 (got {code})")
        check(stderr_text().count("no tray host is running") == 1, "the missing host was reported once")
    except GLib.Error as error:
        check(False, f"a D-Bus call failed: {error.message}")
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        subprocess.run(["rm", "-rf", home], check=False)

    if failures:
        print(f"tray and panel test: {len(failures)} failed; logs in {logs}", file=sys.stderr)
        return 1
    print("tray and panel test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
