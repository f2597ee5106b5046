#!/usr/bin/python3
"""The tray of the real executable in a real tray panel: XFCE's xfce4-panel or LXQt's lxqt-panel
under openbox, with Xvfb and a private session bus. The page applies one reading (42 %) through
the real bridge (tray_reading.js); this reads the screen as a user sees it: the program's icon and
the reading are drawn, a click on either opens the panel next to the tray, the menu opens and its
open item puts the panel next to the icon, and clicks fast and slow always move the panel.

Usage: real_panels_test.py <xfce|lxqt> <tallyvane executable> <self-test script> <artifacts folder>
Run it inside `xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --config-file=tests/bus/session.conf --`
(CTest does).
"""
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

sys.dont_write_bytecode = True  # no cache of the shared modules in the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.dirname(here))
from desktop_driver import Checks, Program, XInput, page_script, viewable, wait_until, window  # noqa: E402
from panels import BAR_HEIGHT, Desktop  # noqa: E402

SCREEN = (1280, 800)
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
# Clicks on the icon with these pauses before each: at once after the double-click time, and
# slower, as a user clicks; every click must move the panel.
CLICK_PAUSES = [0.45, 0.6, 1.2, 0.5, 2.0, 0.45, 0.8, 0.5, 1.5, 0.45] * 3


class Screen:
    """One screenshot, as RGB rows."""

    def __init__(self, path):
        root = Gdk.get_default_root_window()
        self.pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        self.pixbuf.savev(path, "png", [], [])
        self.width = self.pixbuf.get_width()
        self.height = self.pixbuf.get_height()
        self.stride = self.pixbuf.get_rowstride()
        self.channels = self.pixbuf.get_n_channels()
        self.bytes = self.pixbuf.get_pixels()

    def rgb(self, x, y):
        at = y * self.stride + x * self.channels
        return tuple(self.bytes[at:at + 3])

    def find(self, matches, region, exclude=None):
        """The bounding box (left, top, right, bottom; exclusive) and count of the matching pixels
        in the region, outside `exclude`."""
        box = None
        count = 0
        for y in range(region[1], region[3]):
            for x in range(region[0], region[2]):
                if exclude and exclude[0] <= x < exclude[2] and exclude[1] <= y < exclude[3]:
                    continue
                if not matches(self.rgb(x, y)):
                    continue
                count += 1
                box = (x, y, x + 1, y + 1) if box is None else (
                    min(box[0], x), box[1], max(box[2], x + 1), y + 1)
        return box, count


def icon_colour(bus, item):
    """The most common strongly coloured pixel of the main icon's 22-pixel picture."""
    pixmaps = bus.call_sync(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", (ITEM_INTERFACE, "IconPixmap")), None, Gio.DBusCallFlags.NONE,
                            5000, None).unpack()[0]
    counts = {}
    for width, _, data in pixmaps:
        if width != 22:
            continue
        for i in range(0, len(data), 4):
            a, r, g, b = data[i:i + 4]
            if a == 255 and max(r, g, b) - min(r, g, b) > 80:
                counts[(r, g, b)] = counts.get((r, g, b), 0) + 1
    return max(counts, key=counts.get) if counts else None


def near(colour, tolerance):
    return lambda rgb: all(abs(a - b) <= tolerance for a, b in zip(rgb, colour))


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def read_all_properties(bus, owner, checks, what):
    """Every property the item's introspection names, through Get and GetAll."""
    xml = bus.call_sync(owner, "/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect", None,
                        GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    interface = Gio.DBusNodeInfo.new_for_xml(xml).lookup_interface(ITEM_INTERFACE)
    names = [prop.name for prop in interface.properties]
    for name in ("IconThemePath", "IconAccessibleDesc", "AttentionAccessibleDesc", "XAyatanaOrderingIndex"):
        checks.check(name in names, f"{what} declares {name}")
    for name in names:
        try:
            bus.call_sync(owner, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, name)), None, Gio.DBusCallFlags.NONE, 5000, None)
        except GLib.Error as error:
            checks.check(False, f"{what}: {name} answers ({error.message})")
    every = bus.call_sync(owner, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_INTERFACE,)), None, Gio.DBusCallFlags.NONE, 5000,
                          None).unpack()[0]
    checks.check(sorted(every) == sorted(names), f"{what}: GetAll gives every property (got {sorted(every)!r})")
    return every


