// The page's side of the soak (soak.py): runs inside the real panel page until the soak's end,
// doing what a user's page does, at random: refreshes and history reads, connects and forgets with
// their two-phase change (answered, declined or left unanswered), language and theme switches
// through Settings, moves between the panel's views, dialogs, notices, tray summaries, large late
// answers, and quiet spells of 11 to 40 s in which the bridge says nothing while answers are due.
//
// soak.py puts `globalThis.__soak = { until, seed }` first (until: epoch ms). Counts are kept in
// localStorage, so a run that starts again after a crash goes on counting; the stage answers
// them at the end, once every call has been answered (or after a last wait).
const countsKey = "tallyvane.soak.counts";
const maxInFlight = 16;
const lastWaitMs = 180000;

function random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
}

const stored = JSON.parse(localStorage.getItem(countsKey) ?? "null") ?? { actions: {}, answers: {}, runs: 0 };
stored.runs += 1;
const next = random(globalThis.__soak.seed + stored.runs * 7919);
const pick = (list) => list[Math.floor(next() * list.length)];
const between = (low, high) => low + Math.floor(next() * (high - low));
const save = () => localStorage.setItem(countsKey, JSON.stringify(stored));
const counted = (table, key) => {
  table[key] = (table[key] ?? 0) + 1;
};

// Calls in flight: each is counted by how it ended.
const inFlight = new Set();
function track(kind, promise) {
  const entry = { kind, started: performance.now() };
  inFlight.add(entry);
  promise.then((answer) => {
    inFlight.delete(entry);
    const outcome = answer.thrown !== undefined ? "refused" : answer.ok ? "ok" : "error";
    counted(stored.answers, `${kind} ${outcome}`);
  });
  return promise;
}
const tracked = (kind, cmd, args = {}) => track(kind, call(cmd, args));

// Channel messages of the soak's own changes, by channel id; anything else goes on to the page.
const soakChannels = new Map();
{
  const bridge = window.__tallyvaneBridge;
  if (!bridge.__soakChannels) {
    const deliver = bridge.deliver;
    bridge.deliver = (id, index, text) => {
      const handler = soakChannels.get(id);
      if (handler === undefined) return deliver(id, index, text);
      if (text === null) soakChannels.delete(id);
      else handler(JSON.parse(text));
    };
    bridge.__soakChannels = true;
  }
}

// A credential change: the page answers the change message with saved true or false, or leaves
// it unanswered (the back end then gives up after 30 s).
function change(kind, cmd, args) {
  const channel = `ch-soak-${crypto.randomUUID()}`;
  const reply = pick(["saved", "saved", "declined", "unanswered"]);
  soakChannels.set(channel, (message) => {
    counted(stored.actions, `${kind} message ${reply}`);
    if (reply !== "unanswered") tracked("finish_connection_change", "finish_connection_change", { id: message.id, saved: reply === "saved" });
  });
  // The back end posts before it answers: once answered, the channel has nothing more to bring.
  return tracked(kind, cmd, { ...args, ready: channel }).finally(() => soakChannels.delete(channel));
}

async function clickAndWait(find, shown) {
  const target = await until(find, 5000);
  if (!target) return false;
  target.click();
  return Boolean(await until(shown, 10000));
}
const rail = (selector, index = 0) => () => document.querySelectorAll(selector)[index] ?? null;
const toSettings = () =>
  clickAndWait(rail(".quick-rail-bottom .rail-button", 2), () => document.querySelector(".quick-language [role=combobox]"));

const languages = ["en", "fr", "ar", "es", "ja", "pt-BR", "de"];
async function chooseLanguage() {
  if (!(await toSettings())) return "no-settings";
  const id = pick(languages);
  const opened = await clickAndWait(
    () => document.querySelector(".quick-language [role=combobox]"),
    () => document.querySelector(`.app-select-menu [role=option][lang="${id}"]`),
  );
  if (!opened) return "no-menu";
  document.querySelector(`.app-select-menu [role=option][lang="${id}"]`).click();
  const root = document.documentElement;
  return (await until(() => root.lang === id && !root.classList.contains("loading-initial-language"), 15000)) ? "ok" : "not-active";
}

async function chooseTheme() {
  if (!(await toSettings())) return "no-settings";
  // The appearance choice is the one whose three buttons carry names of their own.
  const group = [...document.querySelectorAll(".settings-choices")].find((choices) => {
    const buttons = choices.querySelectorAll("button");
    return buttons.length === 3 && [...buttons].every((button) => button.hasAttribute("aria-label"));
  });
  if (!group) return "no-choice";
  pick([...group.querySelectorAll("button")]).click();
  return "ok";
}

const views = [
  [".rail-mark", 0, () => document.querySelector(".quick-providers")],
  [".quick-rail > .rail-button:not(.rail-mark)", 0, () => document.querySelector(".costs-view")],
  [".quick-rail-providers .rail-button", 0, () => document.querySelector(".quick-detail")],
  [".quick-rail-bottom .rail-button", 0, () => true],
  [".quick-rail-bottom .rail-button", 1, () => true],
  [".quick-rail-bottom .rail-button", 2, () => document.querySelector(".quick-language")],
];
async function navigate() {
  const [selector, index, shown] = pick(views);
  return (await clickAndWait(rail(selector, index), shown)) ? "ok" : "missing";
}

