// The settings page in Chromium, inside a faked Linux shell: changes are stored, a storage failure
// keeps what was drawn, the desktop settings show their failures without changing anything, the
// preferences file goes out and comes back, the language changes, and both themes are captured.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { look, panelShellScript, panelViewport, startPage, watchProblems } from "./harness.mjs";

const settings_key = "tallyvane.settings.v2";
const accepted = { legalVersion: "1.1-providers-7" };
const not_saved = "Your settings could not be saved on this device.";

// The panel's shell (harness.mjs) with `handlers` added, the source of more table entries. Usage
// lookups answer with one fresh monthly window, history lookups from window.__history by
// provider. Writes of the settings record fail while window.__failWrites is true.
function shellScript(handlers = "") {
  return panelShellScript({
    prelude: `
      window.__failWrites = false;
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (window.__failWrites && key === ${JSON.stringify(settings_key)}) throw new DOMException("full", "QuotaExceededError");
        return setItem.call(this, key, value);
      };`,
    handlers: `
      refresh_provider: (args) => ({ id: args.providerId, name: "", plan: "pro", color: "", initials: "", spendToday: null,
        metrics: [{ label: "Monthly", usedPercent: 30, resetAt: Date.now() + 86400000, periodMinutes: 43200 }], fetchedAt: Date.now() }),
      read_usage_history: (args) => {
        const report = (window.__history ?? {})[args.providerId];
        if (report === undefined) throw "no history here";
        return report;
      },
      ${handlers}`,
  });
}

