// The panel's views in Chromium inside the panel frame: the help page with its dialogs, the
// overview, the detail views and the costs view, with screenshots in both themes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { look, panelViewport, startPage, watchProblems } from "./harness.mjs";

const settings_key = "tallyvane.settings.v2";
const scroll = ".quick-scroll";

// Readings as the schedulers hand them to the views.
const day = (date, totalTokens, estimatedCostUsd, unpricedTokens = 0, unpricedModels = {}) => ({
  date, inputTokens: 0, cachedInputTokens: 0, cacheWriteTokens: 0, outputTokens: 0, totalTokens, unpricedTokens, estimatedCostUsd, unpricedModels,
});
const dates = Array.from({ length: 31 }, (_, index) => `2026-03-${String(index + 1).padStart(2, "0")}`);
const report = (days, extra = {}) => ({
  today: days.at(-1).date, days, models: [], coverageStart: days[0].date, rateTableDate: "2026-02-01", recordCount: days.length,
  scannedAt: 0, periodDays: days.length, available: true, partial: false, ...extra,
});
const card = (id, history, extra = {}) => ({
  id, name: id[0].toUpperCase() + id.slice(1), color: "#888", plan: "Pro", initials: "", spendToday: null, metrics: [], fetchedAt: 0,
  history, historyLoading: false, tokenOnly: false, connectionKey: id, quotaLoading: false, quotaState: "live", ...extra,
});
const result = (id, provider, extra = {}) => ({ id, key: id, historyLoading: false, quotaLoading: false, loading: false, ...(provider ? { provider } : {}), ...extra });

