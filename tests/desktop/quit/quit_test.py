#!/usr/bin/python3
"""Quitting with work in flight: the real executable under Xvfb on a private session bus ends
within 2 s of the quit (the tray menu's quit item, quit_app from the page, or SIGTERM), with exit
code 0, however it is quit and whatever runs:

- a forget_account_token whose channel message the page never answers: the change counts as
  declined, so the saved token file is left exactly as it was;
- a Codex lookup against the fake app-server that never answers (itself, or a grandchild in its
  process group that holds the pipes), or whose grandchild left its group and session: no process
  of it is left;
- a save dialog open in its nested main loop;
- a read of the notification state while the notification server on the bus never answers;
- the desktop's notification settings opened for the user: that tool outlives the quit.

However it ends, no work is left unfinished (the program says so on standard error when the quit's
grace ran out).

Usage: quit_test.py <tallyvane executable> <page script> <fake app-server> <artifacts folder>
Run it inside `xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --` (CTest does).
"""
import json
import os
import select
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.dont_write_bytecode = True  # no cache of the shared module in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_driver import Checks, Program, name_has_owner, page_script, viewable, wait_until  # noqa: E402

QUIT_WITHIN = 2.0  # seconds from the quit to the end of the process
LEFT_UNFINISHED = "work still running at quit was left unfinished"
NOTIFICATION_SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                   "platform", "linux", "notification_server_stub.py")
TOKEN_FILE = ("data", "app.tallyvane.desktop", "account-tokens-v1", "codex.bin")
FAKE_FOLDER = "fake-codex"
SETTINGS_TOOL_PID = "settings-tool.pid"

checks = Checks("quit test")
check = checks.check


class Tray:
    """The program's tray item on the session bus."""

    def __init__(self, pid):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.name = f"org.kde.StatusNotifierItem-{pid}-1"

    def on_bus(self):
        return name_has_owner(self.bus, self.name)

    def click_quit(self):
        menu = self.bus.call_sync(self.name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        layout = self.bus.call_sync(self.name, menu, "com.canonical.dbusmenu", "GetLayout",
                                    GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"),
                                    Gio.DBusCallFlags.NONE, 5000, None).unpack()
        ids = [item_id for item_id, props, _ in layout[1][2] if props.get("label") == "Quit Tallyvane"]
        self.bus.call_sync(self.name, menu, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)), None,
                           Gio.DBusCallFlags.NONE, 5000, None)


def fake_processes(home):
    """Processes started from the fake app-server's folder (the child and its grandchild)."""
    folder = os.path.join(home, FAKE_FOLDER)
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as text:
                line = text.read().decode(errors="replace")
            with open(f"/proc/{entry}/stat") as text:
                state = text.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if line.startswith(folder) and state not in ("Z", "X"):
            found.append(int(entry))
    return found


class HungNotificationServer:
    """Owns org.freedesktop.Notifications on the session bus and never answers."""

    def __init__(self, folder):
        self.process = subprocess.Popen(["/usr/bin/python3", NOTIFICATION_SERVER, os.path.join(folder, "notices.jsonl"),
                                         "body", "silent"], stdout=subprocess.PIPE, text=True)
        # It says "ready" once it owns the name; a stub that never does fails the case, not the run.
        said = select.select([self.process.stdout], [], [], 10)[0]
        self.ready = bool(said) and self.process.stdout.readline().strip() == "ready"

    def end(self):
        self.process.terminate()
        self.process.wait()


def prepare(work, scenario, fake_server):
    def lay_out(program):
        token = program.path(*TOKEN_FILE)
        os.makedirs(os.path.dirname(token), mode=0o700)
        with open(token, "wb") as saved:
            saved.write(b"TV-DPAPI sealed bytes of a saved token")
        os.makedirs(program.path(".codex"))
        folder = program.path(FAKE_FOLDER)
        os.makedirs(folder)
        os.symlink(fake_server, os.path.join(folder, "codex"))
        with open(os.path.join(folder, "scenario"), "w") as text:
            text.write(scenario or "silent")
        # The desktop's notification settings: a tool that notes its id and stays open.
        tool = os.path.join(folder, "gnome-control-center")
        with open(tool, "w") as text:
            text.write(f"#!/bin/sh\necho $$ > '{program.path(SETTINGS_TOOL_PID)}'\nexec sleep 1000\n")
        os.chmod(tool, 0o755)
        program.env["XDG_CURRENT_DESKTOP"] = "GNOME"
        program.env["PATH"] = folder + os.pathsep + program.env.get("PATH", "/usr/bin:/bin")
    return lay_out


