#!/usr/bin/python3
"""The leftover check of the desktop entries: it passes the command's own exit code on, and a
process the command leaves running, even one that detached into a session of its own, fails the
run and is killed.

Usage: run_leaving_no_process_test.py <path of run-leaving-no-process.py>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache of the shared module in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop"))
from desktop_driver import Checks  # noqa: E402

checks = Checks("leftover check test")
check = checks.check


def main():
    launcher = sys.argv[1]
    marker = tempfile.mkdtemp(prefix="tallyvane-leftover-")
    pid_file = os.path.join(marker, "sleeper.pid")
    cases = [
        ("nothing left", ["true"], 0, False),
        ("its own exit code", ["sh", "-c", "exit 3"], 3, False),
        ("a detached daemon", ["sh", "-c", f"(setsid sh -c 'echo $$ > {pid_file}; exec sleep 300' &); sleep 0.2"],
         1, True),
    ]
    for what, command, expected, leaves in cases:
        run = subprocess.run(["/usr/bin/python3", launcher, *command], capture_output=True, text=True, timeout=60)
        check(run.returncode == expected, f"{what}: exit code {run.returncode}, expected {expected}")
        check(("left 1 process" in run.stderr) == leaves, f"{what}: report {run.stderr!r}")
        if leaves:
            check("sleep 300" in run.stderr, f"{what}: the report names the process ({run.stderr!r})")
            pid = int(open(pid_file).read())
            time.sleep(0.2)
            check(not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split(") ")[1][0] == "Z",
                  f"{what}: the left process was killed")
    shutil.rmtree(marker, ignore_errors=True)
    return checks.finish(launcher)


if __name__ == "__main__":
    sys.exit(main())