function large(count) {
  const members = {};
  const tag = between(0, 1e9);
  for (let i = 0; i < count; i += 1) members[`m${tag}_${i}`] = { n: i, text: `value ${i}` };
  return members;
}
const icon = () => Array.from({ length: 4096 }, (_, i) => (i * 37) % 256);
const reading = () => ({ provider: pick(["codex", "claude", "cursor", "openrouter"]), remaining: between(0, 101), cached: next() < 0.3, demo: false, warning: next() < 0.3 });

// Every action: its kind and what it does. A call is not waited for here.
const actions = [
  [8, "refresh codex", () => tracked("refresh_provider codex", "refresh_provider", { providerId: "codex", forceRefresh: next() < 0.5 })],
  [6, "refresh claude", () => tracked("refresh_provider claude", "refresh_provider", { providerId: "claude", claudeLive: true, forceRefresh: next() < 0.5 })],
  [2, "refresh cursor", () => tracked("refresh_provider cursor", "refresh_provider", { providerId: "cursor" })],
  [6, "refresh additional", () => tracked("refresh_additional_provider", "refresh_additional_provider", { providerId: pick(["openrouter", "deepseek"]), forceRefresh: next() < 0.5 })],
  [4, "history", () => tracked("read_usage_history", "read_usage_history", { providerId: pick(["claude", "codex"]), days: pick([30, 90, 365]) })],
  [5, "connect additional", () => change("connect_additional_provider", "connect_additional_provider", { providerId: pick(["openrouter", "deepseek"]), token: `sk-soak-${between(0, 1e9)}`, generation: crypto.randomUUID() })],
  [4, "forget additional", () => change("forget_additional_provider", "forget_additional_provider", { providerId: pick(["openrouter", "deepseek"]) })],
  [4, "connect token", () => change("connect_account_token", "connect_account_token", { providerId: "codex", token: `soak-token-${between(0, 1e9)}`, generation: crypto.randomUUID() })],
  [3, "forget token", () => change("forget_account_token", "forget_account_token", { providerId: pick(["codex", "cursor"]) })],
  [2, "saved connection", () => tracked("saved_connection_matches", "saved_connection_matches", { connectionId: pick(["codex", "external-openrouter"]), generation: crypto.randomUUID() })],
  [4, "language", chooseLanguage],
  [3, "theme", chooseTheme],
  [6, "navigate", navigate],
  [2, "export dialog", () => tracked("save_usage_export", "save_usage_export", { format: pick(["csv", "json"]), content: "day,tokens\n2026-01-01,5\n" })],
  [1, "support dialog", () => tracked("save_support_export", "save_support_export", { kind: pick(["preferences", "diagnostics"]), content: "{}" })],
  [1, "import dialog", () => tracked("open_preferences_import", "open_preferences_import")],
  [2, "notice", () => tracked("queue_usage_notification", "queue_usage_notification", { notices: [{ id: crypto.randomUUID(), providerId: "codex", metricLabel: "Session", kind: pick(["low", "threshold", "reset"]) }] })],
  [1, "notification state", () => tracked("notification_permission", "notification_permission")],
  [3, "tray summary", () => tracked("set_tray_summary", "set_tray_summary", { summary: `Soak ${between(0, 1000)}`, status: reading(), items: null, more: null, windowsIcon: next() < 0.5 ? icon() : null })],
  [2, "pin", () => tracked("set_panel_pinned", "set_panel_pinned", { pinned: next() < 0.3 })],
  // A large answer that comes 11 to 30 s after its call, often after the engine has dropped the
  // JavaScript context of the call's message (the test hooks' echo, held back on the pool).
  [4, "late answer", () => tracked("diagnostics_echo", "diagnostics_echo", { delayMs: between(11000, 30000), members: large(between(100, 3000)) })],
  [5, "quiet", () => wait(between(11000, 40000))],
];
const totalWeight = actions.reduce((sum, [weight]) => sum + weight, 0);
function chooseAction() {
  let left = next() * totalWeight;
  for (const action of actions) {
    left -= action[0];
    if (left < 0) return action;
  }
  return actions[actions.length - 1];
}

globalThis.__tallyvaneSelfTest = {
  async shown() {
    const gate = document.querySelector(".consent-gate");
    if (gate) {
      gate.querySelector("input[type=checkbox]").click();
      await until(() => !gate.querySelector("button.primary").disabled);
      gate.querySelector("button.primary").click();
      await until(() => document.querySelector(".quick-footer-version"));
    }
    const saver = setInterval(save, 2000);
    while (Date.now() < globalThis.__soak.until) {
      while (inFlight.size >= maxInFlight && Date.now() < globalThis.__soak.until) await wait(250);
      const [, kind, run] = chooseAction();
      counted(stored.actions, kind);
      const done = run();
      // UI steps and quiet spells are waited for; calls run on.
      if (["language", "theme", "navigate"].includes(kind)) counted(stored.answers, `${kind} ${await done}`);
      if (kind === "quiet") await done;
      await wait(between(200, 3000));
    }
    await until(() => inFlight.size === 0, lastWaitMs);
    stored.unanswered = [...inFlight].map((entry) => `${entry.kind} after ${Math.round((performance.now() - entry.started) / 1000)} s`);
    clearInterval(saver);
    save();
    return stored;
  },
  async hidden() {
    return {};
  },
};
