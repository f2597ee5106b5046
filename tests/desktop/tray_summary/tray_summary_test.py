#!/usr/bin/python3
"""The tray summary of the real executable, read over D-Bus from its StatusNotifierItems: the page
sends summaries through the real bridge (tray_summary.js) and this checks the tooltip, the label
beside the icon and the reading slot's painted picture, on a desktop whose tray draws no labels.

Usage: tray_summary_test.py <tallyvane executable> <self-test script> <artifacts folder>
Run it inside `xvfb-run -a dbus-run-session --config-file=tests/bus/session.conf --` (CTest does).
"""
import json
import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.dont_write_bytecode = True  # no cache of the shared module in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_driver import home_environment, name_has_owner, page_script, wait_until  # noqa: E402

PREFIX = "TVSELFTEST "
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr)


def main():
    exe, script, artifacts = sys.argv[1:4]
    logs = os.path.join(artifacts, "tray-summary")
    os.makedirs(logs, exist_ok=True)
    home = tempfile.mkdtemp(prefix="tallyvane-tray-summary-")
    env = home_environment(home)
    env["XDG_CURRENT_DESKTOP"] = "KDE"
    out = open(os.path.join(logs, "tallyvane.out"), "w+")
    err = open(os.path.join(logs, "tallyvane.err"), "w+")
    page = page_script(logs, "tray-summary-page.js", script)
    app = subprocess.Popen([exe, f"--self-test={page}"], env=env, stdout=out, stderr=err)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    item = f"org.kde.StatusNotifierItem-{app.pid}-1"

    slot = f"org.kde.StatusNotifierItem-{app.pid}-2"

    def prop(name, owner=item):
        try:
            return bus.call_sync(owner, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                                 Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
        except GLib.Error:
            return None

    try:
        check(wait_until(lambda: name_has_owner(bus, slot), 60), "the reading slot joins the tray with the low-allowance badge")
        check(prop("Id", slot) == "tallyvane-reading", f"the slot's id (got {prop('Id', slot)!r})")
        check(prop("XAyatanaLabel") == "", "no label where the host draws none")
        tooltip = prop("ToolTip")
        check(tooltip is not None and tooltip[2] == "Tallyvane · Codex 40% left", f"tooltip (got {tooltip!r})")
        check((prop("ToolTip", slot) or ("", [], "", ""))[2] == "Tallyvane · Codex 40% left", "the slot's tooltip")
        pictures = prop("IconPixmap", slot) or []
        check(sorted((w, h) for w, h, _ in pictures) == [(s, s) for s in (16, 22, 24, 32, 48)],
              "the reading painted in five square sizes")
        # ARGB, straight alpha: the strokes are amber over a dark pill. How fully a stroke covers a
        # pixel depends on the font fontconfig picks, so only ask for fully covered ones.
        painted = [bytes(data[i:i + 4]) for w, h, data in pictures if w == 48 for i in range(0, len(data), 4)]
        check(any(pixel == bytes((255, 255, 197, 105)) for pixel in painted), "fully covered strokes are amber")
        check(not any(pixel[0] == 255 and pixel[1:] == bytes((248, 248, 248)) for pixel in painted),
              "and none near-white")
        check(prop("OverlayIconPixmap") == [], "no overlay on the main icon")

        check(wait_until(lambda: not name_has_owner(bus, slot), 20), "no status: the slot leaves the tray")
        check(prop("XAyatanaLabel") == "", "and no label")
        check(prop("ToolTip")[2] == "Tallyvane · ", "the empty summary's tooltip")

        code = app.wait(timeout=60)
        check(code == 0, f"the self-test ends with 0 (got {code})")
        out.seek(0)
        lines = [line[len(PREFIX):] for line in out.read().splitlines() if line.startswith(PREFIX)]
        shown = next((json.loads(line[6:]) for line in lines if line.startswith("shown ")), {})
        check(shown.get("low") == {"ok": True, "value": None}, f"the summary is applied (got {shown.get('low')!r})")
        refused = shown.get("refused", {})
        check(refused.get("ok") is False and "invalid args `status`" in str(refused.get("error")),
              f"a remaining of 256 is refused by the reader (got {refused!r})")
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()

    if failures:
        print(f"tray summary test: {len(failures)} failed; logs in {logs}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
