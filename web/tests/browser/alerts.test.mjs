// The usage alerts in the panel: a rule's line appears above every page once a fresh reading
// crosses its threshold, a dismissal keeps it away across a reload, and the section fits the
// panel in every language and both themes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { look, panelShellScript, panelViewport, startPage, watchProblems } from "./harness.mjs";

const accepted = "1.1-providers-7";
const rule = { key: "codex-30", providerId: "codex", threshold: 30, enabled: true };

// Codex reads one session window at the share the test keeps in sessionStorage ("codex-used"),
// resetting an hour after the first load, so a reload meets the same window (the alert's key
// holds its reset minute).
const shell_script = panelShellScript({
  prelude: `
    const first_load = Number(sessionStorage.getItem("first-load") ?? Date.now());
    sessionStorage.setItem("first-load", String(first_load));`,
  handlers: `
    refresh_provider: (args) => ({ id: args.providerId, name: "", plan: "pro", color: "", initials: "", spendToday: null,
      metrics: [{ label: "Session", usedPercent: Number(sessionStorage.getItem("codex-used") ?? 20),
                  resetAt: first_load + 3600000, periodMinutes: 300 }], fetchedAt: Date.now() }),`,
});

describe("the usage alerts in the panel", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  async function open({ used = 20, language = "en" } = {}) {
    const context = await page.browser.newContext({ locale: "en-US", viewport: panelViewport });
    await context.addInitScript(shell_script);
    await context.addInitScript(
      ([settings, used]) => {
        // Seeded once: a reload keeps what the page stored since.
        if (sessionStorage.getItem("seeded") !== null) return;
        localStorage.setItem("tallyvane.settings.v2", settings);
        sessionStorage.setItem("codex-used", String(used));
        sessionStorage.setItem("seeded", "1");
      },
      [JSON.stringify({ legalVersion: accepted, liveProviders: ["codex"], alerts: [rule], language, remaining: false }), used],
    );
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.url);
    await tab.locator(".quick-shell").waitFor();
    return { tab, context, problems };
  }

  const reading_shown = (tab, percent) =>
    tab.waitForFunction((text) => document.querySelector(".quick-providers")?.textContent?.includes(text), `${percent}%`);
  const lines = (tab) => tab.locator(".usage-alerts .notice span").allTextContents();
  const message = "Codex: Session is 36%\u00a0used (alert at 30%).";

  it("shows the line once the threshold is crossed, on every page, and keeps a dismissal across a reload", async () => {
    const { tab, context, problems } = await open();
    await reading_shown(tab, 20);
    assert.equal(await tab.locator(".usage-alerts").count(), 0);

    await tab.evaluate(() => sessionStorage.setItem("codex-used", "36"));
    await tab.getByRole("button", { name: "Refresh usage" }).click();
    await tab.locator(".usage-alerts .notice").waitFor();
    assert.deepEqual(await lines(tab), [message]);
    assert.equal(await tab.locator(".usage-alerts").getAttribute("aria-label"), "Usage alerts");
    await look(tab, "alerts-overview");

    for (const [button, title] of [
      ["Codex details", "Codex"],
      ["Costs", "Cost"],
      ["Connections", "Connections"],
      ["Help", "About Tallyvane"],
      ["Settings", "Settings"],
      ["Overview", "Overview"],
    ]) {
      await tab.getByRole("navigation").getByRole("button", { name: button, exact: true }).click();
      await tab.locator(".quick-title", { hasText: title }).waitFor();
      assert.deepEqual(await lines(tab), [message], `on the ${button} page`);
      if (button === "Codex details") await look(tab, "alerts-detail");
    }

    await tab.getByRole("button", { name: `Dismiss ${message}` }).click();
    await tab.locator(".usage-alerts").waitFor({ state: "detached" });
    const dismissed = JSON.parse(await tab.evaluate(() => localStorage.getItem("tallyvane.alert-dismissals.v1")));
    assert.equal(dismissed.length, 1);
    assert.match(dismissed[0], /^codex-30:codex:Session:\d+$/);

    await tab.reload();
    await reading_shown(tab, 36);
    assert.equal(await tab.locator(".usage-alerts").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  for (const language of ["en", "fr", "ar", "es", "ja", "pt-BR", "de"]) {
    it(`fits the panel in ${language}`, async () => {
      const { tab, context, problems } = await open({ used: 36, language });
      await tab.waitForFunction((id) => document.documentElement.lang === id, language);
      await tab.locator(".usage-alerts .notice").waitFor();
      const [line] = await lines(tab);
      assert.match(line, /36/);
      assert.match(line, /30/);
      if (language !== "en") {
        assert.notEqual(line, message);
        assert.notEqual(await tab.locator(".usage-alerts").getAttribute("aria-label"), "Usage alerts");
      }
      await look(tab, `alerts-${language}`);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
