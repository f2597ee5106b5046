#!/usr/bin/python3
"""Desktop smoke test: the real executable, the embedded page in the real WebKitGTK view, the real
command bridge, the single-instance hand-over, localStorage across a restart, and the layout of
the panel's main views in four languages.

Usage: desktop_smoke.py <tallyvane executable> <self-test script> <artifacts folder>
                        <layout check script> <screenshots folder> <fake Codex app-server>
Run it inside `xvfb-run -a dbus-run-session --` (CTest does). Only lines with the self-test
prefix are read from the program's output: the web engine prints noise of its own.
"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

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


def program_environment(home):
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "GDK_BACKEND": "x11",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "NO_AT_BRIDGE": "1",
    })
    return env


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        file.write(text)


def seed_local_sign_ins(home, env, fake_codex):
    """What a user of all three core tools has at home, as the panel's discovery finds it: Claude
    Code's session logs, a Codex sign-in with its logs and the Codex tool on PATH (the test
    helper's app-server, answering with a nearly used session window), and a Cursor installation
    that is not signed in (a lookup would leave this machine)."""
    now = datetime.now(timezone.utc).replace(microsecond=0)
    claude = []
    for day in range(14):
        at = (now - timedelta(days=13 - day, minutes=5)).isoformat().replace("+00:00", "Z")
        usage = {"input_tokens": 1200 + 300 * day, "output_tokens": 4000 + 900 * (day % 5),
                 "cache_read_input_tokens": 150000 + 20000 * (day % 3), "cache_creation_input_tokens": 8000}
        claude.append(json.dumps({"parentUuid": None, "type": "assistant", "timestamp": at, "message": {
            "type": "message", "id": f"msg_smoke_{day}", "model": "claude-sonnet-4-5", "usage": usage}}))
    write(os.path.join(home, ".claude", "projects", "smoke", "session.jsonl"), "\n".join(claude) + "\n")

    codex = os.path.join(home, ".codex")
    write(os.path.join(codex, "auth.json"), json.dumps({"OPENAI_API_KEY": None, "tokens": {"account_id": "acct-smoke"}}))
    for day in range(14):
        at = now - timedelta(days=13 - day, minutes=10)
        stamp = at.isoformat().replace("+00:00", "Z")
        tokens = {"input_tokens": 90000 + 7000 * day, "cached_input_tokens": 60000, "output_tokens": 6000 + 500 * day,
                  "reasoning_output_tokens": 0}
        tokens["total_tokens"] = tokens["input_tokens"] + tokens["output_tokens"]
        lines = [
            {"timestamp": stamp, "type": "turn_context", "payload": {"model": "gpt-5", "cwd": home}},
            {"timestamp": stamp, "type": "event_msg", "payload": {"type": "token_count", "info": {
                "total_token_usage": tokens, "model_context_window": 272000}, "rate_limits": None}},
        ]
        write(os.path.join(codex, "sessions", at.strftime("%Y/%m/%d"), f"rollout-smoke-{day}.jsonl"),
              "".join(json.dumps(line) + "\n" for line in lines))
    tools = os.path.join(home, "bin")
    os.makedirs(tools, exist_ok=True)
    os.symlink(fake_codex, os.path.join(tools, "codex"))
    write(os.path.join(tools, "scenario"), "rate_limits_file\n")
    seconds = int(now.timestamp())
    write(os.path.join(tools, "rate_limits.json"), json.dumps({"rateLimits": {
        "limitId": "codex", "planType": "pro",
        "primary": {"usedPercent": 82, "windowDurationMins": 300, "resetsAt": seconds + 2 * 3600 + 17 * 60},
        "secondary": {"usedPercent": 47, "windowDurationMins": 10080, "resetsAt": seconds + 4 * 86400 + 5 * 3600},
        "credits": {"hasCredits": True, "unlimited": False, "balance": "12.50"}},
        "rateLimitsByLimitId": None, "rateLimitResetCredits": {"availableCount": 2}, "ordinaryUsageAllowed": True}))
    env["PATH"] = tools + os.pathsep + env.get("PATH", "")

    cursor = os.path.join(env["XDG_CONFIG_HOME"], "Cursor", "User", "globalStorage", "state.vscdb")
    os.makedirs(os.path.dirname(cursor), exist_ok=True)
    with sqlite3.connect(cursor) as database:
        database.execute("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")


def layout_script(self_test, layout_check):
    """The self-test script with the page's layout check, the panel's options for it (the
    panel_options.json beside it, as the browser tests use it) and the layout pass. The check is
    evaluated exactly as it stands, inside a block of its own so that its names stay its own."""
    options = json.load(open(os.path.join(os.path.dirname(os.path.abspath(layout_check)), "panel_options.json")))
    parts = [open(self_test).read(), "{\n" + open(layout_check).read() + "\n}",
             f"const panelLayoutOptions = {json.dumps(options)};",
             open(os.path.join(os.path.dirname(os.path.abspath(self_test)), "panel_layout.js")).read()]
    return "\n".join(parts)


def crop_to_panel(shot):
    """Cuts a screenshot of the whole screen to the panel's content."""
    whole = GdkPixbuf.Pixbuf.new_from_file(shot["path"])
    left, top = max(0, shot["left"]), max(0, shot["top"])
    width = min(shot["width"], whole.get_width() - left)
    height = min(shot["height"], whole.get_height() - top)
    whole.new_subpixbuf(left, top, width, height).savev(shot["path"], "png", [], [])


