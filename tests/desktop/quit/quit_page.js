// Runs inside the real page (app/self_test.hpp) for quit_test.py, which puts the case first:
//   globalThis.__quitTestCase = { work: "forget" | "codex" | "export" | "notifications" | "settings", quitByPage: true | false };
// It starts the work, tells the test (turning start at login off removes its entry), and, when
// the page is to quit, calls quit_app a second later. Nothing here returns: the program ends.
// The forget's channel message arrives; the page never answers it.
function channelMessage(id) {
  const bridge = window.__tallyvaneBridge;
  const deliver = bridge.deliver;
  return new Promise((resolve) => {
    bridge.deliver = (channel, index, text) => {
      if (channel === id) resolve(text);
      else deliver(channel, index, text);
    };
  });
}

globalThis.__tallyvaneSelfTest = {
  async shown() {
    const { work, quitByPage } = globalThis.__quitTestCase;
    if (work === "forget") {
      const message = channelMessage("ch-quit-forget");
      call("forget_account_token", { providerId: "codex", ready: "ch-quit-forget" });
      await Promise.race([message, wait(20000)]);
    } else if (work === "codex") {
      call("refresh_provider", { providerId: "codex" });
    } else if (work === "settings") {
      await call("open_notification_settings");
    } else if (work === "notifications") {
      // Also read when the page starts; the notification server on the bus never answers.
      call("notification_permission");
    } else {
      call("save_usage_export", { format: "csv", content: "day,tokens\n" });
    }
    await call("set_startup_enabled", { enabled: false });
    if (quitByPage) {
      await wait(1000);
      call("quit_app");
    }
    // Held from globalThis: an unreachable pending promise would be collected, ending the stage.
    await new Promise((resolve) => {
      globalThis.__quitTestHold = resolve;
    });
  },
  async hidden() {
    return {};
  },
};