describe("the panel's views in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  /** A tab on `view` with the stored `settings` and the fixture `data`; `refuse_writes` makes
   * every later write to local storage fail. */
  async function open(view, { settings = {}, data = {}, refuse_writes = false } = {}) {
    const context = await page.browser.newContext({ viewport: panelViewport });
    await context.addInitScript(
      ({ key, text, data, refuse_writes }) => {
        localStorage.setItem(key, text);
        window.__views = data;
        if (refuse_writes) {
          Storage.prototype.setItem = () => {
            throw new DOMException("full", "QuotaExceededError");
          };
        }
      },
      { key: settings_key, text: JSON.stringify({ legalVersion: "1.1-providers-7", ...settings }), data, refuse_writes },
    );
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(`${page.views_url}#${encodeURIComponent(view)}`);
    await tab.locator(".quick-content").waitFor({ state: "attached" });
    return { tab, context, problems };
  }

  const stored = (tab) => tab.evaluate((key) => JSON.parse(localStorage.getItem(key)), settings_key);
  const calls = (tab) => tab.evaluate(() => window.__calls);
  const focused_text = (tab) => tab.evaluate(() => document.activeElement?.textContent ?? "");
  const focus_in_dialog = (tab) => tab.evaluate(() => document.activeElement?.closest("dialog") !== null);

  describe("help page", () => {
    it("shows the product, the connections block, diagnostics and the legal block, in both themes", async () => {
      for (const theme of ["light", "dark"]) {
        const { tab, context, problems } = await open("help", { settings: { theme } });
        const view = tab.locator(".help-view");
        assert.equal(await view.locator("#help-title").innerText(), "All your AI usage,\none glance.");
        assert.match(await tab.locator(".help-version").textContent(), /^Version 0\.1\.5 \([0-9a-f]{12}\)$/);
        assert.equal(
          await view.getByText("Tallyvane is not affiliated with or endorsed by Anthropic, OpenAI or Anysphere (Cursor).").count(),
          1,
        );
        const preview = JSON.parse(await tab.locator(".diagnostics-preview").textContent());
        assert.equal(preview.kind, "TallyvaneDiagnostics");
        assert.equal(preview.runtime, "web-preview");
        if (theme === "light") await look(tab, "views-help", { scroll });
        assert.deepEqual(problems, []);
        await context.close();
      }
    });

    it("opens the connections view from Manage connections", async () => {
      const { tab, context } = await open("help");
      await tab.getByRole("button", { name: "Manage connections" }).click();
      assert.deepEqual(await calls(tab), [["go_to_view", "connections"]]);
      await context.close();
    });

    it("tells how a diagnostics export went, and refreshing and clearing take a new snapshot", async () => {
      const { tab, context } = await open("help");
      const status = tab.getByTestId("status");
      const download = tab.waitForEvent("download");
      await tab.getByRole("button", { name: "Export diagnostics" }).click();
      assert.match((await download).suggestedFilename(), /^Tallyvane-diagnostics-\d{4}-\d{2}-\d{2}\.json$/);
      assert.equal(await status.textContent(), "Diagnostics saved locally. Nothing was sent.");
      await tab.getByRole("button", { name: "Refresh diagnostics" }).click();
      assert.equal(await status.textContent(), "Diagnostic snapshot updated.");
      await tab.getByRole("button", { name: "Clear diagnostic history" }).click();
      assert.equal(await status.textContent(), "Recent diagnostic timing cleared from memory.");
      await context.close();
    });

    it("closes the licence dialog with Escape, its close button and Done, handing the focus back", async () => {
      const { tab, context, problems } = await open("help", { settings: { theme: "dark" } });
      const opener = tab.getByRole("button", { name: "View license" });
      const dialog = tab.getByRole("dialog", { name: "License and privacy" });
      for (const close of ["Escape", "Close dialog", "Done"]) {
        await opener.click();
        await dialog.waitFor();
        assert.equal(await focus_in_dialog(tab), true, `focus moves into the dialog (${close})`);
        assert.deepEqual(await dialog.locator("summary").allTextContents(), [
          "Read the full license",
          "Privacy and local data",
          "Third-party licenses and source links",
        ]);
        if (close === "Escape") {
          await look(tab, "views-help-license");
          await tab.keyboard.press("Escape");
        } else {
          await dialog.getByRole("button", { name: close }).click();
        }
        await dialog.waitFor({ state: "detached" });
        assert.equal(await focused_text(tab), "View license", `focus returns to the opener (${close})`);
      }
      assert.deepEqual(problems, []);
      await context.close();
    });

    const kept_record = {
      theme: "dark",
      compactOverview: true,
      refreshMinutes: 30,
      remaining: false,
      liveProviders: ["codex"],
      claudeLive: true,
      profiles: [{ key: "11111111-1111-4111-8111-111111111111", providerId: "codex", label: "Work", directory: "/home/u/w", paused: false }],
      alerts: [{ key: "a1", providerId: "codex", threshold: 80, enabled: true }],
      additionalConnections: [{ id: "zai", label: "Team", consentVersion: 1, enabled: true }],
      notifications: { enabled: true, low: true, thresholds: false, pace: true, resetMinutes: 60 },
      language: "en",
    };

    it("resets the display settings and keeps connections, alerts, notifications, language and consent", async () => {
      const { tab, context, problems } = await open("help", { settings: kept_record });
      await tab.getByRole("button", { name: "Reset preferences" }).click();
      const dialog = tab.getByRole("dialog", { name: "Reset preferences?" });
      await dialog.waitFor();
      assert.deepEqual(await dialog.locator(".help-dialog-actions button").allTextContents(), ["Cancel", "Reset preferences"]);
      await look(tab, "views-help-reset");
      await dialog.getByRole("button", { name: "Reset preferences" }).click();
      await dialog.waitFor({ state: "detached" });
      const record = await stored(tab);
      assert.deepEqual(
        { theme: record.theme, compactOverview: record.compactOverview, refreshMinutes: record.refreshMinutes, remaining: record.remaining },
        { theme: "system", compactOverview: undefined, refreshMinutes: 5, remaining: true },
      );
      for (const key of ["legalVersion", "liveProviders", "claudeLive", "profiles", "alerts", "additionalConnections", "notifications", "language"]) {
        assert.deepEqual(record[key], { legalVersion: "1.1-providers-7", ...kept_record }[key], key);
      }
      assert.equal(await tab.getByTestId("status").textContent(), "Preferences reset. Connections, alerts and consent were kept.");
      assert.equal(await focused_text(tab), "Reset preferences");
      assert.deepEqual(problems, []);
      await context.close();
    });

    it("keeps the reset dialog open with the save failure when the record cannot be stored; Cancel and Escape close it", async () => {
      const { tab, context } = await open("help", { settings: kept_record, refuse_writes: true });
      const dialog = tab.getByRole("dialog", { name: "Reset preferences?" });
      await tab.getByRole("button", { name: "Reset preferences" }).click();
      await dialog.getByRole("button", { name: "Reset preferences" }).click();
      assert.equal(await dialog.getByRole("alert").textContent(), "Your settings could not be saved on this device.");
      assert.equal(await dialog.isVisible(), true);
      assert.equal((await stored(tab)).theme, "dark");
      await look(tab, "views-help-reset-failed");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      await tab.getByRole("button", { name: "Reset preferences" }).click();
      await dialog.waitFor();
      assert.equal(await dialog.getByRole("alert").count(), 0, "a new dialog starts without the old failure");
      await tab.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal((await stored(tab)).theme, "dark");
      await context.close();
    });
  });

  describe("costs view", () => {
    // Codex: 31 days of 2,000 tokens at $0.20, of which today 500 tokens of a model without a price.
    const codex_days = dates.map((date, index) => (index === 30 ? day(date, 2_500, 0.2, 500, { "mystery-1": 500 }) : day(date, 2_000, 0.2)));
    // Claude (a profile): recorded from the 20th on only.
    const claude_days = dates.map((date) => day(date, 1_000, 0.5));
    const data = {
      core: [
        result("claude", card("claude", report(claude_days, { coverageStart: "2026-03-20", rateTableDate: "2026-01-15" }), { connectionKey: "p1", accountLabel: "Work" }), { key: "p1", label: "Work" }),
        result("codex", card("codex", report(codex_days))),
        result("cursor", card("cursor", undefined)),
      ],
    };
    const settings = {
      liveProviders: ["codex", "cursor"],
      profiles: [{ key: "p1", providerId: "claude", label: "Work", directory: "/home/u/w", paused: false }],
      additionalConnections: [{ id: "zai", label: "Team", consentVersion: 1 }],
    };
    const rows = (tab) =>
      tab.locator(".costs-row").evaluateAll((items) => items.map((item) => item.innerText.replace(/\s*\n\s*/g, " | ")));

    it("totals the priced rows of the chosen range, shows the others' status and the notes, in both themes", async () => {
      for (const theme of ["light", "dark"]) {
        const { tab, context, problems } = await open("costs", { settings: { ...settings, theme }, data });
        const total = tab.locator(".costs-total");
        assert.equal(await total.getAttribute("aria-label"), "Today estimated API value: $0.70");
        assert.equal(await total.locator(".quick-caption").textContent(), "Total includes priced providers only.");
        assert.deepEqual(await rows(tab), ["Claude · Work | $0.50", "Codex | $0.20", "Cursor | No recorded token history for this period. | Unavailable"]);
        const notes = await tab.locator(".costs-notes > p").allTextContents();
        assert.deepEqual(notes, [
          "Recorded tokens at standard API rates. Not a bill or subscription charge.",
          "Balances and credits reported by additional providers are not part of this estimate.",
          "Excludes 500\u00a0tokens from models without a known price.",
          "Rate table updated Jan 15, 2026.",
          "Rate table updated Feb 1, 2026.",
        ]);
        assert.equal(await tab.getByRole("button", { name: "Today" }).getAttribute("aria-pressed"), "true");
        const unpriced = tab.locator(".costs-notes .quick-unpriced-models");
        assert.deepEqual(await unpriced.locator("summary").allTextContents(), ["Unpriced models · Codex"]);
        await unpriced.locator("summary").click();
        assert.deepEqual(await unpriced.locator("li").allTextContents(), ["mystery-1 · 500\u00a0tokens"]);
        if (theme === "light") await look(tab, "views-costs", { scroll });

        await tab.getByRole("group", { name: "Cost date range" }).getByRole("button", { name: "30\u00a0Days" }).click();
        assert.equal(await tab.getByRole("button", { name: "30\u00a0Days" }).getAttribute("aria-pressed"), "true");
        assert.equal(await tab.getByRole("button", { name: "Today" }).getAttribute("aria-pressed"), "false");
        assert.equal(await total.getAttribute("aria-label"), "30\u00a0Days estimated API value: $12.00");
        // The Claude window starts after its first day: every row names its window.
        assert.deepEqual(await rows(tab), [
          "Claude · Work | Since Mar 20 | $6.00",
          "Codex | Last 30\u00a0days | $6.00",
          "Cursor | No recorded token history for this period. | Unavailable",
        ]);
        if (theme === "dark") await look(tab, "views-costs-30-days", { scroll });
        assert.deepEqual(problems, []);
        await context.close();
      }
    });

    it("says so when nothing is priced", async () => {
      const { tab, context } = await open("costs", { settings, data: { core: [result("cursor", card("cursor", undefined)), result("codex", undefined, { historyLoading: true })] } });
      assert.equal(await tab.locator(".costs-total").count(), 0);
      assert.deepEqual(await tab.locator(".costs-empty p").allTextContents(), [
        "No estimated API value yet",
        "API estimates need recorded token usage with known model prices.",
      ]);
      assert.deepEqual(await rows(tab), ["Cursor | No recorded token history for this period. | Unavailable", "Codex | Reading recorded usage… | Reading…"]);
      await context.close();
    });

    it("shows the sample spending in demo mode", async () => {
      const cards = [card("claude", undefined, { spendToday: 4.26 }), card("codex", undefined, { spendToday: 3.14 }), card("cursor", undefined, { spendToday: 1.02 })];
      for (const theme of ["light", "dark"]) {
        const { tab, context } = await open("costs", { settings: { theme }, data: { cards, demo: true } });
        const total = tab.locator(".costs-total");
        assert.equal(await total.getAttribute("aria-label"), "Today simulated costs: $8.42");
        assert.equal(await total.locator(".quick-section-label").textContent(), "Sample spending USD");
        assert.equal(await total.locator(".quick-caption").textContent(), "Illustrative sample data");
        await tab.getByRole("button", { name: "Yesterday" }).click();
        assert.deepEqual(await rows(tab), ["Claude | $2.40", "Codex | $2.70", "Cursor | $0.80"]);
        assert.deepEqual(await tab.locator(".costs-notes p").allTextContents(), ["Simulated spending in USD. These are not your bills."]);
        if (theme === "light") await look(tab, "views-costs-demo", { scroll });
        await context.close();
      }
    });
  });

  describe("overview", () => {
    const hour = 3_600_000;
    const work = "11111111-1111-4111-8111-111111111111";
    const home = "22222222-2222-4222-8222-222222222222";
    const settings = {
      liveProviders: ["codex", "cursor"],
      profiles: [
        { key: work, providerId: "codex", label: "Work", directory: "/home/u/w", paused: false },
        { key: home, providerId: "codex", label: "Home", directory: "/home/u/h", paused: false },
      ],
      additionalConnections: [{ id: "zai", label: "Team", consentVersion: 1 }],
    };
    /** Four accounts with a low window each (Codex twice low: only its most used counts). */
    function low_data() {
      const now = Date.now();
      const live = (id, key, label, metrics) =>
        result(id, card(id, undefined, { fetchedAt: now - 60_000, metrics, connectionKey: key, ...(label ? { accountLabel: label } : {}) }), {
          key,
          ...(label ? { label } : {}),
        });
      return {
        core: [
          live("codex", "codex", undefined, [
            { label: "Session", usedPercent: 80, resetAt: now + 2 * hour + 60_000 },
            { label: "Weekly", usedPercent: 90, resetAt: now + 50 * hour },
          ]),
          live("cursor", "cursor", undefined, [{ label: "Monthly", usedPercent: 75, resetAt: null }]),
          live("codex", work, "Work", [{ label: "Session", usedPercent: 97, resetAt: now + 30.5 * 60_000 }]),
          live("codex", home, "Home", [{ label: "Weekly", usedPercent: 74.9, resetAt: now + hour }]),
        ],
        additional: [
          {
            id: "zai", label: "Team", loading: false,
            snapshot: { id: "zai", name: "Z.ai", plan: null, metrics: [{ label: "Tokens", usedPercent: 85, resetAt: now + hour }], amounts: [], fetchedAt: now - 60_000, cached: false, notice: null },
          },
        ],
      };
    }

    it("invites to choose providers when nothing is connected", async () => {
      const { tab, context, problems } = await open("overview", { settings: { theme: "dark" } });
      await tab.getByText("Keep your allowances in view.").waitFor();
      await look(tab, "views-overview-empty");
      await tab.getByRole("button", { name: "Choose providers" }).click();
      assert.deepEqual(await calls(tab), [["go_to_view", "connections"]]);
      assert.deepEqual(problems, []);
      await context.close();
    });

    it("shows no invitation while the core readings load", async () => {
      const { tab, context } = await open("overview", { settings, data: { loading: true } });
      assert.equal(await tab.getByText("Keep your allowances in view.").count(), 0);
      await context.close();
    });

    it("lists the lowest windows, three and the rest folded away, above the cards, in both themes", async () => {
      for (const theme of ["light", "dark"]) {
        const { tab, context, problems } = await open("overview", { settings: { ...settings, theme }, data: low_data() });
        const section = tab.getByRole("region", { name: "Low allowances" });
        const rows = section.locator(".low-allowance-row");
        assert.equal(await section.locator("details").getAttribute("open"), null);
        assert.equal(await section.locator("details > summary").textContent(), "Other accounts (1)");
        await section.locator("details > summary").click();
        assert.deepEqual(
          await rows.evaluateAll((items) => items.map((item) => item.innerText.replace(/\s*\n\s*/g, " | "))),
          [
            "Codex · Work | Session · Resets in 31m | 3%\u00a0left",
            "Codex · Default profile | Weekly · Resets in 2d\u00a02h | 10%\u00a0left",
            "Z.ai · Team | Tokens · Resets in 1h\u00a00m | 15%\u00a0left",
            "Cursor | Monthly | 25%\u00a0left",
          ],
        );
        assert.equal(await section.locator("details .low-allowance-row").count(), 1);
        const cards = tab.locator(".quick-providers > article.quick-provider");
        assert.equal(await cards.count(), 5);
        if (theme === "light") await look(tab, "views-overview", { scroll });
        assert.deepEqual(problems, []);
        await context.close();
      }
    });

    it("opens a row's account and moves the focus to the content", async () => {
      const { tab, context } = await open("overview", { settings, data: low_data() });
      await tab.getByRole("button", { name: /^Codex · Work/ }).click();
      assert.deepEqual(await calls(tab), [["set_selected_account", work], ["go_to_view", "codex"]]);
      assert.equal(await tab.evaluate(() => document.activeElement?.classList.contains("quick-scroll")), true);
      await context.close();

      const other = await open("overview", { settings, data: low_data() });
      await other.tab.getByRole("button", { name: /^Z\.ai · Team/ }).click();
      assert.deepEqual(await calls(other.tab), [["go_to_view", "additional:zai"]], "an additional row selects no account");
      await other.context.close();
    });

    it("draws the cards compact when asked", async () => {
      const { tab, context } = await open("overview", { settings: { ...settings, compactOverview: true }, data: low_data() });
      assert.equal(await tab.locator(".quick-providers").getAttribute("class"), "quick-providers is-compact");
      await context.close();
    });

    it("leads from the sample spend to the costs view in demo mode, without the low list", async () => {
      const now = Date.now();
      const cards = [
        card("claude", undefined, { spendToday: 4.26, historyOnly: true, plan: "Local history" }),
        card("codex", undefined, { spendToday: 3.14, fetchedAt: now, metrics: [{ label: "Session", usedPercent: 95, resetAt: now + hour }] }),
        card("cursor", undefined, { spendToday: 1.02 }),
      ];
      const { tab, context } = await open("overview", { settings: { theme: "light" }, data: { cards, demo: true } });
      assert.equal(await tab.getByRole("region", { name: "Low allowances" }).count(), 0);
      const button = tab.getByRole("button", { name: "Sample spend today $8.42" });
      await look(tab, "views-overview-demo", { scroll });
      await button.click();
      assert.deepEqual(await calls(tab), [["go_to_view", "costs"]]);
      await context.close();
    });
  });

  describe("detail views", () => {
    const work = "11111111-1111-4111-8111-111111111111";
    const settings = {
      liveProviders: ["codex"],
      tokenProviders: [],
      profiles: [{ key: work, providerId: "codex", label: "Work", directory: "/home/u/w", paused: false }],
      additionalConnections: [{ id: "zai", label: "Team", consentVersion: 1 }],
    };
    function data() {
      const now = Date.now();
      return {
        core: [
          result("codex", card("codex", undefined, { fetchedAt: now, accountLabel: "Default profile", metrics: [{ label: "Session", usedPercent: 30, resetAt: now + 3_600_000 }] }), { label: "Default profile" }),
          result("codex", undefined, {
            key: work, label: "Work", error: "Codex sign-in required.",
            quotaFailure: { code: "sign_in_required", message: "Codex sign-in required." },
          }),
        ],
      };
    }

    it("picks among a provider's accounts, a failed one drawn as a stand-in card, in both themes", async () => {
      for (const theme of ["light", "dark"]) {
        const { tab, context, problems } = await open("codex", { settings: { ...settings, theme }, data: data() });
        const picker = tab.getByRole("combobox", { name: "Local account" });
        assert.equal(await picker.textContent(), "Default profile");
        assert.equal(await tab.locator("article.quick-detail").count(), 1);
        assert.equal(await tab.locator(".quick-meter").count(), 1);
        if (theme === "light") await look(tab, "views-detail-codex", { scroll });
        await picker.click();
        assert.deepEqual(await tab.getByRole("option").allTextContents(), ["Default profile", "Work"]);
        await tab.getByRole("option", { name: "Work" }).click();
        assert.deepEqual(await calls(tab), [["set_selected_account", work]]);
        assert.equal(await picker.textContent(), "Work");
        // The stand-in has no windows: its sign-in row offers to connect, and that opens Connections.
        await tab.getByText("Renew your Codex sign-in to see limits.").waitFor();
        if (theme === "dark") await look(tab, "views-detail-codex-standin", { scroll });
        await tab.getByRole("button", { name: "Connect" }).click();
        assert.deepEqual((await calls(tab)).at(-1), ["go_to_view", "connections"]);
        assert.deepEqual(problems, []);
        await context.close();
      }
    });

    it("retries the shown connection", async () => {
      const { tab, context } = await open("codex", { settings, data: data() });
      await tab.getByRole("combobox", { name: "Local account" }).click();
      await tab.getByRole("option", { name: "Work" }).click();
      await tab.locator("summary", { hasText: "Health" }).click();
      await tab.getByRole("button", { name: "Refresh this connection" }).click();
      assert.deepEqual((await calls(tab)).at(-1), ["core.refresh", work]);
      await context.close();
    });

    it("says a provider without accounts is not connected, unless its readings still load", async () => {
      const { tab, context } = await open("cursor", { settings });
      await tab.getByText("This provider is not connected.").waitFor();
      await tab.getByRole("button", { name: "Connection options" }).click();
      assert.deepEqual(await calls(tab), [["go_to_view", "connections"]]);
      await context.close();
      const loading = await open("cursor", { settings, data: { loading: true } });
      assert.equal(await loading.tab.getByText("This provider is not connected.").count(), 0);
      await loading.context.close();
    });

    it("shows an additional connection's card, and its label while the first reading is on its way", async () => {
      const waiting = await open("additional:zai", { settings });
      assert.equal(await waiting.tab.getByRole("status").first().textContent(), "Reading Team usage…");
      await waiting.context.close();
      const now = Date.now();
      const additional = [{
        id: "zai", label: "Team", loading: false,
        snapshot: { id: "zai", name: "Z.ai", plan: "Pro", metrics: [{ label: "Tokens", usedPercent: 40, resetAt: now + 3_600_000 }], amounts: [], fetchedAt: now, cached: false, notice: null },
      }];
      const { tab, context, problems } = await open("additional:zai", { settings: { ...settings, theme: "dark" }, data: { additional } });
      assert.equal(await tab.locator("article.quick-detail").getAttribute("aria-label"), "Z.ai usage");
      await look(tab, "views-detail-additional", { scroll });
      assert.deepEqual(problems, []);
      await context.close();
    });
  });
});
