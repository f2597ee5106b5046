#!/usr/bin/python3
"""Desktop smoke test: the real executable, the embedded page in the real WebKitGTK view, the real
command bridge, the single-instance hand-over, localStorage across a restart, and the layout of
the panel's main views in all seven languages.

Usage: desktop_smoke.py <tallyvane executable> <self-test script> <artifacts folder>
                        <layout check script> <screenshots folder> <fake Codex app-server>
Run it inside `xvfb-run -a dbus-run-session --` (CTest does). Only lines with the self-test
prefix are read from the program's output: the web engine prints noise of its own.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache of the modules below in the source tree
from layout_pass import check_layout_states, layout_script, seed_local_sign_ins  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "desktop"))
from desktop_driver import home_environment, page_script  # noqa: E402

PREFIX = "TVSELFTEST "
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr)


def result_lines(text):
    lines = {}
    for line in text.splitlines():
        if line.startswith(PREFIX):
            word, _, rest = line[len(PREFIX):].partition(" ")
            lines.setdefault(word, rest)
    return lines


def all_result_lines(text, word):
    """Every result line of `word`, parsed."""
    found = []
    for line in text.splitlines():
        if line.startswith(PREFIX + word + " "):
            try:
                found.append(json.loads(line[len(PREFIX) + len(word) + 1:]))
            except json.JSONDecodeError:
                found.append(None)
    return found


def stage(lines, name):
    try:
        return json.loads(lines.get(name, "null")) or {}
    except json.JSONDecodeError:
        return {}


def main():
    exe, script, artifacts, layout_check, screens, fake_codex = sys.argv[1:7]
    os.makedirs(artifacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="tallyvane-smoke-")
    env = home_environment(home)
    logs = os.path.join(artifacts, "desktop-smoke")
    os.makedirs(logs, exist_ok=True)
    page = page_script(logs, "self-test-page.js", script)

    def start(name, *args, extra_env=None, run_env=None):
        run_env = dict(run_env or env, **(extra_env or {}))
        out = open(os.path.join(logs, f"{name}.out"), "w+")
        err = open(os.path.join(logs, f"{name}.err"), "w+")
        return subprocess.Popen([exe, *args], env=run_env, stdout=out, stderr=err), out, err

    def finish(process, out, err, timeout):
        try:
            code = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            code = process.wait()
            failures.append(f"{os.path.basename(out.name)} did not end within {timeout} s")
        out.seek(0)
        err.seek(0)
        return code, out.read(), err.read()

    # 1. No session bus and no icon: one line about the bus, the start failure, exit code 1.
    code, _, err = finish(*start("missing-icon", "--test-without-icon", "--test-dismiss-dialogs",
                                 extra_env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}), timeout=60)
    check(code == 1, f"start without icon exits 1 (got {code})")
    check(err.count("running without the single-instance guard") == 1, "one line about the missing session bus")
    check("Tallyvane could not start: error encountered during setup hook: Application icon is missing\n\n"
          "Open Tallyvane again. If it keeps failing, email support@tallyvane.app with this message.\n" in err,
          "the start-failure message for the missing icon")

    # Start at login was turned on at that first launch, before the icon was missed.
    config = env["XDG_CONFIG_HOME"]
    entry = os.path.join(config, "autostart", "app.tallyvane.desktop.desktop")
    check(os.path.exists(entry) and f"Exec={exe}\n" in open(entry).read(), "the autostart entry starts this program")
    marker = os.path.join(config, "app.tallyvane.desktop", "startup-default-v1")
    check(os.path.exists(marker) and open(marker).read() == "initialized\n", "the start-at-login marker is written")
    check("Could not initialize Start at login" not in err, "start at login initialised without complaint")

    # 2. First start: drives the page; a second start hands over to it and exits.
    screenshot = os.path.join(artifacts, "quick-panel.png")
    first = start("first", f"--self-test={page}", f"--self-test-screenshot={screenshot}",
                  "--self-test-expect-second-instance")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and "started" not in result_lines(open(first[1].name).read()):
        if first[0].poll() is not None:
            break
        time.sleep(0.1)
    second_started = time.monotonic()
    code, second_out, _ = finish(*start("second"), timeout=30)
    check(code == 0, f"a second start exits 0 (got {code})")
    check(time.monotonic() - second_started < 15, "a second start exits at once")
    check("started" not in result_lines(second_out), "a second start does not run the program again")

    code, out, _ = finish(*first, timeout=120)
    lines = result_lines(out)
    check(code == 0, f"first start's self-test ends with 0 (got {code}; {lines.get('failed', '')})")
    check("second-instance" in lines, "the first instance saw the second start")
    shown = stage(lines, "shown")
    expectations = {
        "origin": "tallyvane://app",
        "secureContext": True,
        "visibility": "visible",
        "identity": "Tallyvane 0.1.5",
        "moduleScriptRan": True,
        "dynamicImport": "object",
        "channel": {"delivered": [["ch-selftest", 0, '{"channel":"ch-selftest","n":1}'],
                                  ["ch-selftest", 1, '{"channel":"ch-selftest","n":1}'],
                                  ["ch-selftest", 2, '{"channel":"ch-selftest","n":1}'],
                                  ["ch-selftest", 3, None]],
                    "reply": {"ok": True, "value": {"channel": "ch-selftest", "n": 1}}},
        "badChannel": {"ok": False, "error": "The channel of `diagnostics_echo` is not a channel id."},
        "echo": {"ok": True, "value": {"n": 50.5, "text": "zäh ✓", "list": [1, None, True]}},
        "echoWithoutArgs": {"ok": True, "value": {}},
        "taskArguments": {
            "ok": False,
            "error": "invalid args `providerId` for command `refresh_additional_provider`: "
            "command refresh_additional_provider missing required key providerId",
        },
        "malformedCall": {"thrown": "The command call has no command name."},
        "argsNotObject": {"thrown": "The arguments of `diagnostics_echo` are not a JSON object."},
        "notText": {"thrown": "The command call is not the JSON text of a call."},
        "withoutId": {"thrown": "The command call has no call id."},
        "tooLong": {"thrown": "The request is too large: Tallyvane accepts at most 32,000,000 characters in one "
                    "command call."},
        "tooManyValues": {"thrown": "The request is too large: Tallyvane accepts at most 16,384 values, nested at "
                          "most 32 deep, in one command call."},
        "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "randomUUID": True,
        "shellPlatform": "linux",
        "fetchOwnAsset": 200,
        "fetchMissing": 404,
        "evalBlocked": True,
        "storedBefore": None,
        "consentAsked": True,
        "stayedAfterNavigation": True,
    }
    for key, want in expectations.items():
        check(shown.get(key) == want, f"shown.{key} is {want!r} (got {shown.get(key)!r})")
    check(shown.get("menuAnswer") == "The repository could not be opened.",
          f"the options menu's repository item reports the back end's refusal (got {shown.get('menuAnswer')!r})")
    check(os.path.getsize(screenshot) > 1000 if os.path.exists(screenshot) else False, "a screenshot was saved")

    hidden = stage(lines, "hidden")
    check(hidden.get("visibility") == "hidden", f"the page knows it is hidden (got {hidden.get('visibility')!r})")
    # 250 ms timers over 5 s: about 20 ticks at full rate, 2 or 3 when throttled to one per 2 s.
    ticks, elapsed = hidden.get("ticks", 0), hidden.get("elapsedMs", 0)
    check(hidden.get("measured") and ticks >= 15 and elapsed < 6500,
          f"timers keep their rate while the window is hidden (got {ticks} ticks in {elapsed} ms)")

    # 3. Restart: what the page stored is still there; the page's quit_app ends the program.
    code, out, _ = finish(*start("restart", f"--self-test={page}"), timeout=120)
    restart_lines = result_lines(out)
    restart = stage(restart_lines, "shown")
    check(code == 0, f"quit_app ends the restarted program with 0 (got {code}; {restart_lines.get('failed', '')})")
    check("hidden" not in restart_lines and "done" not in restart_lines, "the restarted program ended through quit_app")
    check(shown.get("stored") is not None and restart.get("storedBefore") == shown.get("stored"),
          "localStorage keeps its value across a restart")
    check(restart.get("consentAsked") is False, "the accepted terms are kept across a restart")

    subprocess.run(["rm", "-rf", home], check=False)

    # 4. The panel's main views in the real engine, in all seven languages, each looked at by the
    # page's layout check, with the connections a user of all three core tools has.
    layout_home = tempfile.mkdtemp(prefix="tallyvane-layout-")
    layout_env = home_environment(layout_home)
    seed_local_sign_ins(layout_home, layout_env, fake_codex)
    combined = page_script(logs, "layout-script.js", prefix=layout_script(script, layout_check))
    os.makedirs(screens, exist_ok=True)
    for old in os.listdir(screens):
        if old.endswith(".png"):
            os.remove(os.path.join(screens, old))
    started = time.monotonic()
    code, out, _ = finish(*start("layout", f"--self-test={combined}", f"--self-test-layout={screens}",
                                 run_env=layout_env), timeout=240)
    check(code == 0, f"the layout pass ends with 0 (got {code}; {result_lines(out).get('failed', '')})")
    check_layout_states(all_result_lines(out, "layout"), all_result_lines(out, "layout-screen"), screens, check)
    print(f"layout pass took {time.monotonic() - started:.1f} s")
    subprocess.run(["rm", "-rf", layout_home], check=False)

    if failures:
        print(f"desktop smoke test: {len(failures)} failed; logs in {logs}", file=sys.stderr)
        return 1
    print(f"desktop smoke test passed; screenshot {screenshot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
