// Runs inside the real page (app/self_test.hpp): sends tray summaries through the real bridge
// while tray_summary_test.py reads the tray item over D-Bus.
const send = (args) => call("set_tray_summary", args);

globalThis.__tallyvaneSelfTest = {
  async shown() {
    const low = await send({
      summary: "Codex 40% left",
      status: { provider: "codex", remaining: 40, cached: false, demo: false, warning: true },
      items: null,
      more: null,
      windowsIcon: null,
    });
    const refused = await send({ summary: "x", status: ["codex", 256, null, false, false] });
    await wait(4000);
    const none = await send({ summary: "" });
    await wait(4000);
    return { low, refused, none };
  },
  async hidden() {
    return {};
  },
};