def describe(finding):
    if not isinstance(finding, dict):
        return repr(finding)
    where = finding.get("selector") or finding.get("path") or ""
    parts = [str(finding.get("kind", "?")), where]
    if finding.get("text"):
        parts.append(repr(finding["text"]))
    if finding.get("detail"):
        parts.append(str(finding["detail"]))
    return " ".join(part for part in parts if part)


def check_layout_states(states, shots, screens):
    """The answers of the layout pass: every state reached at 360 x 660 logical pixels, real glyphs
    for Japanese and Arabic, no finding of the layout check, and the panel's picture saved. The
    check looks at the whole page in every scroll position of a view, so a finding is reported once
    per view, with the pages that showed it."""
    check(bool(states) and states[-1] == {"done": True}, "the layout pass went through to its end")
    named = [state for state in states if isinstance(state, dict) and "name" in state]
    saved = {shot["name"]: shot for shot in shots if isinstance(shot, dict)}
    found = {}
    for state in named:
        name = state["name"]
        check(not state.get("problem"), f"layout {name}: {state.get('problem')}")
        size = (state.get("innerWidth"), state.get("innerHeight"))
        check(size == (360, 660), f"layout {name}: the page is 360 x 660 logical pixels (got {size[0]} x {size[1]})")
        check(state.get("lang") == state.get("language"), f"layout {name}: the page is in {state.get('language')} "
              f"(got {state.get('lang')!r})")
        check(state.get("dir") == ("rtl" if state.get("language") == "ar" else "ltr"),
              f"layout {name}: the direction is {state.get('dir')!r}")
        if "realGlyphs" in state:
            check(state["realGlyphs"] is True,
                  f"layout {name}: {state.get('language')} text is drawn with real glyphs, not empty boxes")
        for finding in state.get("findings") or []:
            found.setdefault((state.get("language"), state.get("view"), describe(finding)), []).append(name)
        shot = saved.get(name)
        check(shot is not None and os.path.exists(shot["path"]), f"layout {name}: the screenshot was saved")
        if shot is not None and os.path.exists(shot["path"]):
            check((shot.get("width"), shot.get("height")) == (360, 660),
                  f"layout {name}: the window's content is 360 x 660 pixels (got {shot.get('width')} x {shot.get('height')})")
            if "left" in shot:
                crop_to_panel(shot)
    for (language, view, finding), names in found.items():
        check(False, f"layout of {language} {view} in WebKitGTK ({', '.join(names)}): {finding}")
    write(os.path.join(screens, "findings.json"), json.dumps(
        [{"name": state["name"], "findings": state.get("findings") or []} for state in named], indent=2) + "\n")
    print(f"layout pass: {len(named)} states checked in WebKitGTK, {len(found)} findings; screenshots in {screens}")


def main():
    exe, script, artifacts, layout_check, screens, fake_codex = sys.argv[1:7]
    os.makedirs(artifacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="tallyvane-smoke-")
    env = program_environment(home)
    logs = os.path.join(artifacts, "desktop-smoke")
    os.makedirs(logs, exist_ok=True)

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
    first = start("first", f"--self-test={script}", f"--self-test-screenshot={screenshot}",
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
        "malformedCall": {"ok": False, "error": "The command call has no command name."},
        "argsNotObject": {"ok": False, "error": "The arguments of `diagnostics_echo` are not a JSON object."},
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
    code, out, _ = finish(*start("restart", f"--self-test={script}"), timeout=120)
    restart_lines = result_lines(out)
    restart = stage(restart_lines, "shown")
    check(code == 0, f"quit_app ends the restarted program with 0 (got {code}; {restart_lines.get('failed', '')})")
    check("hidden" not in restart_lines and "done" not in restart_lines, "the restarted program ended through quit_app")
    check(shown.get("stored") is not None and restart.get("storedBefore") == shown.get("stored"),
          "localStorage keeps its value across a restart")
    check(restart.get("consentAsked") is False, "the accepted terms are kept across a restart")

    subprocess.run(["rm", "-rf", home], check=False)

    # 4. The panel's main views in the real engine, in four languages, each looked at by the page's
    # layout check, with the connections a user of all three core tools has.
    layout_home = tempfile.mkdtemp(prefix="tallyvane-layout-")
    layout_env = program_environment(layout_home)
    seed_local_sign_ins(layout_home, layout_env, fake_codex)
    combined = os.path.join(logs, "layout-script.js")
    write(combined, layout_script(script, layout_check))
    os.makedirs(screens, exist_ok=True)
    for old in os.listdir(screens):
        if old.endswith(".png"):
            os.remove(os.path.join(screens, old))
    started = time.monotonic()
    code, out, _ = finish(*start("layout", f"--self-test={combined}", f"--self-test-layout={screens}",
                                 run_env=layout_env), timeout=240)
    check(code == 0, f"the layout pass ends with 0 (got {code}; {result_lines(out).get('failed', '')})")
    check_layout_states(all_result_lines(out, "layout"), all_result_lines(out, "layout-screen"), screens)
    print(f"layout pass took {time.monotonic() - started:.1f} s")
    subprocess.run(["rm", "-rf", layout_home], check=False)

    if failures:
        print(f"desktop smoke test: {len(failures)} failed; logs in {logs}", file=sys.stderr)
        return 1
    print(f"desktop smoke test passed; screenshot {screenshot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
