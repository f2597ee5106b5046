#!/usr/bin/python3
"""Answers that come late: the real executable under Xvfb on a private session bus answers page
calls long after their messages (late_answers_page.js):

1. Six pairs of echoes of the test hooks' diagnostics_echo with one large argument, made 12 s
   apart and each answered 21 s after it was made: the first answer of a pair comes after the web
   engine has dropped the JavaScript context of its call's message (10 s after the last one),
   while the second call's message is in a new one.
2. Two calls answered more than 20 s after the page's last message, one after the other, with the
   page otherwise quiet: an echo held back 21 s on the pool, with channel messages before its
   answer, and a forget whose channel message the page never answers, which fails after the back
   end's 30 s wait.

Every answer must arrive, right and in order, the program must go on answering, and it must end
normally.

Usage: late_answers_test.py <tallyvane executable> <page script> <artifacts folder>
Run it inside `xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --` (CTest does).
"""
import json
import os
import sys

sys.dont_write_bytecode = True  # no cache of the shared module in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_driver import Checks, Program, page_script  # noqa: E402

QUIET_AT_LEAST_MS = 20000

checks = Checks("late answers test")
check = checks.check


def echo(args):
    return {"ok": True, "value": args}


def main():
    exe, script, artifacts = sys.argv[1:4]
    logs = os.path.join(artifacts, "late-answers")
    page = page_script(logs, "late-answers-page.js", script)
    program = Program(exe, logs, "late-answers", [f"--self-test={page}"])
    try:
        shown = program.stage("shown", 340)
        if not check(shown is not None, f"the page's calls were answered (lines: {program.lines()})"):
            check(program.wait(0) is None, f"the program still runs (exit code {program.process.returncode})")
            return checks.finish(logs)
        quiet = shown["quiet"]
        message = json.dumps({"channel": "ch-late", "delayMs": 21000, "text": "zäh ✓"}, separators=(",", ":"),
                             ensure_ascii=False)
        expected = [
            echo({"channel": "ch-late", "delayMs": 21000, "text": "zäh ✓"}),
            {"ok": False, "error": "connection_settings_unavailable"},
        ]
        check(len(quiet) == len(expected), f"two quiet rounds ran (got {len(quiet)})")
        for got, want in zip(quiet, expected):
            what = f"quiet round {got['round']}"
            check(got["answer"] == want, f"{what}: the answer (got {got['answer']!r}, want {want!r})")
            check(got["quietMs"] >= QUIET_AT_LEAST_MS,
                  f"{what}: the page was quiet at least {QUIET_AT_LEAST_MS} ms before it (got {got['quietMs']} ms)")
            print(f"{what}: answered after {got['quietMs']} ms of quiet")
        channel = quiet[0].get("channel") if quiet else None
        check(channel == [[0, message], [1, message], [2, message], [3, None]],
              f"quiet round 0: the channel's messages and end came before the answer (got {channel!r})")
        check(shown["overlappingRight"] == [True] * 12,
              f"each large answer of the pairs is what was sent (got {shown['overlappingRight']})")
        check(shown["after"] == echo({"text": "still here"}), f"a call afterwards is answered (got {shown['after']!r})")
        check(program.stage("hidden", 30) is not None, "the hidden stage ran")
        code = program.wait(30)
        check(code == 0, f"the program ended with exit code 0 (got {code})")
    finally:
        program.end()
    return checks.finish(logs)


if __name__ == "__main__":
    sys.exit(main())
