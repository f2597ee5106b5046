#!/usr/bin/python3
"""The panel keeps its page whatever the user clicks or types, and a native dialog holds no reply
back: the real executable under Xvfb on a private session bus, driven through XTest and its
self-test seam.

1. A right-click shows no engine menu (no grab, so the panel keeps the focus and stays shown), and
   the reload and history keys and the mouse's back and forward buttons reach the page without
   reloading it: the value it holds in memory and its time origin are the same afterwards.
2. Many calls around a command that opens a save dialog: every reply and channel message arrives,
   in order, while the dialog is still open.

Usage: panel_test.py <tallyvane executable> <page script> <artifacts folder>
Run it inside `xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --` (CTest does).
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # no cache of the shared module in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_driver import Checks, Program, XInput, page_script, viewable, wait_until, window  # noqa: E402

PANEL = "Tallyvane"
EXPORT_DIALOG = "Export Tallyvane usage"
# What the test types, and how the page reads each.
KEYS = [("F5", "F5"), ("Control_L+r", "Ctrl+r"), ("Control_L+Shift_L+r", "Ctrl+Shift+R"),
        ("Alt_L+Left", "Alt+ArrowLeft"), ("Alt_L+Right", "Alt+ArrowRight"), ("BackSpace", "Backspace")]

checks = Checks("panel test")
check = checks.check


def start(exe, script, logs, mode):
    page = page_script(logs, f"{mode}-page.js", script, prefix=f'globalThis.__panelTestMode = "{mode}";')
    return Program(exe, logs, mode, [f"--self-test={page}"])


def menu_and_keys(exe, script, logs):
    program = start(exe, script, logs, "menu")
    x = XInput()
    try:
        check(program.page_signalled(60), "the page is ready")
        panel = window(PANEL)
        if not check(panel is not None and panel["viewable"], "the panel is shown"):
            return
        x.move(panel["x"] + panel["width"] // 2, panel["y"] + panel["height"] // 2)
        time.sleep(0.3)
        popups = x.popups()

        x.click(3)
        time.sleep(1.0)
        check(x.popups() == popups, "a right-click opens no menu")
        check(viewable(PANEL), "the panel stays shown after a right-click")
        x.keys("Escape")  # closes a menu, should one have opened

        for keys, _ in KEYS:
            x.keys(keys)
            time.sleep(0.2)
        for button in (8, 9):  # the mouse's back and forward buttons
            x.click(button)
            time.sleep(0.2)
        time.sleep(1.0)
        x.keys("F8")  # the page's sign that the test is done

        shown = program.stage("shown", 60) or {}
        check(shown.get("finished") is True, f"the page saw the end of the test ({program.lines().get('failed', '')})")
        check(shown.get("keys") == ["Escape"] + [read for _, read in KEYS],
              f"every key reached the page (got {shown.get('keys')})")
        hidden = program.stage("hidden", 30) or {}
        check(shown.get("token") is not None and hidden.get("token") == shown.get("token"),
              "the value the page holds in memory survived")
        check(shown.get("timeOrigin") is not None and hidden.get("timeOrigin") == shown.get("timeOrigin"),
              "the page was not reloaded")
        check(program.wait(30) == 0, "the self-test ends with 0")
    finally:
        program.end()


def replies_during_a_dialog(exe, script, logs):
    program = start(exe, script, logs, "dialog")
    x = XInput()
    try:
        dialog = wait_until(lambda: (window(EXPORT_DIALOG) or {}).get("viewable") and window(EXPORT_DIALOG), 60)
        if not check(dialog, "the save dialog opens"):
            return
        time.sleep(3.0)  # the dialog stays open this long; every reply must arrive meanwhile
        x.move(dialog["x"] + dialog["width"] // 2, dialog["y"] + dialog["height"] // 2)
        time.sleep(0.3)
        x.keys("Escape")
        check(wait_until(lambda: not viewable(EXPORT_DIALOG), 10), "Escape closes the dialog")

        shown = program.stage("shown", 60) or {}
        check(shown.get("allArrived") is True, f"every call was answered ({program.lines().get('failed', '')})")
        check(shown.get("arrivedInOrder") is True, "the replies arrived in the order of the calls")
        delivered = shown.get("delivered", [])
        for channel in (f"ch-dialog-{i}" for i in range(5)):
            seen = [entry.split(" ", 1)[1] for entry in delivered if entry.split(" ", 1)[0] == channel]
            check(seen == ["0", "1", "2", "3", "reply"], f"{channel}: messages, end marker, then the reply (got {seen})")
        check(shown.get("exportAnswer") == {"ok": True, "value": False}, f"the cancelled dialog answers false "
              f"(got {shown.get('exportAnswer')})")
        gap = shown.get("msBeforeTheDialogClosed")
        check(isinstance(gap, (int, float)) and gap > 1500,
              f"everything arrived while the dialog was open (last arrival {gap} ms before it closed)")
        check(program.wait(30) == 0, "the self-test ends with 0")
    finally:
        program.end()


def main():
    exe, script, artifacts = sys.argv[1:4]
    logs = os.path.join(artifacts, "panel")
    menu_and_keys(exe, script, logs)
    replies_during_a_dialog(exe, script, logs)
    return checks.finish(logs)


if __name__ == "__main__":
    sys.exit(main())
