"""What the tests of the real executable under Xvfb share: starting the program in a throw-away
home, reading its self-test lines, finding its windows, and typing and clicking through XTest as
a user would.

Only lines with the self-test prefix are read from the program's output: the web engine prints
noise of its own.
"""
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PREFIX = "TVSELFTEST "
AUTOSTART_ENTRY = os.path.join("autostart", "app.tallyvane.desktop.desktop")


class Checks:
    def __init__(self, name):
        self.name = name
        self.failures = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print(f"FAILED: {what}", file=sys.stderr)
        return condition

    def finish(self, logs):
        if self.failures:
            print(f"{self.name}: {len(self.failures)} failed; logs in {logs}", file=sys.stderr)
            return 1
        print(f"{self.name} passed")
        return 0


PAGE_PRELUDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_prelude.js")


def page_script(folder, name, *scripts, prefix=""):
    """Writes the script a test runs inside the page (`--self-test=`) to folder/name and returns its
    path: the shared prelude, then `prefix` (the test's own set-up lines), then each script file."""
    with open(PAGE_PRELUDE) as prelude:
        texts = [prelude.read(), prefix]
    for script in scripts:
        with open(script) as text:
            texts.append(text.read())
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as script:
        script.write("\n".join(texts))
    return path


def name_has_owner(bus, name):
    """Whether `name` has an owner on `bus`, a Gio.DBusConnection."""
    from gi.repository import Gio, GLib  # only the tests that talk to the bus load gi
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]


def wait_until(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def home_environment(home):
    """The program's environment with `home` as its home folder, the XDG folders inside it (the
    runtime folder made) and the web engine drawing in software."""
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "NO_AT_BRIDGE": "1",
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env.pop("GDK_BACKEND", None)  # the program asks for X11 itself
    return env


class Program:
    """The real executable in a home of its own, its streams in the log folder."""

    def __init__(self, exe, logs, name, args=(), extra_env=None, prepare=None, home=None):
        # A home the test gives is kept at the end (a later start uses it again).
        self.owns_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="tallyvane-desktop-")
        self.env = home_environment(self.home)
        self.env.update(extra_env or {})
        if prepare:
            prepare(self)
        os.makedirs(logs, exist_ok=True)
        self.out = open(os.path.join(logs, f"{name}.out"), "w+")
        self.err = open(os.path.join(logs, f"{name}.err"), "w+")
        self.process = subprocess.Popen([exe, *args], env=self.env, stdout=self.out, stderr=self.err)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def lines(self):
        """The self-test lines so far: word to the rest of its first line."""
        self.out.flush()
        found = {}
        with open(self.out.name) as text:
            for line in text.read().splitlines():
                if line.startswith(PREFIX):
                    word, _, rest = line[len(PREFIX):].partition(" ")
                    found.setdefault(word, rest)
        return found

    def stage(self, word, timeout):
        """The JSON a self-test stage returned, once it has (None when it did not in time)."""
        def ended():
            seen = self.lines()
            return seen if word in seen or "failed" in seen or self.process.poll() is not None else None

        lines = wait_until(ended, timeout)
        if not lines or word not in lines:
            return None
        try:
            return json.loads(lines[word])
        except json.JSONDecodeError:
            return None

    def page_signalled(self, timeout):
        """The page's signal to the test: it turns start at login off, which removes the entry that
        the first start created."""
        entry = os.path.join(self.env["XDG_CONFIG_HOME"], AUTOSTART_ENTRY)
        return wait_until(lambda: os.path.exists(entry), timeout) and wait_until(lambda: not os.path.exists(entry),
                                                                                 timeout)

    def wait(self, timeout):
        """The exit code, or None when it still runs after `timeout` seconds."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)


def window(name):
    """A top-level window by its title as X sees it: {id, viewable, x, y, width, height}, or None."""
    result = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    fields = {}
    for key, pattern in (("id", r"Window id: (0x[0-9a-f]+)"), ("x", r"Absolute upper-left X:\s+(-?\d+)"),
                         ("y", r"Absolute upper-left Y:\s+(-?\d+)"), ("width", r"Width:\s+(\d+)"),
                         ("height", r"Height:\s+(\d+)")):
        found = re.search(pattern, result.stdout)
        if not found:
            return None
        fields[key] = int(found.group(1), 0)
    fields["viewable"] = "Map State: IsViewable" in result.stdout
    return fields


def viewable(name):
    found = window(name)
    return found is not None and found["viewable"]


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XInput:
    """A second X client that types and clicks through XTest, and sees which popups are up.

    There is no window manager: the keyboard goes to the window under the pointer. Taking the
    focus or grabbing from here would count as a focus loss for the panel, which then hides."""

    def __init__(self):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x, t = self.xlib, self.xtst
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.display = x.XOpenDisplay(None)
        self.root = x.XDefaultRootWindow(self.display)

    def sync(self):
        self.xlib.XSync(self.display, 0)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.sync()

    def click(self, button):
        self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.sync()

    def iconify(self, window_id):
        """Asks the window manager to minimise the window, as "show desktop" does."""
        self.xlib.XIconifyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XIconifyWindow(self.display, window_id, 0)
        self.sync()

    def keys(self, combination):
        """Types one combination such as "Control_L+Shift_L+r" (X key names joined by "+")."""
        codes = [self.xlib.XKeysymToKeycode(self.display, self.xlib.XStringToKeysym(name.encode()))
                 for name in combination.split("+")]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.sync()

    def popups(self):
        """The top-level windows on screen that bypass the window manager: menus, tooltips."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.sync()
        if not self.xlib.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(children), ctypes.byref(count)):
            return set()
        found = set()
        for i in range(count.value):
            attributes = WindowAttributes()
            if (self.xlib.XGetWindowAttributes(self.display, children[i], ctypes.byref(attributes))
                    and attributes.override_redirect and attributes.map_state == 2):  # IsViewable
                found.add(children[i])
        if children:
            self.xlib.XFree(children)
        return found
