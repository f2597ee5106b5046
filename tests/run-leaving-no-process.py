#!/usr/bin/python3
"""Runs a desktop test and fails it when it leaves a process behind.

The script makes itself a subreaper: every process the test starts stays below it, also one
that detaches (daemons fork twice and leave their session), so nothing escapes the count. Once
the test command has ended and a short grace for processes that are on their way out has passed,
every process still there is named, killed, and the run fails.

Usage: run-leaving-no-process.py <command> [arguments...]
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
GRACE_SECONDS = 5.0


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as text:
            return text.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def children():
    """This script's running children (zombies are reaped, not counted)."""
    own = os.getpid()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as text:
                stat = text.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1 and int(fields[1]) == own and fields[0] not in ("Z", "X"):
            found[int(entry)] = command_line(entry)
    return found


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("run-leaving-no-process: cannot become a subreaper", file=sys.stderr)
        return 2
    code = subprocess.call(sys.argv[1:])

    deadline = time.monotonic() + GRACE_SECONDS
    while True:
        reap()
        left = children()
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    if not left:
        return code

    named = dict(left)
    for _ in range(20):  # killing one may hand its own children over to this script
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
        reap()
        left = children()
        named.update(left)
        if not left:
            break
    print(f"run-leaving-no-process: the test left {len(named)} process(es) running:", file=sys.stderr)
    for pid, line in sorted(named.items()):
        print(f"  {pid}: {line}", file=sys.stderr)
    return code if code != 0 else 1


if __name__ == "__main__":
    sys.exit(main())
