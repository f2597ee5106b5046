// The panel's main views as a user meets them, in every language the page offers and in both
// themes, at the panel's real size: the three core providers and one additional provider connected
// with readings and history. Each view is looked at with the layout check and saved as screenshots.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { look, panelShellScript, panelViewport, startPage, watchProblems } from "./harness.mjs";

const hour = 3_600_000;

// Readings with one window low enough for the low-allowance list, a 30-day history for the two
// providers that record one, and a Z.ai reading with an amount.
const shell_script = panelShellScript({
  prelude: `
    const hour = ${hour};
    const windows = {
      claude: [{ label: "Session", usedPercent: 35, resetAt: Date.now() + 2.5 * hour, periodMinutes: 300 },
               { label: "Weekly", usedPercent: 48, resetAt: Date.now() + 100 * hour, periodMinutes: 10080 }],
      codex: [{ label: "Session", usedPercent: 62, resetAt: Date.now() + 3 * hour, periodMinutes: 300 },
              { label: "Weekly", usedPercent: 81, resetAt: Date.now() + 50 * hour, periodMinutes: 10080 }],
      cursor: [{ label: "Monthly", usedPercent: 45, resetAt: Date.now() + 260 * hour }],
    };
    const dates = Array.from({ length: 30 }, (_, index) => new Date(Date.now() - (29 - index) * 86400000).toISOString().slice(0, 10));
    const history = (scale) => ({
      today: dates.at(-1), coverageStart: dates[0], rateTableDate: "2026-02-01", recordCount: 30, scannedAt: Date.now(),
      periodDays: 30, available: true, partial: false,
      models: [{ name: "model-large", totalTokens: 700000 * scale }, { name: "model-small", totalTokens: 300000 * scale }],
      days: dates.map((date, index) => ({ date, inputTokens: 20000 * scale, cachedInputTokens: 5000 * scale, cacheWriteTokens: 0,
        outputTokens: 3000 * scale, totalTokens: (23000 + (index % 7) * 4000) * scale, unpricedTokens: 0,
        estimatedCostUsd: 0.4 * scale + (index % 5) * 0.1, unpricedModels: {} })),
    });`,
  handlers: `
    refresh_provider: (args) => ({ id: args.providerId, name: "", plan: "Pro", color: "", initials: "", spendToday: null,
      metrics: windows[args.providerId], fetchedAt: Date.now(),
      ...(args.providerId === "codex" ? { codexAccount: { credits: { hasCredits: true, unlimited: false, balance: 120 }, availableResets: 1, includedUsageAllowed: true } } : {}) }),
    read_usage_history: (args) => {
      if (args.providerId === "cursor") throw "Cursor keeps no local history.";
      return history(args.providerId === "claude" ? 2 : 1);
    },
    refresh_additional_provider: (args) => ({ id: args.providerId, name: "Z.ai", plan: "Coding Plan", fetchedAt: Date.now(), cached: false,
      notice: null, metrics: [{ label: "Tokens", usedPercent: 30, resetAt: Date.now() + 5 * hour }],
      amounts: [{ label: "Balance", value: 12.5, currency: "USD", unit: "" }] }),`,
});

const settings = {
  legalVersion: "1.1-providers-7",
  claudeLive: true,
  liveProviders: ["claude", "codex", "cursor"],
  additionalConnections: [{ id: "zai", label: "Z.ai", consentVersion: 1, enabled: true }],
};

const languages = ["en", "de", "fr", "es", "pt-BR", "ja", "ar"];
const rail = (icon) => `.quick-rail button:has([data-icon="${icon}"])`;

// The languages go through side by side, each in a context of its own.
describe("the main views in every language and theme", { concurrency: 4 }, () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  for (const language of languages) {
    it(`looks right in ${language}`, async () => {
      const context = await page.browser.newContext({ viewport: panelViewport, locale: "en-US" });
      await context.addInitScript(shell_script);
      await context.addInitScript(([text]) => localStorage.setItem("tallyvane.settings.v2", text), [JSON.stringify({ ...settings, language })]);
      const tab = await context.newPage();
      const problems = watchProblems(tab);
      await tab.goto(page.url);
      await tab.waitForFunction((id) => document.documentElement.lang === id, language);
      const scroll = ".quick-scroll";
      const name = (view) => `tour-${language}-${view}`;

      await tab.locator(".quick-providers .quick-window").first().waitFor();
      await tab.locator(".low-allowance-row").first().waitFor();
      await look(tab, name("overview"), { scroll });

      await tab.locator(".quick-footer-version").click();
      await tab.getByRole("menu").waitFor();
      await look(tab, name("menu"));
      await tab.keyboard.press("Escape");

      await tab.locator('.quick-rail-providers button:has(.provider-brand[data-provider="codex"])').click();
      await tab.locator(".quick-detail .quick-trend").first().waitFor();
      await look(tab, name("detail-codex"), { scroll });

      await tab.locator(rail("activity")).click();
      await tab.locator(".costs-row").first().waitFor();
      await look(tab, name("costs"), { scroll });

      await tab.locator(rail("info")).click();
      await tab.locator(".help-view").waitFor();
      await look(tab, name("help"), { scroll });

      await tab.locator(rail("link")).click();
      await tab.locator(".connections-page").waitFor();
      await look(tab, name("connections"), { scroll });

      await tab.locator(".connections-picker > summary").click();
      await tab.locator(".provider-picker-row").first().waitFor();
      await tab.locator(".connections-picker").evaluate((picker) => picker.scrollIntoView());
      await look(tab, name("picker"), { scroll });

      await tab.locator(rail("settings")).click();
      await tab.locator(".quick-settings").waitFor();
      await look(tab, name("settings"), { scroll });

      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
