// The reading engine in Chromium: the schedulers call the lookups, the tray summary goes out with
// the icon drawn on a real canvas, the alerts show and dismiss, and the planner queues a notice.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { panelShellScript, panelViewport, startPage, watchProblems } from "./harness.mjs";

// The panel's shell answering the lookups with two windows read just now and an empty history,
// and taking a tray summary only within the back end's limits (the fixture page brings its
// checks); `overrides` gives the envelope of single commands, `handlers` the source of more.
function shellScript(overrides, handlers = "") {
  return panelShellScript({
    // The windows reset at the same moment after a reload: alert keys and notice ids hold the
    // reset minute, and a reload must meet the same windows, however long the test took.
    prelude: `
      const hour = 3600000;
      const first_load = Number(sessionStorage.getItem("first-load") ?? Date.now());
      sessionStorage.setItem("first-load", String(first_load));`,
    handlers: `
      set_tray_summary: (args) => {
        const refusal = window.__trayRefusal(args);
        if (refusal !== undefined) throw refusal;
      },
      refresh_provider: (args) => ({ id: args.providerId, name: "", plan: "pro", color: "", initials: "CX", spendToday: null,
        metrics: [{ label: "Session", usedPercent: 40, resetAt: first_load + hour, periodMinutes: 300 },
                  { label: "Weekly", usedPercent: 85, resetAt: first_load + 24 * hour }], fetchedAt: Date.now() }),
      read_usage_history: () => ({ today: "2026-01-01", days: [], models: [], coverageStart: null, rateTableDate: "2026-01-01",
        recordCount: 0, scannedAt: Date.now(), periodDays: 30, available: true, partial: false }),
      ...Object.fromEntries(Object.entries(${JSON.stringify(overrides)}).map(([name, envelope]) => [name, enveloped(envelope)])),
      ${handlers}`,
  });
}

const settings = {
  legalVersion: "1.1-providers-7",
  liveProviders: ["codex"],
  alerts: [{ key: "a1", providerId: "codex", threshold: 80, enabled: true }],
  notifications: { enabled: true },
};