def settings_tool(home):
    """The id of the settings tool the page opened, once it has started."""
    try:
        with open(os.path.join(home, SETTINGS_TOOL_PID)) as text:
            return int(text.read().strip() or 0) or None
    except (OSError, ValueError):
        return None


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as text:
            return text.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def run_case(exe, script, fake_server, logs, work, scenario, quit_by):
    what = f"{work}{'/' + scenario if scenario else ''}, quit by {quit_by}"
    case = {"work": work, "quitByPage": quit_by == "page"}
    name = f"{work}-{scenario or 'none'}-{quit_by}"
    page = page_script(logs, f"{name}-page.js", script, prefix=f"globalThis.__quitTestCase = {json.dumps(case)};")
    server = HungNotificationServer(logs) if work == "notifications" else None
    if server and not check(server.ready, f"{what}: the notification server is on the bus"):
        server.end()
        return
    program = Program(exe, logs, name, [f"--self-test={page}"],
                      prepare=prepare(work, scenario, fake_server))
    try:
        token = program.path(*TOKEN_FILE)
        saved = (open(token, "rb").read(), os.stat(token).st_mtime_ns)
        tray = Tray(program.process.pid)
        if not check(wait_until(tray.on_bus, 60), f"{what}: the tray item is on the bus"):
            return
        if work == "export":
            ready = wait_until(lambda: viewable("Export Tallyvane usage"), 60)
        elif work == "codex":
            # The silent server records the request it got; the other leaves its grandchild's id.
            started = "received.jsonl" if scenario == "silent" else "grandchild.pid"
            ready = program.page_signalled(60) and wait_until(
                lambda: os.path.exists(program.path(FAKE_FOLDER, started)), 30)
        elif work == "settings":
            ready = program.page_signalled(60) and wait_until(lambda: settings_tool(program.home), 30)
        else:
            ready = program.page_signalled(60)
        if not check(ready, f"{what}: the work is under way"):
            return
        if quit_by != "page":
            time.sleep(1.0)

        if quit_by == "tray":
            asked = time.monotonic()
            tray.click_quit()
        elif quit_by == "sigterm":
            asked = time.monotonic()
            program.process.send_signal(signal.SIGTERM)
        else:
            # The page quits on its own; the loop's end takes the tray item off the bus at once.
            check(wait_until(lambda: not tray.on_bus(), 30, step=0.01), f"{what}: the page's quit_app arrived")
            asked = time.monotonic()
        code = program.wait(10)
        took = time.monotonic() - asked
        check(code == 0, f"{what}: exits with code 0 (got {code})")
        check(code is not None and took < QUIT_WITHIN, f"{what}: exits within {QUIT_WITHIN} s of the quit "
              f"(took {took:.2f} s{'' if code is not None else ' and still runs'})")
        print(f"{what}: ended {took:.2f} s after the quit")
        check(os.path.exists(token) and (open(token, "rb").read(), os.stat(token).st_mtime_ns) == saved,
              f"{what}: the saved token file is unchanged")
        check(not os.path.exists(os.path.splitext(token)[0] + ".tmp"), f"{what}: no half-written token file")
        if work == "codex":
            check(wait_until(lambda: not fake_processes(program.home), 2),
                  f"{what}: no process of the app-server is left (found {fake_processes(program.home)})")
        if work == "settings":
            check(running(settings_tool(program.home)), f"{what}: the settings tool opened for the user still runs")
        program.err.flush()
        with open(program.err.name) as errors:
            check(LEFT_UNFINISHED not in errors.read(), f"{what}: no work is left unfinished at the quit")
    finally:
        for pid in fake_processes(program.home) + ([settings_tool(program.home)] if settings_tool(program.home) else []):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        program.end()
        if server:
            server.end()


def main():
    exe, script, fake_server, artifacts = sys.argv[1:5]
    logs = os.path.join(artifacts, "quit")
    cases = [
        ("forget", None, "tray"),
        ("forget", None, "sigterm"),
        ("codex", "silent", "page"),
        ("codex", "grandchild", "sigterm"),
        ("codex", "escaped_grandchild", "tray"),
        ("export", None, "tray"),
        ("notifications", None, "page"),
        ("settings", None, "sigterm"),
    ]
    for work, scenario, quit_by in cases:
        run_case(exe, script, fake_server, logs, work, scenario, quit_by)
    return checks.finish(logs)


if __name__ == "__main__":
    sys.exit(main())
