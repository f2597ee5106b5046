#!/usr/bin/python3
"""The page's settings survive a run on a full disk: the real executable with its data folder on a
small file system of its own (a tmpfs of 8 MiB, mounted in a private mount namespace, so that it
goes with the test however the test ends).

1. With room: the page stores its settings; the program quits.
2. The file system is filled to its last byte; the program runs, the page tries to store other
   settings (the engine cannot write, and on its own loses its storage file); it quits.
3. The room is given back; the program runs: the page finds the settings of step 1.

As root the test runs in a mount namespace; otherwise in a user namespace with a mount
namespace and a session bus of its own. Where neither can be made it says so and skips (77).

Usage: full_disk_test.py <tallyvane executable> <page script> <artifacts folder>
Run it inside `xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --` (CTest does).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache of the shared module in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_driver import Checks, Program, page_script  # noqa: E402

INNER = "TALLYVANE_FULL_DISK_INNER"
SIZE = "8m"
SKIPPED = 77
SAVED = {"legalVersion": "1.1-providers-7", "language": "de", "theme": "dark", "refreshMinutes": 15}
WANTED_ON_A_FULL_DISK = {"legalVersion": "1.1-providers-7", "language": "fr", "theme": "light"}

checks = Checks("full disk test")
check = checks.check


def namespace_commands():
    """The ways this machine offers to mount a file system that only the test sees."""
    ways = []
    if os.geteuid() == 0:
        ways.append(["unshare", "--mount", "--propagation", "private", "--"])
    # Without root: a user namespace, whose root may mount; the outer session bus would not take
    # that user, so the test brings a bus of its own.
    ways.append(["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", "--",
                 "dbus-run-session", "--"])
    return ways


def can_mount(way):
    folder = tempfile.mkdtemp(prefix="tallyvane-mount-probe-")
    try:
        probe = way[:way.index("--") + 1] + ["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder]
        return subprocess.run(probe, capture_output=True).returncode == 0
    except OSError:
        return False
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def outer():
    for way in namespace_commands():
        if can_mount(way):
            env = dict(os.environ, **{INNER: "1"})
            return subprocess.run(way + [sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode
    print("full disk test: skipped: no private mount namespace can be made here (unshare refused as root and "
          "as a user), so no small file system can be filled", file=sys.stderr)
    return SKIPPED


def fill(folder):
    """Writes until the file system takes no byte more: large pieces, then smaller ones."""
    for number, size in enumerate((1 << 20, 1 << 16, 1 << 12, 1 << 9, 1)):
        fd = os.open(os.path.join(folder, f"filler-{number}"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(fd, b"\0" * size)
        except OSError:
            pass
        finally:
            os.close(fd)
    return os.statvfs(folder).f_bavail


def free(folder):
    for name in os.listdir(folder):
        if name.startswith("filler-"):
            os.remove(os.path.join(folder, name))


def run(exe, script, logs, home, name, write):
    page = page_script(logs, f"{name}-page.js", script, prefix=f"globalThis.__storageCase = {json.dumps({'write': write})};")
    program = Program(exe, logs, name, [f"--self-test={page}"], home=home)
    try:
        shown = program.stage("shown", 120)
        code = program.wait(60)
        check(code == 0, f"{name}: the program ends with 0 (got {code})")
        return shown
    finally:
        program.end()


def inner():
    exe, script, artifacts = sys.argv[1:4]
    logs = os.path.join(artifacts, "full-disk")
    os.makedirs(logs, exist_ok=True)
    root = tempfile.mkdtemp(prefix="tallyvane-full-disk-")
    home = os.path.join(root, "home")
    os.makedirs(home)
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={SIZE},mode=0700", "tmpfs", home], check=True)
        first = run(exe, script, logs, home, "1-with-room", SAVED)
        check(first is not None and first.get("stored") is True, f"with room: the settings are stored ({first})")

        left = fill(home)
        check(left == 0, f"the file system is full ({left} blocks left)")
        full = run(exe, script, logs, home, "2-full", WANTED_ON_A_FULL_DISK)
        print(f"full disk test: on the full disk the page found {full and full.get('found')}")
        free(home)

        after = run(exe, script, logs, home, "3-room-again", None)
        found = after and after.get("found")
        print(f"full disk test: with room again the page found {found}")
        check(found is not None and json.loads(found) == SAVED,
              f"with room again the page finds the settings stored before the full disk (found {found})")
    finally:
        subprocess.run(["umount", "--lazy", home])
        shutil.rmtree(root, ignore_errors=True)
    return checks.finish(logs)


if __name__ == "__main__":
    sys.exit(inner() if os.environ.get(INNER) == "1" else outer())