describe("the settings page in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  async function open({ settings = accepted, handlers, shell = true, colorScheme = "dark", locale, viewport, history = {} } = {}) {
    const context = await page.browser.newContext({ colorScheme, locale, viewport: viewport ?? panelViewport, acceptDownloads: true });
    if (shell) await context.addInitScript(shellScript(handlers));
    await context.addInitScript((reports) => (window.__history = reports), history);
    await context.addInitScript(
      ([key, text]) => {
        // Only the first load of the tab gets the record; a reload keeps what the page stored.
        if (sessionStorage.getItem("seeded") === null) {
          sessionStorage.setItem("seeded", "1");
          localStorage.setItem(key, text);
        }
      },
      [settings_key, JSON.stringify(settings)],
    );
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.url);
    await to_settings(tab);
    return { tab, context, problems };
  }

  async function to_settings(tab) {
    // By its icon, so that it is found in every language.
    await tab.locator('.quick-rail button:has([data-icon="settings"])').click();
    await tab.locator(".quick-settings").waitFor();
  }

  const stored = (tab) => tab.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "{}"), settings_key);
  const posted = (tab, cmd) => tab.evaluate((name) => window.__posted.filter((message) => message.cmd === name).map((message) => message.args ?? {}), cmd);
  const pressed = (tab, name) => tab.getByRole("button", { name, exact: true }).getAttribute("aria-pressed");
  const section = (tab, heading) => tab.locator(".settings-section").filter({ has: tab.getByRole("heading", { name: heading, exact: true }) });
  const choose = async (tab, combobox, option) => {
    await tab.getByRole("combobox", { name: combobox }).click();
    await tab.getByRole("option", { name: option, exact: true }).click();
  };

  it("stores every change and shows it again after a reload", async () => {
    const { tab, context, problems } = await open();
    await tab.getByRole("button", { name: "15\u00a0min" }).click();
    await tab.getByRole("button", { name: "Used", exact: true }).click();
    await tab.getByRole("button", { name: "light theme" }).click();
    await tab.getByRole("checkbox", { name: "Compact overview" }).check();
    await tab.getByRole("button", { name: "Move Claude down" }).click();
    await tab.getByRole("checkbox", { name: "Cursor", exact: true }).uncheck();
    await choose(tab, "Recorded history window", "90\u00a0days");
    assert.equal(await tab.evaluate(() => document.documentElement.dataset.theme), "light");

    const record = await stored(tab);
    assert.deepEqual(
      [record.refreshMinutes, record.remaining, record.theme, record.compactOverview, record.providerOrder, record.enabled, record.historyDays],
      [15, false, "light", true, ["codex", "claude", "cursor"], ["claude", "codex"], 90],
    );

    // The changed order offers the layout reset, which can be undone.
    const layout = section(tab, "Overview layout");
    await layout.getByRole("button", { name: "Restore overview layout" }).click();
    await layout.getByText("Overview cards collapsed, provider order and menu bar allowance restored.").waitFor();
    assert.deepEqual((await stored(tab)).providerOrder, ["claude", "codex", "cursor"]);
    assert.equal(await layout.getByRole("button", { name: "Restore overview layout" }).isDisabled(), true);
    await layout.getByRole("button", { name: "Undo overview layout reset" }).click();
    await layout.getByText("Previous overview layout restored.").waitFor();
    assert.deepEqual((await stored(tab)).providerOrder, ["codex", "claude", "cursor"]);

    // An alert rule: added, switched off in place, then shown as it was stored after a reload.
    const alerts = section(tab, "Custom usage alerts");
    await alerts.getByRole("spinbutton", { name: "Alert at % used" }).fill("55");
    await alerts.getByRole("button", { name: "Add alert" }).click();
    await alerts.getByRole("checkbox", { name: "Codex · 55%\u00a0used" }).uncheck();
    const [rule] = (await stored(tab)).alerts;
    assert.deepEqual({ ...rule, key: typeof rule.key }, { key: "string", providerId: "codex", threshold: 55, enabled: false });

    await tab.reload();
    await to_settings(tab);
    assert.equal(await pressed(tab, "15\u00a0min"), "true");
    assert.equal(await pressed(tab, "5\u00a0min"), "false");
    assert.equal(await pressed(tab, "light theme"), "true");
    assert.equal(await tab.getByRole("checkbox", { name: "Compact overview" }).isChecked(), true);
    assert.equal(await tab.getByRole("checkbox", { name: "Cursor", exact: true }).isChecked(), false);
    assert.equal(await tab.getByRole("combobox", { name: "Recorded history window" }).textContent(), "90\u00a0days");
    assert.equal(await tab.getByRole("checkbox", { name: "Codex · 55%\u00a0used" }).isChecked(), false);
    // A value outside 1..100 cannot be submitted.
    await alerts.getByRole("spinbutton", { name: "Alert at % used" }).fill("101");
    await alerts.getByRole("button", { name: "Add alert" }).click();
    assert.equal((await stored(tab)).alerts.length, 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps the previous values drawn when the record cannot be stored", async () => {
    const { tab, context } = await open({ settings: { ...accepted, refreshMinutes: 5, pacing: false } });
    await tab.evaluate(() => (window.__failWrites = true));
    await tab.getByRole("button", { name: "30\u00a0min" }).click();
    await tab.getByText(not_saved).first().waitFor();
    assert.equal(await pressed(tab, "30\u00a0min"), "false");
    assert.equal(await pressed(tab, "5\u00a0min"), "true");
    await tab.getByRole("checkbox", { name: "Show pace when the window duration is known" }).click();
    assert.equal(await tab.getByRole("checkbox", { name: "Show pace when the window duration is known" }).isChecked(), false);
    await choose(tab, "Language", "Deutsch");
    assert.equal(await tab.getByRole("combobox", { name: "Language" }).textContent(), "System language (English)");
    const record = await stored(tab);
    assert.deepEqual([record.refreshMinutes, record.pacing, record.language], [5, false, undefined]);
    await context.close();
  });

  it("shows the desktop settings' failures and leaves the settings as they were", async () => {
    const { tab, context } = await open({
      settings: { ...accepted, panelShortcut: "CommandOrControl+Alt+K" },
      handlers: `
        set_startup_enabled: () => { throw "The system login setting could not be changed. Check your system permissions."; },
        set_panel_pinned: () => { throw "no"; },
        set_panel_shortcut: (args) => {
          if (args.shortcut === "CommandOrControl+Alt+K") return args.shortcut;
          throw "This shortcut could not be registered. Choose another combination.";
        },
      `,
    });
    const startup = tab.getByRole("checkbox", { name: "Open Tallyvane when you log in" });
    await startup.click();
    await tab.getByText("The system login setting could not be changed. Check permissions and try again.").waitFor();
    assert.equal(await startup.isChecked(), false);
    // The state was read again after the failed change.
    assert.equal((await posted(tab, "startup_enabled")).length, 2);

    const pinned = tab.getByRole("checkbox", { name: "Keep usage visible above other apps" });
    await pinned.click();
    await tab.getByText("The panel setting could not be changed. Try again.").waitFor();
    assert.equal(await pinned.isChecked(), false);

    // The saved shortcut was registered again at start.
    const shortcut = section(tab, "Keyboard shortcut");
    await shortcut.getByText("Active: Command / Ctrl+Alt+K").waitFor();
    const letter = shortcut.getByRole("textbox", { name: "Shortcut letter" });
    const apply = shortcut.getByRole("button", { name: "Apply shortcut" });
    assert.equal(await letter.inputValue(), "K");
    assert.equal(await apply.isDisabled(), true);
    for (const typed of ["7", "ä"]) {
      await letter.fill(typed);
      assert.equal(await letter.inputValue(), "");
      assert.equal(await apply.isDisabled(), true);
    }
    await letter.fill("p");
    assert.equal(await letter.inputValue(), "P");
    await apply.click();
    await shortcut.getByText("This shortcut could not be registered. Choose another combination.").waitFor();
    assert.deepEqual((await posted(tab, "set_panel_shortcut")).at(-1), { shortcut: "CommandOrControl+Alt+P" });

    const record = await stored(tab);
    assert.equal(record.panelShortcut, "CommandOrControl+Alt+K");
    assert.equal(Object.hasOwn(record, "startup"), false);
    await context.close();
  });

  it("reports an unconfirmed or unreadable login setting and the notification permission states", async () => {
    const unconfirmed = await open({ handlers: `set_startup_enabled: () => false,` });
    await unconfirmed.tab.getByRole("checkbox", { name: "Open Tallyvane when you log in" }).click();
    await unconfirmed.tab.getByText("The system did not confirm the requested login setting.").waitFor();
    assert.equal(await unconfirmed.tab.getByRole("checkbox", { name: "Open Tallyvane when you log in" }).isChecked(), false);
    await unconfirmed.context.close();

    let reads = 0;
    const unreadable = await open({
      handlers: `
        startup_enabled: () => { window.__reads = (window.__reads ?? 0) + 1; if (window.__reads === 1) throw "The system login setting could not be read."; return true; },
        notification_permission: () => "unavailable",
      `,
    });
    const { tab } = unreadable;
    await tab.getByText("The system login setting is unavailable. Try checking again.").waitFor();
    assert.equal(await tab.getByRole("checkbox", { name: "Open Tallyvane when you log in" }).isDisabled(), true);
    await tab.getByRole("button", { name: "Check login setting again" }).click();
    await tab.waitForFunction(() => document.querySelector(".startup-section input")?.checked === true);
    reads = await tab.evaluate(() => window.__reads);
    assert.equal(reads, 2);

    const notifications = tab.getByRole("region", { name: "Desktop notifications" });
    await notifications.getByText("System notification settings are unavailable.", { exact: false }).waitFor();
    assert.equal(await notifications.getByRole("checkbox", { name: "Send usage notifications" }).isDisabled(), true);
    await unreadable.context.close();

    // Blocked notifications point to the system settings; a failure to open them says where to look.
    const denied = await open({
      settings: { ...accepted, notifications: { enabled: true } },
      handlers: `notification_permission: () => "denied", open_notification_settings: () => { throw "no"; },`,
    });
    const blocked = denied.tab.getByRole("region", { name: "Desktop notifications" });
    await blocked.getByText("Blocked in system notification settings.", { exact: false }).waitFor();
    await blocked.getByText("Open notification settings, allow notifications for Tallyvane, then check again here.").waitFor();
    // Switching off stays possible.
    assert.equal(await blocked.getByRole("checkbox", { name: "Send usage notifications" }).isDisabled(), false);
    await blocked.getByRole("button", { name: "Open System Settings" }).click();
    await blocked.getByText("Choose Notifications → Tallyvane in system settings.").waitFor();
    assert.equal((await posted(denied.tab, "open_notification_settings")).length, 1);
    await denied.context.close();
  });

  it("hides the menu-bar providers choice the Linux tray cannot show, and keeps the pin it shows", async () => {
    const shown = async (tab) => ({
      pin: await section(tab, "Pin a menu bar meter").isVisible(),
      providers: await tab.locator(".tray-providers-section").isVisible(),
    });
    const desktop = await open();
    assert.deepEqual(await shown(desktop.tab), { pin: true, providers: false });
    await desktop.context.close();
    const preview = await open({ shell: false });
    assert.deepEqual(await shown(preview.tab), { pin: true, providers: true });
    await preview.context.close();
  });

  it("shows a pin whose connection is gone as unavailable", async () => {
    const { tab, context } = await open({ settings: { ...accepted, trayPin: { provider: "cursor", connection: "cursor", metric: "Monthly" } } });
    assert.equal(await tab.getByRole("combobox", { name: "Account" }).textContent(), "Usage unavailable");
    assert.equal(await tab.getByRole("combobox", { name: "Quota window" }).textContent(), "Monthly");
    await choose(tab, "Account", "Follow current view");
    assert.equal(Object.hasOwn(await stored(tab), "trayPin"), false);
    assert.equal(await tab.getByRole("combobox", { name: "Quota window" }).count(), 0);
    await context.close();
  });

  it("exports the usage of the panel's cards and limits the alert rules", async () => {
    const day = { date: "2026-12-01", inputTokens: 900, cachedInputTokens: 0, cacheWriteTokens: 0, outputTokens: 100, totalTokens: 1000, estimatedCostUsd: 0.5, unpricedTokens: 0 };
    const history = { today: "2026-12-01", days: [day], models: [], coverageStart: "2026-12-01", rateTableDate: "2026-11-01", recordCount: 1, scannedAt: 1, periodDays: 30, available: true, partial: false };
    const rules = Array.from({ length: 12 }, (_, index) => ({ key: `rule-${index}`, providerId: "codex", threshold: 50 + index, enabled: true }));
    const answers = `save_usage_export: (args) => { window.__exports = [...(window.__exports ?? []), args]; if (window.__exports.length === 3) throw "The export could not be written."; return window.__exports.length === 1; },`;

    const full = await open({ settings: { ...accepted, liveProviders: ["codex", "cursor"], alerts: rules }, history: { codex: history }, handlers: answers });
    const exports = section(full.tab, "History and exports");
    await full.tab.waitForFunction(() => document.querySelector("#csv-unavailable") === null);
    for (const [button, text] of [
      ["Export CSV", "Export created. Keep it private if it contains personal information."],
      ["Export JSON", "Export cancelled."],
      ["Export CSV", "Export could not be saved. Please try again."],
    ]) {
      await exports.getByRole("button", { name: button }).click();
      await exports.getByText(text).waitFor();
    }
    const saved = await full.tab.evaluate(() => window.__exports);
    assert.deepEqual(saved.map((args) => args.format), ["csv", "json", "csv"]);
    assert.equal(saved[0].content.startsWith('\ufeff"mode","provider"'), true);
    assert.deepEqual(JSON.parse(saved[1].content).providers.map((entry) => entry.provider), ["codex", "cursor"]);
    assert.equal(await section(full.tab, "Custom usage alerts").getByRole("button", { name: "Add alert" }).isDisabled(), true);
    await full.context.close();

    const cursor_only = await open({ settings: { ...accepted, liveProviders: ["cursor"] } });
    const json = section(cursor_only.tab, "History and exports").getByRole("button", { name: "Export JSON" });
    await cursor_only.tab.waitForFunction((button) => !button.disabled, await json.elementHandle());
    const csv = section(cursor_only.tab, "History and exports").getByRole("button", { name: "Export CSV" });
    assert.equal(await csv.isDisabled(), true);
    assert.equal(await csv.getAttribute("aria-describedby"), "csv-unavailable");
    assert.equal(
      await cursor_only.tab.locator("#csv-unavailable").textContent(),
      "CSV export needs recorded token history from Claude Code or Codex. Cursor token history is not recorded locally, so Cursor appears only in the JSON export with its monthly allowance.",
    );
    await cursor_only.context.close();
  });

  it("exports the preferences file and imports it back, with undo", async () => {
    const { tab, context, problems } = await open({
      settings: { ...accepted, theme: "light", refreshMinutes: 30 },
      handlers: `
        save_support_export: (args) => { window.__saved = args; return true; },
        open_preferences_import: () => window.__import ?? null,
      `,
    });
    const backup = section(tab, "Preferences backup");
    await backup.getByRole("button", { name: "Export preferences" }).click();
    await backup.getByText("Preferences exported.").waitFor();
    const saved = await tab.evaluate(() => window.__saved);
    assert.equal(saved.kind, "preferences");
    assert.deepEqual([JSON.parse(saved.content).preferences.theme, JSON.parse(saved.content).preferences.refreshMinutes], ["light", 30]);

    await backup.getByRole("button", { name: "Import preferences" }).click();
    await backup.getByText("Import cancelled.").waitFor();
    await tab.evaluate(() => (window.__import = '{"kind":"TallyvanePreferences","formatVersion":1}'));
    await backup.getByRole("button", { name: "Import preferences" }).click();
    await backup.getByText("Choose a valid Tallyvane preferences JSON file, up to 64\u00a0KiB. No settings were changed.").waitFor();

    await tab.getByRole("button", { name: "dark theme" }).click();
    await tab.getByRole("button", { name: "1\u00a0hour" }).click();
    await tab.evaluate((text) => (window.__import = text), saved.content);
    await backup.getByRole("button", { name: "Import preferences" }).click();
    const dialog = tab.getByRole("dialog", { name: "Import display preferences?" });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator("li").allTextContents(), ["Appearance", "Refresh interval"]);
    // As in every dialog of the page: Cancel first, the action at the end.
    assert.deepEqual(await dialog.locator(".settings-actions button").allTextContents(), ["Cancel", "Apply preferences"]);
    await look(tab, "settings-import-dialog");
    await dialog.getByRole("button", { name: "Apply preferences" }).click();
    await backup.getByText("Imported display preferences. Connections, alerts and consent were kept.").waitFor();
    let record = await stored(tab);
    assert.deepEqual([record.theme, record.refreshMinutes], ["light", 30]);
    assert.equal(await pressed(tab, "30\u00a0min"), "true");

    await backup.getByRole("button", { name: "Undo preference import" }).click();
    await backup.getByText("Previous display preferences restored.").waitFor();
    record = await stored(tab);
    assert.deepEqual([record.theme, record.refreshMinutes], ["dark", 60]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("offers no desktop setting outside the shell, and the preferences file as a download", async () => {
    const { tab, context } = await open({ shell: false, settings: { ...accepted, timeFormat: "24" } });
    // The desktop settings need the shell; the preview offers none of them.
    for (const box of ["Open Tallyvane when you log in", "Keep usage visible above other apps", "Send usage notifications"]) {
      assert.equal(await tab.getByRole("checkbox", { name: box }).isDisabled(), true, box);
    }
    assert.equal(await tab.getByRole("button", { name: "Apply shortcut" }).isDisabled(), true);
    await tab.getByText("Available in the installed desktop app.", { exact: false }).waitFor();
    assert.equal(await tab.getByRole("button", { name: "Check notification settings again" }).count(), 0);
    const backup = section(tab, "Preferences backup");
    const [download] = await Promise.all([tab.waitForEvent("download"), backup.getByRole("button", { name: "Export preferences" }).click()]);
    assert.match(download.suggestedFilename(), /^Tallyvane-preferences-\d{4}-\d{2}-\d{2}\.json$/);
    const path = await download.path();
    const [chooser] = await Promise.all([tab.waitForEvent("filechooser"), backup.getByRole("button", { name: "Import preferences" }).click()]);
    await chooser.setFiles(path);
    const dialog = tab.getByRole("dialog", { name: "Import display preferences?" });
    await dialog.getByText("This file matches your current display preferences.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Apply preferences" }).isDisabled(), true);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await context.close();
  });

  it("switches the language and tells the back end, in English where a language has no pack", async () => {
    const { tab, context, problems } = await open({ locale: "en-GB" });
    const language = tab.locator(".quick-language [role=combobox]");
    const heading = tab.locator(".quick-language h2");
    assert.equal(await language.textContent(), "System language (English)");
    const told = (id) =>
      tab.waitForFunction((wanted) => window.__posted.some((message) => message.cmd === "set_language" && message.args.language === wanted), id);
    for (const [name, id] of [["Deutsch", "de"], ["Français", "fr"], ["日本語", "ja"]]) {
      await language.click();
      await tab.getByRole("option", { name, exact: true }).click();
      assert.equal((await stored(tab)).language, id);
      const has_pack = existsSync(fileURLToPath(new URL(`../../src/i18n/packs/${id}.ts`, import.meta.url)));
      const shown = has_pack ? id : "en";
      await tab.waitForFunction((wanted) => document.documentElement.lang === wanted, shown);
      await told(shown);
      assert.equal((await heading.textContent()) === "Language", !has_pack, `the heading in ${id}`);
      assert.equal(await language.textContent(), name);
    }
    // Back to the system language, whatever the list is called now.
    await language.click();
    await language.press("Home");
    await language.press("Enter");
    await tab.waitForFunction(() => document.documentElement.lang === "en");
    assert.equal((await stored(tab)).language, "system");
    assert.equal(await heading.textContent(), "Language");
    assert.deepEqual(problems, []);
    await context.close();
  });

  for (const [theme, language] of [["dark", "en"], ["light", "en"], ["dark", "de"]]) {
    it(`draws the whole page in the ${theme} theme in ${language}`, async () => {
      const { tab, context, problems } = await open({
        settings: {
          ...accepted,
          theme,
          language,
          alerts: [{ key: "a1", providerId: "codex", threshold: 80, enabled: true }],
          notifications: { enabled: true },
        },
      });
      await tab.waitForFunction((id) => document.documentElement.lang === id, language);
      // The look covers both themes: the light round only checks the stored theme's start.
      if (theme === "dark") await look(tab, `settings-${language}`, { scroll: ".quick-scroll" });
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
