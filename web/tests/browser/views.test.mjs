// The panel's views in Chromium inside the panel frame: the help page with its dialogs, the
// overview, the detail views and the costs view, with screenshots in both themes.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artefactDir, startPage, watchProblems } from "./harness.mjs";

const settings_key = "tallyvane.settings.v2";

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
    const context = await page.browser.newContext({ viewport: { width: 420, height: 720 } });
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
    await tab.locator(".quick-content").waitFor();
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
        await tab.screenshot({ path: join(artefactDir, `views-help-${theme}.png`), fullPage: true });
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
        if (close === "Escape") {
          await tab.screenshot({ path: join(artefactDir, "views-help-license-dark.png") });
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
      await tab.screenshot({ path: join(artefactDir, "views-help-reset-dark.png") });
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
      await tab.screenshot({ path: join(artefactDir, "views-help-reset-failed-dark.png") });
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
});
