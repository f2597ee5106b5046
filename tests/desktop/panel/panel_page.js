// Runs inside the real page (app/self_test.hpp) for panel_test.py, which puts the mode first:
//   globalThis.__panelTestMode = "menu" or "dialog";
// Each stage runs this script anew, so what must last lives on globalThis beside it.
// The one thing the test sees from outside: turning start at login off removes its entry.
const signalTheTest = () => call("set_startup_enabled", { enabled: false });

async function acceptTerms() {
  const gate = document.querySelector(".consent-gate");
  if (!gate) return;
  gate.querySelector("input[type=checkbox]").click();
  await until(() => !gate.querySelector("button.primary").disabled);
  gate.querySelector("button.primary").click();
  await until(() => document.querySelector(".quick-footer-version"));
}

// The test right-clicks, types the reload and history keys and clicks the back and forward
// buttons, then presses F8. A reload in between would end this function with the page.
async function menuStage() {
  globalThis.__panelToken = crypto.randomUUID();
  const keys = [];
  const finished = new Promise((resolve) => {
    const listener = (event) => {
      if (["Control", "Shift", "Alt"].includes(event.key)) return;
      if (event.key === "F8") {
        removeEventListener("keydown", listener, true);
        resolve(true);
        return;
      }
      const held = (event.ctrlKey ? "Ctrl+" : "") + (event.shiftKey ? "Shift+" : "") + (event.altKey ? "Alt+" : "");
      keys.push(held + event.key);
    };
    addEventListener("keydown", listener, true);
  });
  await signalTheTest();
  return {
    token: globalThis.__panelToken,
    timeOrigin: performance.timeOrigin,
    keys,
    finished: await Promise.race([finished, wait(30000).then(() => false)]),
  };
}

// Many calls around a save dialog: every reply and channel message must arrive, in order, while
// the dialog is still open (the test closes it a few seconds after it appeared).
async function dialogStage() {
  const arrived = [];
  const at = [];
  const numbered = (index) =>
    call("panel_pinned").then(() => {
      arrived.push(index);
      at.push(performance.now());
    });
  const bridge = window.__tallyvaneBridge;
  const deliver = bridge.deliver;
  const delivered = [];
  bridge.deliver = (id, index, text) => {
    if (id.startsWith("ch-dialog-")) delivered.push(`${id} ${index}`);
    else deliver(id, index, text);
  };
  const calls = [];
  for (let i = 0; i < 100; i += 1) calls.push(numbered(i));
  const exported = call("save_usage_export", { format: "csv", content: "day,tokens\n" }).then((answer) => ({
    answer,
    at: performance.now(),
  }));
  for (let i = 100; i < 200; i += 1) calls.push(numbered(i));
  const echoes = [];
  for (let i = 0; i < 5; i += 1) {
    const id = `ch-dialog-${i}`;
    echoes.push(
      call("diagnostics_echo", { channel: id, n: i }).then(() => {
        delivered.push(`${id} reply`);
        at.push(performance.now());
      }),
    );
  }
  const allArrived = await Promise.race([Promise.all([...calls, ...echoes]).then(() => true), wait(20000).then(() => false)]);
  const lastArrival = Math.max(...at);
  const { answer, at: exportAnsweredAt } = await exported;
  bridge.deliver = deliver;
  return {
    allArrived,
    arrivedInOrder: arrived.length === 200 && arrived.every((index, position) => index === position),
    delivered,
    exportAnswer: answer,
    msBeforeTheDialogClosed: Math.round(exportAnsweredAt - lastArrival),
  };
}

globalThis.__tallyvaneSelfTest = {
  async shown() {
    await acceptTerms();
    return globalThis.__panelTestMode === "menu" ? menuStage() : dialogStage();
  },
  async hidden() {
    return { token: globalThis.__panelToken ?? null, timeOrigin: performance.timeOrigin };
  },
};