def main():
    kind, exe, script, artifacts = sys.argv[1:5]
    logs = os.path.join(artifacts, f"tray-{kind}")
    os.makedirs(logs, exist_ok=True)
    checks = Checks(f"tray in {kind}")
    check = checks.check
    Gtk.init([])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def owner(name):
        try:
            return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetNameOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 2000,
                                 None).unpack()[0]
        except GLib.Error:
            return None

    desktop = Desktop(kind, logs)
    app = None
    x = XInput()
    ids = {}  # the menu's items by label
    menu_path = None
    icon_box = None
    try:
        desktop.start()
        check(wait_until(lambda: owner("org.kde.StatusNotifierWatcher"), 30), f"{kind} runs a tray host")
        page = page_script(logs, "tray-reading-page.js", script)
        app = Program(exe, logs, "tallyvane", args=[f"--self-test={page}"],
                      extra_env={"XDG_CURRENT_DESKTOP": desktop.desktop_name})
        item = f"org.kde.StatusNotifierItem-{app.process.pid}-1"
        slot = f"org.kde.StatusNotifierItem-{app.process.pid}-2"
        check(wait_until(lambda: owner(item), 60), "the tray icon is on the bus")
        check(wait_until(lambda: owner(slot), 60), "the reading slot joins the tray with the reading")
        time.sleep(2.0)  # the host reads the items and draws them

        for name, what in ((item, "the icon"), (slot, "the reading slot")):
            if owner(name):
                props = read_all_properties(bus, name, checks, what)
                check(props.get("Status") == "Active", f"{what} is active")
        check(app.lines().get("started") is not None, "the self-test runs")

        # 1. What the user sees: the icon, and the reading beside it on its dark pill.
        shot = Screen(os.path.join(logs, "tray-with-reading.png"))
        work = Gdk.Display.get_default().get_monitor(0).get_workarea()
        bar_top = work.y + work.height
        check(SCREEN[1] - BAR_HEIGHT - 4 <= bar_top < SCREEN[1], f"the bar reserves the bottom (work area {work.height})")
        bar = (0, bar_top, SCREEN[0], SCREEN[1])
        colour = icon_colour(bus, item)
        icon_box, icon_pixels = shot.find(near(colour, 24), bar) if colour else (None, 0)
        check(icon_box is not None and icon_pixels >= 100,
              f"the program's icon is drawn in the bar ({icon_pixels} pixels of {colour})")
        beside = (icon_box[0] - 2, bar_top, icon_box[2] + 2, SCREEN[1]) if icon_box else None
        # The reading: light strokes on the dark pill, beside the icon (on a dark bar the pill is
        # the bar's colour, on a light one it stands out).
        pill, pill_pixels = shot.find(lambda rgb: max(rgb) <= 60, bar, beside)
        strokes, stroke_pixels = (None, 0)
        if kind == "xfce":
            check(pill is not None and pill_pixels >= 150, f"the dark pill is drawn ({pill_pixels} pixels)")
        if pill:
            # Inside the pill, clear of its rounded ends, where the light bar shows through.
            inside = (pill[0] + 3, pill[1] + 1, pill[2] - 3, pill[3] - 1) if kind == "xfce" else bar
            strokes, stroke_pixels = shot.find(lambda rgb: min(rgb) >= 200, inside, beside)
        check(strokes is not None and stroke_pixels >= 30, f"the reading's strokes are drawn ({stroke_pixels} pixels)")
        if strokes:
            check(strokes[3] - strokes[1] >= 9, f"its digits are at least 9 pixels tall (got {strokes[3] - strokes[1]})")
        print(f"{kind}: icon at {icon_box}, reading at {strokes}")

        # 2. A click on the icon opens the panel on the bar, next to the icon; the next one hides it.
        # The self-test showed the panel in the middle of the screen: a click hides it first.
        if icon_box and strokes:
            icon_point = centre(icon_box)
            reading_point = centre(strokes)
            x.move(*icon_point)
            x.click(1)
            wait_until(lambda: not viewable("Tallyvane"), 5)
            time.sleep(0.6)
            x.click(1)
            check(wait_until(lambda: viewable("Tallyvane"), 10), "a click on the icon shows the panel")
            panel = window("Tallyvane") or {}
            Screen(os.path.join(logs, "panel-from-icon.png"))
            check(panel.get("y", 0) + panel.get("height", 0) == bar_top, f"the panel stands on the bar (got {panel!r})")
            check(panel.get("x", -1) <= icon_point[0] <= panel.get("x", -1) + panel.get("width", 0),
                  f"the panel is above the icon at x {icon_point[0]} (got {panel!r})")
            time.sleep(0.6)
            x.click(1)
            check(wait_until(lambda: not viewable("Tallyvane"), 10), "the next click hides it")

            # The reading answers clicks as the icon does.
            time.sleep(0.6)
            x.move(*reading_point)
            x.click(1)
            check(wait_until(lambda: viewable("Tallyvane"), 10), "a click on the reading shows the panel")
            time.sleep(0.6)
            x.click(1)
            check(wait_until(lambda: not viewable("Tallyvane"), 10), "and hides it")

            # 3. A right click opens the host's menu.
            time.sleep(0.6)
            x.move(*icon_point)
            before = x.popups()
            x.click(3)
            opened = wait_until(lambda: x.popups() - before, 10)
            check(opened, "a right click on the icon opens the menu")
            time.sleep(0.5)
            Screen(os.path.join(logs, "menu.png"))
            x.keys("Escape")
            check(wait_until(lambda: not (x.popups() - before), 10), "Escape closes the menu")

            # 4. The menu's open item: the panel next to the icon the menu came from.
            menu_path = bus.call_sync(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                      GLib.Variant("(ss)", (ITEM_INTERFACE, "Menu")), None,
                                      Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
            layout = bus.call_sync(item, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000,
                                   None).unpack()
            ids = {props.get("label"): item_id for item_id, props, _ in layout[1][2]}
            check("Open Tallyvane" in ids, f"the menu has its open item (got {sorted(k for k in ids if k)!r})")
            if "Open Tallyvane" in ids:
                # As the host does when the user chooses the item.
                bus.call_sync(item, menu_path, "com.canonical.dbusmenu", "Event",
                              GLib.Variant("(isvu)", (ids["Open Tallyvane"], "clicked", GLib.Variant("s", ""), 0)),
                              None, Gio.DBusCallFlags.NONE, 5000, None)
                check(wait_until(lambda: viewable("Tallyvane"), 10), "the open item shows the panel")
                panel = window("Tallyvane") or {}
                Screen(os.path.join(logs, "panel-from-menu.png"))
                check(panel.get("x", -1) <= icon_point[0] <= panel.get("x", -1) + panel.get("width", 0)
                      and panel.get("y", 0) + panel.get("height", 0) == bar_top,
                      f"the open item puts the panel above the icon at x {icon_point[0]} (got {panel!r})")
                time.sleep(0.6)
                x.move(*icon_point)
                x.click(1)
                check(wait_until(lambda: not viewable("Tallyvane"), 10), "a click hides it")

            # 5. Clicks fast and slow: every one moves the panel.
            made_hidden = 0  # clicks made while the panel was hidden
            showed = 0
            followed = 0
            x.move(*icon_point)
            for pause in CLICK_PAUSES:
                time.sleep(pause)
                was_shown = viewable("Tallyvane")
                x.click(1)
                moved = wait_until(lambda: viewable("Tallyvane") != was_shown, 3)
                followed += 1 if moved else 0
                if not was_shown:
                    made_hidden += 1
                    showed += 1 if moved else 0
                    if not moved:
                        Screen(os.path.join(logs, f"lost-click-{made_hidden}.png"))
            total = len(CLICK_PAUSES)
            print(f"{kind}: {total} clicks on the icon, {followed} moved the panel; "
                  f"{made_hidden} made while it was hidden, {showed} of them showed it")
            check(followed == total, f"every click moved the panel ({followed} of {total})")

        # 6. No host complained about the items.
        complaints = [line for line in desktop.log_text().splitlines() if "No such property" in line
                      or "No property" in line or "UnknownProperty" in line]
        check(not complaints, f"no host log line about a missing property (got {complaints[:3]!r})")

        # Quit from the menu; the program ends.
        if "Quit Tallyvane" in ids:
            bus.call_sync(item, menu_path, "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (ids["Quit Tallyvane"], "clicked", GLib.Variant("s", ""), 0)),
                          None, Gio.DBusCallFlags.NONE, 5000, None)
            check(app.wait(20) is not None, "the menu's quit item ends the program")
        check(wait_until(lambda: not owner(slot), 10), "the reading slot leaves the tray with the program")
        app.end()

        # 7. A pinned panel that the window manager minimised ("show desktop"): it is not on the
        #    screen, so a click on the icon brings it back rather than hiding it unseen.
        page = page_script(logs, "tray-reading-pinned-page.js", script, prefix="const pinPanel = true;")
        app = Program(exe, logs, "tallyvane-pinned", args=[f"--self-test={page}"],
                      extra_env={"XDG_CURRENT_DESKTOP": desktop.desktop_name})
        check(wait_until(lambda: owner(f"org.kde.StatusNotifierItem-{app.process.pid}-2"), 60),
              "the pinned run shows its reading")
        check(wait_until(lambda: viewable("Tallyvane"), 20), "the pinned run shows the panel")
        time.sleep(1.0)
        panel = window("Tallyvane")
        if check(panel is not None and icon_box is not None, "the pinned panel and the icon are on the screen"):
            x.iconify(panel["id"])
            check(wait_until(lambda: not viewable("Tallyvane"), 10), "minimising hides the panel")
            time.sleep(0.6)
            x.move(*centre(icon_box))
            x.click(1)
            check(wait_until(lambda: viewable("Tallyvane"), 5),
                  "a click on the icon brings the minimised panel back")
            Screen(os.path.join(logs, "panel-after-minimise.png"))
    except GLib.Error as error:
        check(False, f"a D-Bus call failed: {error.message}")
    finally:
        if app:
            app.end()
        desktop.stop()
    return checks.finish(logs)


if __name__ == "__main__":
    sys.exit(main())
