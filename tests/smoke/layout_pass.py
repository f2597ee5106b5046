"""The layout pass of the desktop smoke test: the home folder it runs in, the script it runs
(self_test.js, the page's layout check and panel_layout.js) and the checks of what it answered."""
import json
import os
import sqlite3
from datetime import datetime, timedelta, timezone

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402


def read(path):
    with open(path) as file:
        return file.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        file.write(text)


def seed_local_sign_ins(home, env, fake_codex):
    """What a user of all three core tools has at home, as the panel's discovery finds it: Claude
    Code's session logs, a Codex sign-in with its logs and the Codex tool on PATH (the test
    helper's app-server, answering with a nearly used session window), and a Cursor installation
    that is not signed in (a lookup would leave this machine)."""
    now = datetime.now().astimezone().replace(microsecond=0)

    def on_day(day, before):
        # `before` earlier than now's time of day on one of the last 14 local days (13 is today),
        # but never before that day began, so that today always has its entry.
        moment = now - timedelta(days=13 - day)
        return max(moment.replace(hour=0, minute=0, second=0), moment - before)

    def stamp(moment):
        return moment.astimezone(timezone.utc).isoformat().replace("+00:00", "Z")

    claude = []
    for day in range(14):
        at = stamp(on_day(day, timedelta(minutes=5)))
        usage = {"input_tokens": 1200 + 300 * day, "output_tokens": 4000 + 900 * (day % 5),
                 "cache_read_input_tokens": 150000 + 20000 * (day % 3), "cache_creation_input_tokens": 8000}
        claude.append(json.dumps({"parentUuid": None, "type": "assistant", "timestamp": at, "message": {
            "type": "message", "id": f"msg_smoke_{day}", "model": "claude-sonnet-4-5", "usage": usage}}))
    write(os.path.join(home, ".claude", "projects", "smoke", "session.jsonl"), "\n".join(claude) + "\n")

    codex = os.path.join(home, ".codex")
    write(os.path.join(codex, "auth.json"), json.dumps({"OPENAI_API_KEY": None, "tokens": {"account_id": "acct-smoke"}}))
    for day in range(14):
        at = on_day(day, timedelta(minutes=10))
        tokens = {"input_tokens": 90000 + 7000 * day, "cached_input_tokens": 60000, "output_tokens": 6000 + 500 * day,
                  "reasoning_output_tokens": 0}
        tokens["total_tokens"] = tokens["input_tokens"] + tokens["output_tokens"]
        lines = [
            {"timestamp": stamp(at), "type": "turn_context", "payload": {"model": "gpt-5", "cwd": home}},
            {"timestamp": stamp(at), "type": "event_msg", "payload": {"type": "token_count", "info": {
                "total_token_usage": tokens, "model_context_window": 272000}, "rate_limits": None}},
        ]
        write(os.path.join(codex, "sessions", at.strftime("%Y/%m/%d"), f"rollout-smoke-{day}.jsonl"),
              "".join(json.dumps(line) + "\n" for line in lines))
    # A second model with a sliver of today's tokens, so that the model list shows a share under 0.1 %.
    at = on_day(13, timedelta(minutes=20))
    sliver = {"input_tokens": 40, "cached_input_tokens": 0, "output_tokens": 10, "reasoning_output_tokens": 0, "total_tokens": 50}
    lines = [
        {"timestamp": stamp(at), "type": "turn_context", "payload": {"model": "gpt-5.4-mini", "cwd": home}},
        {"timestamp": stamp(at), "type": "event_msg", "payload": {"type": "token_count", "info": {
            "total_token_usage": sliver, "model_context_window": 272000}, "rate_limits": None}},
    ]
    write(os.path.join(codex, "sessions", at.strftime("%Y/%m/%d"), "rollout-smoke-sliver.jsonl"),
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
    options = json.loads(read(os.path.join(os.path.dirname(os.path.abspath(layout_check)), "panel_options.json")))
    parts = [read(self_test), "{\n" + read(layout_check) + "\n}", f"const panelLayoutOptions = {json.dumps(options)};",
             read(os.path.join(os.path.dirname(os.path.abspath(self_test)), "panel_layout.js"))]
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


def check_layout_states(states, shots, screens, check):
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
        # The page draws its own 6 px scroll bar, so WebKitGTK lays out the width the browser tests do.
        check(state.get("gutter") in (0, 6), f"layout {name}: the content's scroll bar takes 0 or 6 px (got {state.get('gutter')})")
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
