// Runs inside the real page for freeze.py: posts one oversized call through the bridge as the page
// would (`invoke` of the desktop tests' prelude), then a cheap one, and reports when each was
// answered. globalThis.__freezeCase names the call: "members" (an argument object of a million
// members) or "icon" (a windowsIcon of two million numbers).
const status = { provider: "codex", remaining: 40, cached: false, demo: false };
function hugeCall(name) {
  if (name === "members") {
    const args = { language: "en" };
    for (let i = 0; i < 1000000; i += 1) args[`k${i}`] = i;
    return { cmd: "set_language", args };
  }
  return { cmd: "set_tray_summary", args: { summary: "s", status, windowsIcon: new Array(2000000).fill(255) } };
}

globalThis.__tallyvaneSelfTest = {
  async shown() {
    const message = hugeCall(globalThis.__freezeCase);
    // The signal to freeze.py (it sees the start-at-login entry go), which then times the main loop.
    await invoke({ cmd: "set_startup_enabled", args: { enabled: false } });
    await wait(3000);
    const started = performance.now();
    const huge = invoke(message).then((answer) => ({ answer, ms: Math.round(performance.now() - started) }));
    const cheap = invoke({ cmd: "panel_pinned", args: {} }).then(() => Math.round(performance.now() - started));
    const [answered, cheapMs] = await Promise.all([huge, cheap]);
    await wait(1000);
    const answer = JSON.stringify(answered.answer);
    return { hugeMs: answered.ms, cheapMs, answer: answer.length > 300 ? `${answer.slice(0, 300)}…` : answer };
  },
  async hidden() {
    return {};
  },
};
