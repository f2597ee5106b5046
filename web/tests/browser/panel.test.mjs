// The panel's frame in Chromium: the rail and its fallbacks, the options menu, the status line of
// a failed save, the panel-size request, and both themes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { look, panelShellScript, panelViewport, startPage, watchProblems } from "./harness.mjs";

// The panel's shell; `overrides` gives the envelope of single commands, and
// `rate_limited_minutes` by provider a rate limit whose retry time lies that many minutes ahead.
function shellScript(overrides) {
  const { rate_limited_minutes = {}, ...envelopes } = overrides;
  return panelShellScript({
    prelude: `const limited_minutes = ${JSON.stringify(rate_limited_minutes)};`,
    handlers: `
      refresh_provider: (args) => {
        const limited = limited_minutes[args.providerId];
        if (limited !== undefined) throw { code: "rate_limited", message: "Usage is rate limited.", retryAt: Date.now() + limited * 60000 };
        return defaults.refresh_provider(args);
      },
      ...Object.fromEntries(Object.entries(${JSON.stringify(envelopes)}).map(([name, envelope]) => [name, enveloped(envelope)])),`,
  });
}

const accepted = "1.1-providers-7";
const settings_key = "tallyvane.settings.v2";

describe("the panel frame in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  async function open({ settings, overrides = {}, shell = true, failing_storage = false } = {}) {
    const context = await page.browser.newContext({ viewport: panelViewport });
    if (shell) await context.addInitScript(shellScript(overrides));
    if (settings !== undefined) {
      await context.addInitScript(
        ([key, text]) => {
          // Seeded once: a reload keeps what the page stored since.
          if (sessionStorage.getItem("seeded") === null) localStorage.setItem(key, text);
          sessionStorage.setItem("seeded", "1");
        },
        [settings_key, JSON.stringify(settings)],
      );
    }
    if (failing_storage) {
      await context.addInitScript(() => {
        Storage.prototype.setItem = function refuse() {
          throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
        };
      });
    }
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.url);
    await tab.locator(".quick-shell").waitFor();
    return { tab, problems, context };
  }

  const title = (tab) => tab.locator(".quick-title").textContent();
  const rail_labels = (tab) => tab.locator("nav.quick-rail button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label")));
  const posted = (tab, cmd) => tab.evaluate((name) => window.__posted.filter((m) => m.cmd === name).map((m) => m.args), cmd);

  // Another document of the page's origin changing the stored record.
  async function store_elsewhere(context, change) {
    const other = await context.newPage();
    await other.goto(`${page.url}mark.svg`);
    await other.evaluate(
      ([key, patch]) => localStorage.setItem(key, JSON.stringify({ ...JSON.parse(localStorage.getItem(key) ?? "{}"), ...patch })),
      [settings_key, change],
    );
    await other.close();
  }

  it("offers costs only while something is connected, and falls back to the overview when the view's connection goes", async () => {
    const nothing = await open({ settings: { legalVersion: accepted } });
    assert.deepEqual(await rail_labels(nothing.tab), ["Overview", "Connections", "Help", "Settings"]);
    assert.equal(await title(nothing.tab), "Overview");
    assert.equal(await nothing.tab.locator(".rail-mark").getAttribute("aria-current"), "page");
    await nothing.context.close();

    const { tab, problems, context } = await open({ settings: { legalVersion: accepted, liveProviders: ["codex", "cursor"] } });
    assert.deepEqual(await rail_labels(tab), ["Overview", "Codex details", "Cursor details", "Costs", "Connections", "Help", "Settings"]);
    await tab.getByRole("button", { name: "Costs" }).click();
    assert.equal(await title(tab), "Cost");
    assert.equal(await tab.getByRole("button", { name: "Costs" }).getAttribute("aria-current"), "page");
    assert.equal(await tab.locator('[data-icon="activity"]').getAttribute("data-solid"), "");

    // One connection left: costs stays; the detail view of the one that went falls back.
    await tab.getByRole("button", { name: "Cursor details" }).click();
    assert.equal(await title(tab), "Cursor");
    await tab.locator(".quick-plan-chip").filter({ hasText: "pro" }).waitFor();
    await store_elsewhere(context, { liveProviders: ["codex"] });
    await tab.waitForFunction(() => document.querySelector(".quick-title")?.textContent === "Overview");
    await tab.getByRole("button", { name: "Costs" }).click();
    assert.equal(await title(tab), "Cost");

    // Nothing connected any more: costs falls back and its button goes.
    await store_elsewhere(context, { liveProviders: [] });
    await tab.waitForFunction(() => document.querySelector(".quick-title")?.textContent === "Overview");
    assert.deepEqual(await rail_labels(tab), ["Overview", "Connections", "Help", "Settings"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("drives the options menu from the keyboard and runs its items", async () => {
    const { tab, problems, context } = await open({
      settings: { legalVersion: accepted },
      overrides: { open_provider_page: { ok: false, error: "The provider page could not be opened" } },
    });
    const version = tab.locator(".quick-footer-version");
    assert.equal(await version.getAttribute("aria-label"), "Tallyvane 0.1.5\u00a0options");
    assert.equal(await version.getAttribute("title"), "Tallyvane options");
    const focused = () => tab.evaluate(() => document.activeElement?.textContent ?? "");
    const menu = tab.getByRole("menu", { name: "Options" });

    await version.click();
    assert.equal(await version.getAttribute("aria-expanded"), "true");
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["Refresh now", "Connections", "Settings", "GitHub", "Quit Tallyvane"]);
    const moves = [
      [null, "Refresh now"],
      ["ArrowDown", "Connections"],
      ["ArrowUp", "Refresh now"],
      ["ArrowUp", "Quit Tallyvane"],
      ["ArrowDown", "Refresh now"],
      ["End", "Quit Tallyvane"],
      ["Home", "Refresh now"],
    ];
    for (const [key, expected] of moves) {
      if (key !== null) await tab.keyboard.press(key);
      assert.equal(await focused(), expected, `after ${key ?? "opening"}`);
    }
    await tab.keyboard.press("Escape");
    assert.equal(await menu.count(), 0);
    assert.equal(await tab.evaluate(() => document.activeElement?.classList.contains("quick-footer-version")), true);

    // A press outside closes it; one on the version button toggles it.
    await version.click();
    await tab.locator(".quick-title").click();
    assert.equal(await menu.count(), 0);
    await version.click();
    await version.click();
    assert.equal(await menu.count(), 0);

    await version.click();
    await menu.getByRole("menuitem", { name: "Settings" }).click();
    assert.equal(await title(tab), "Settings");
    assert.equal(await menu.count(), 0);

    await version.click();
    await menu.getByRole("menuitem", { name: "GitHub" }).click();
    assert.deepEqual(await posted(tab, "open_provider_page"), [{ providerId: "tallyvane", page: "repository" }]);
    await tab.locator(".quick-status-message", { hasText: "The repository could not be opened." }).waitFor();

    // Quit: its failure becomes the status message, which a view change clears.
    await version.click();
    await menu.getByRole("menuitem", { name: "Quit Tallyvane" }).click();
    await tab.locator(".quick-status-message", { hasText: "Tallyvane could not quit." }).waitFor();
    assert.equal((await posted(tab, "quit_app")).length, 1);
    await tab.getByRole("button", { name: "Help" }).click();
    assert.equal(await tab.locator(".quick-status-message").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();

    // A preview in a plain browser has no quit item.
    const preview = await open({ shell: false, settings: { legalVersion: accepted } });
    await preview.tab.locator(".quick-footer-version").click();
    assert.deepEqual(await preview.tab.getByRole("menuitem").allTextContents(), ["Refresh now", "Connections", "Settings", "GitHub"]);
    await preview.context.close();
  });

  it("keeps the previous settings drawn and says so when a save fails", async () => {
    const { tab, context } = await open({
      settings: { legalVersion: accepted },
      overrides: { discover_local_providers: { ok: true, value: ["codex"] } },
      failing_storage: true,
    });
    await tab.locator(".quick-status-message", { hasText: "Your settings could not be saved on this device." }).waitFor();
    assert.deepEqual(await posted(tab, "discover_local_providers"), [{ providerIds: ["claude", "codex", "cursor"] }]);
    assert.deepEqual(await rail_labels(tab), ["Overview", "Connections", "Help", "Settings"]);
    await context.close();

    // The same answer with working storage connects Codex.
    const working = await open({ settings: { legalVersion: accepted }, overrides: { discover_local_providers: { ok: true, value: ["codex"] } } });
    await working.tab.getByRole("button", { name: "Codex details" }).waitFor();
    assert.equal(await working.tab.locator(".quick-status-message").count(), 0);
    await working.context.close();
  });

  it("asks the Linux shell once for its default panel height and never sets a wake-up", async () => {
    const { tab, problems, context } = await open({ settings: { legalVersion: accepted, liveProviders: ["codex"] } });
    await tab.getByRole("button", { name: "Codex details" }).click();
    await tab.locator(".quick-plan-chip").filter({ hasText: "pro" }).waitFor();
    await tab.getByRole("button", { name: "Refresh usage" }).click();
    await tab.evaluate(() => window.dispatchEvent(new Event("focus")));
    await tab.waitForTimeout(300);
    assert.deepEqual(await posted(tab, "resize_quick"), [{}]);
    assert.deepEqual(await posted(tab, "set_usage_wake"), []);
    assert.deepEqual(problems, []);
    await context.close();

    const refused = await open({ settings: { legalVersion: accepted }, overrides: { resize_quick: { ok: false, error: "Invalid panel resize request" } } });
    await refused.tab.locator(".quick-status-message", { hasText: "The panel could not be resized." }).waitFor();
    await refused.context.close();
  });

  it("shows a rate-limited account's retry in the header chip, the footer tooltip and the status lines", async () => {
    const { tab, problems, context } = await open({
      settings: { legalVersion: accepted, liveProviders: ["codex", "cursor"] },
      overrides: { rate_limited_minutes: { codex: 58.5, cursor: 59.5 } },
    });
    const next = tab.locator(".quick-footer-next");
    await tab.getByRole("button", { name: "Codex details" }).click();
    await tab.locator(".quick-plan-chip", { hasText: "Rate limited" }).waitFor();
    assert.equal(await next.getAttribute("title"), "Usage rate limited. Usage retry in 59m. Click to refresh now.");
    await tab.getByRole("button", { name: "Cursor details" }).click();
    await tab.locator(".quick-plan-chip", { hasText: "Rate limited" }).waitFor();
    assert.equal(await next.getAttribute("title"), "Usage rate limited. Usage retry in 1h\u00a00m. Click to refresh now.");

    // The overview lists both failures and has no account of its own.
    await tab.getByRole("button", { name: "Overview" }).click();
    assert.deepEqual(await tab.locator(".quick-status-line").allTextContents(), [
      "Codex: Usage is rate limited. Recorded local history could not be read.",
      "Cursor: Usage is rate limited.",
    ]);
    assert.equal(await next.getAttribute("title"), "Usage unavailable. Click to refresh now.");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps the title whole beside a long chip, and wraps a long title instead of cutting it", async () => {
    const whole = (locator) => locator.evaluate((element) => element.scrollWidth <= element.clientWidth + 1);
    // A plan name as long as a provider may send it, beside the German cached chip's place.
    const plan = "Enterprise Coding Plan with extended quotas";
    const reading = { id: "codex", name: "", plan, color: "", initials: "", spendToday: null, fetchedAt: Date.now(),
      metrics: [{ label: "Session", usedPercent: 40, resetAt: Date.now() + 3_600_000, periodMinutes: 300 }] };
    const { tab, problems, context } = await open({
      settings: { legalVersion: accepted, liveProviders: ["codex"], language: "de" },
      overrides: { refresh_provider: { ok: true, value: reading } },
    });
    await tab.locator(".quick-rail-providers button").first().click();
    const chip = tab.locator(".quick-plan-chip", { hasText: plan });
    await chip.waitFor();
    assert.equal(await tab.locator(".quick-title").textContent(), "Codex");
    assert.ok(await whole(tab.locator(".quick-title")), "the title is drawn whole");
    assert.ok(await whole(chip), "the chip wraps inside itself rather than being cut");
    await look(tab, "panel-de-long-chip");
    await context.close();

    const spanish = await open({ settings: { legalVersion: accepted, language: "es" } });
    await spanish.tab.getByRole("navigation").getByRole("button", { name: "Ayuda", exact: true }).click();
    const title = spanish.tab.locator(".quick-title", { hasText: "Acerca de Tallyvane" });
    await title.waitFor();
    assert.ok(await whole(title), "the title is drawn whole");
    await look(spanish.tab, "panel-es-about");
    assert.deepEqual([...problems, ...spanish.problems], []);
    await spanish.context.close();
  });

  it("clears the status message after eight seconds", async () => {
    const context = await page.browser.newContext({ viewport: panelViewport });
    await context.addInitScript(shellScript({}));
    await context.addInitScript(
      ([key, text]) => localStorage.setItem(key, text),
      [settings_key, JSON.stringify({ legalVersion: accepted })],
    );
    const tab = await context.newPage();
    await tab.clock.install();
    await tab.goto(page.url);
    await tab.locator(".quick-footer-version").click();
    await tab.getByRole("menuitem", { name: "Quit Tallyvane" }).click();
    const message = tab.locator(".quick-status-message", { hasText: "Tallyvane could not quit." });
    await message.waitFor();
    await tab.clock.runFor(7_900);
    assert.equal(await message.count(), 1);
    await tab.clock.runFor(200);
    await message.waitFor({ state: "detached" });
    await context.close();
  });

  it("covers the panel with the consent gate and reads nothing until the terms are accepted", async () => {
    const context = await page.browser.newContext({ viewport: panelViewport });
    await context.addInitScript(shellScript({}));
    await context.addInitScript(
      ([key, text]) => localStorage.setItem(key, text),
      [settings_key, JSON.stringify({ liveProviders: ["codex"], enabled: ["claude", "codex", "cursor"] })],
    );
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.url);
    const gate = tab.locator(".consent-gate");
    await gate.waitFor();
    assert.equal(await tab.locator(".quick-shell").count(), 0);
    const agree = gate.getByRole("button", { name: "Agree and continue" });
    assert.equal(await agree.isDisabled(), true);
    await tab.waitForTimeout(500);
    for (const command of ["refresh_provider", "read_usage_history", "discover_local_providers"]) {
      assert.deepEqual(await posted(tab, command), [], `${command} waits for the terms`);
    }

    await gate.getByRole("checkbox").check();
    await agree.click();
    await tab.locator(".quick-shell").waitFor();
    assert.equal(JSON.parse(await tab.evaluate((key) => localStorage.getItem(key), settings_key)).legalVersion, accepted);
    await tab.waitForFunction(() => window.__posted.some((m) => m.cmd === "refresh_provider"));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("draws the frame in both themes", async () => {
    for (const theme of ["dark", "light"]) {
      const { tab, problems, context } = await open({ settings: { legalVersion: accepted, liveProviders: ["codex", "claude"], theme } });
      await tab.getByRole("button", { name: "Codex details" }).click();
      await tab.locator(".quick-plan-chip").filter({ hasText: "Pro" }).waitFor();
      await tab.locator(".quick-footer-version").click();
      assert.equal(await tab.evaluate(() => document.documentElement.dataset.theme), theme);
      // The look covers both themes: once is enough.
      if (theme === "dark") await look(tab, "panel-frame");
      for (const [button, heading] of [["Connections", "Connections"], ["Settings", "Settings"], ["Help", "About Tallyvane"]]) {
        await tab.getByRole("navigation").getByRole("button", { name: button, exact: true }).click();
        assert.equal(await title(tab), heading);
        assert.equal(await tab.locator(".quick-scroll").evaluate((region) => region.scrollTop), 0);
        // The settings page scrolls: its scroll bar is the page's 6 px one, as WebKitGTK draws it.
        if (button === "Settings") assert.equal(await tab.locator(".quick-scroll").evaluate((region) => region.offsetWidth - region.clientWidth), 6);
        if (theme === "dark") await look(tab, `panel-${button.toLowerCase()}`, { scroll: ".quick-scroll" });
      }
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
});
