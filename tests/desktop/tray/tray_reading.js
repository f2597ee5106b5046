// Runs inside the real page (app/self_test.hpp): applies one reading through the real bridge and
// keeps the stage open while real_panels_test.py clicks the tray; the test quits the program.
// With `pinPanel` set before it (page_script's prefix), it pins the panel first.
globalThis.__tallyvaneSelfTest = {
  async shown() {
    if (typeof pinPanel !== "undefined") await call("set_panel_pinned", { pinned: true });
    const applied = await call("set_tray_summary", {
      summary: "Codex 42% left",
      status: { provider: "codex", remaining: 42, cached: false, demo: false, warning: false },
    });
    await wait(280000);
    return { applied };
  },
  async hidden() {
    return {};
  },
};