describe("the reading engine in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  async function open(overrides = {}, { more_settings = {}, handlers = "" } = {}) {
    const context = await page.browser.newContext({ viewport: panelViewport });
    await context.addInitScript(shellScript(overrides, handlers));
    await context.addInitScript((text) => localStorage.setItem("tallyvane.settings.v2", text), JSON.stringify({ ...settings, ...more_settings }));
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.usage_url);
    return { tab, context, problems };
  }

  const posted = (tab, cmd) => tab.evaluate((name) => window.__posted.filter((m) => m.cmd === name).map((m) => m.args), cmd);
  const state = async (tab) => JSON.parse(await tab.getByTestId("state").textContent());

  /** The bounding box of the drawn pixels and whether every drawn pixel is white. */
  function drawn(pixels) {
    const box = { left: 32, top: 32, right: -1, bottom: -1 };
    let white = true;
    for (let at = 0; at < pixels.length; at += 4) {
      if (pixels[at + 3] === 0) continue;
      const x = (at / 4) % 32;
      const y = Math.floor(at / 4 / 32);
      Object.assign(box, { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) });
      white &&= pixels[at] === 255 && pixels[at + 1] === 255 && pixels[at + 2] === 255;
    }
    return { box, white };
  }

  it("reads the connection and sends the tray summary with the provider's icon", async () => {
    const { tab, context, problems } = await open();
    await tab.waitForFunction(() => window.__posted.some((m) => m.cmd === "set_tray_summary" && m.args.status !== null));
    assert.deepEqual(await posted(tab, "refresh_provider"), [{ providerId: "codex", configDirectory: null, forceRefresh: false }]);
    assert.deepEqual(await posted(tab, "read_usage_history"), [{ providerId: "codex", configDirectory: null, days: 30 }]);
    const summaries = await posted(tab, "set_tray_summary");
    const last = summaries.at(-1);
    assert.equal(last.summary, "Codex Session 60%\u00a0left");
    assert.deepEqual(last.status, { provider: "codex", remaining: 60, cached: false, demo: false, warning: false });
    assert.equal(last.windowsIcon.length, 4096);
    const { box, white } = drawn(last.windowsIcon);
    assert.ok(white, "the icon is painted white");
    // An 80-pixel logo drawn 30 pixels large, centred: within pixels 1..30.
    assert.ok(box.left >= 1 && box.top >= 1 && box.right <= 30 && box.bottom <= 30 && box.right - box.left > 20, JSON.stringify(box));
    assert.equal((await state(tab)).tray_failed, false);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("draws a catalogue provider's mark and has no icon for an unknown id", async () => {
    const { tab, context } = await open();
    const pixels = await tab.evaluate(() => window.__trayIcon("zai"));
    assert.equal(pixels.length, 4096);
    const { box, white } = drawn(pixels);
    assert.ok(white && box.left >= 1 && box.right <= 30 && box.right - box.left > 10, JSON.stringify(box));
    assert.equal(await tab.evaluate(() => window.__trayIcon("nobody")), null);
    await context.close();
  });

  it("shows an alert that stays dismissed, and queues its notice once", async () => {
    const { tab, context, problems } = await open();
    const alert = tab.locator(".usage-alerts .notice");
    await alert.waitFor();
    assert.equal(await alert.locator("span").textContent(), "Codex: Weekly is 85%\u00a0used (alert at 80%).");
    assert.equal(await tab.locator(".usage-alerts").getAttribute("aria-label"), "Usage alerts");
    await tab.getByRole("button", { name: "Dismiss Codex: Weekly is 85%\u00a0used (alert at 80%)." }).click();
    await tab.locator(".usage-alerts").waitFor({ state: "detached" });
    const dismissed = JSON.parse(await tab.evaluate(() => localStorage.getItem("tallyvane.alert-dismissals.v1")));
    assert.equal(dismissed.length, 1);
    assert.match(dismissed[0], /^a1:codex:Weekly:\d+$/);

    await tab.waitForFunction(() => window.__posted.some((m) => m.cmd === "queue_usage_notification"));
    const [call] = await posted(tab, "queue_usage_notification");
    assert.deepEqual(
      call.notices.map(({ providerId, metricLabel, kind }) => ({ providerId, metricLabel, kind })),
      [{ providerId: "codex", metricLabel: "Weekly", kind: "threshold" }],
    );
    assert.match(call.notices[0].id, /^[0-9a-f]{64}$/);
    const history = JSON.parse(await tab.evaluate(() => localStorage.getItem("tallyvane.notification-history.v1")));
    assert.deepEqual(history.receipts.map((receipt) => receipt.id), [call.notices[0].id]);

    // A reload neither shows the dismissed alert nor repeats the notice.
    await tab.reload();
    await tab.getByTestId("state").waitFor();
    await tab.waitForFunction(() => window.__posted.some((m) => m.cmd === "set_tray_summary" && m.args.status !== null));
    assert.equal(await tab.locator(".usage-alerts").count(), 0);
    assert.deepEqual(await posted(tab, "queue_usage_notification"), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("fits an over-long amount to the tray and keeps the other readings current", async () => {
    // DeepSeek reads at once, Codex a little later: the amount is first the main status, then
    // an item beside the Codex reading.
    const { tab, context, problems } = await open(
      {},
      {
        more_settings: { trayProviders: 3, additionalConnections: [{ id: "deepseek", label: "DeepSeek", consentVersion: 1 }] },
        handlers: `
          refresh_additional_provider: (args) => ({ id: args.providerId, name: "DeepSeek", plan: null, metrics: [],
            amounts: [{ label: "Balance", value: 123456789012.123456, currency: null, unit: "prepaid credit units of the team" }],
            fetchedAt: Date.now(), cached: false, notice: null }),
          refresh_provider: async (args) => {
            await new Promise((resolve) => setTimeout(resolve, 400));
            return defaults.refresh_provider(args);
          },`,
      },
    );
    await tab.waitForFunction(() => window.__posted.some((m) => m.cmd === "set_tray_summary" && m.args.status?.provider === "codex"));
    const summaries = await posted(tab, "set_tray_summary");
    const amount = { provider: "deepseek", value: "123,456,789,012.12346\u00a0prepaid credit units of t…", cached: false, demo: false, warning: false };
    assert.deepEqual(summaries.find((args) => args.status?.provider === "deepseek")?.status, amount);
    const last = summaries.at(-1);
    assert.deepEqual([last.summary, last.status.remaining, last.items, last.more], ["Codex Session 60%\u00a0left", 60, [last.status, amount], 0]);
    assert.equal((await state(tab)).tray_failed, false);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("tells the panel when the back end refuses the summary", async () => {
    const { tab, context } = await open({ set_tray_summary: { ok: false, error: "Tray is unavailable" } });
    await tab.waitForFunction(() => JSON.parse(document.querySelector("[data-testid=state]")?.textContent ?? "{}").tray_failed === true);
    await context.close();
  });
});
