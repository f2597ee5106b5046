import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fakeShellScript, look, panelViewport, startPage, watchProblems } from "./harness.mjs";

const product = JSON.parse(readFileSync(new URL("../../../product.json", import.meta.url), "utf8"));

describe("the panel page in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  // `scripts` maps an address pattern to the script served in place of that asset.
  async function open(answers, { shell = true, platform, settings, scripts = {} } = {}) {
    const context = await page.browser.newContext({ viewport: panelViewport });
    for (const [pattern, body] of Object.entries(scripts)) {
      await context.route(pattern, (route) => route.fulfill({ contentType: "text/javascript", body }));
    }
    if (shell) await context.addInitScript(fakeShellScript(answers, { platform }));
    // The terms are accepted unless a test says otherwise: the consent gate would cover the panel.
    const stored = { legalVersion: "1.1-providers-7", ...settings };
    await context.addInitScript((text) => localStorage.setItem("tallyvane.settings.v2", text), JSON.stringify(stored));
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.url);
    return { tab, problems, context };
  }

  it("shows the product name and version from product.json", async () => {
    const { tab, problems, context } = await open({});
    const version = tab.locator(".quick-footer-version");
    assert.equal((await version.textContent()).trim(), `${product.name} ${product.version}`);
    assert.equal(await version.getAttribute("aria-label"), `${product.name} ${product.version}\u00a0options`);
    await look(tab, "page-start");
    assert.deepEqual(problems, [], "no script error and no policy violation");
    await context.close();
  });

  it("calls the back end through the bridge and shows a rejection's text", async () => {
    const { tab, problems, context } = await open({
      resize_quick: { ok: true, value: null },
      quit_app: { ok: false, error: { code: "unavailable", message: "Not now." } },
    });
    await tab.locator(".quick-footer-version").click();
    await tab.getByRole("menuitem", { name: "Quit Tallyvane" }).click();
    await tab.locator(".quick-status-message", { hasText: "Tallyvane could not quit." }).waitFor();
    const posted = await tab.evaluate(() => window.__posted.map((m) => ({ cmd: m.cmd, args: m.args })));
    assert.deepEqual(
      posted.filter((m) => m.cmd === "resize_quick" || m.cmd === "quit_app"),
      [
        { cmd: "resize_quick", args: {} },
        { cmd: "quit_app", args: {} },
      ],
    );
    assert.deepEqual(problems, []);
    await context.close();
  });

  describe("start-up", () => {
    const rootClasses = (tab) => tab.evaluate(() => [...document.documentElement.classList].sort());
    const languageCalls = (tab) =>
      tab.evaluate(() => window.__posted.filter((m) => m.cmd === "set_language").map((m) => m.args));

    it("marks the root for the Linux desktop shell and tells it the language", async () => {
      const { tab, problems, context } = await open({ set_language: { ok: true, value: null } });
      await tab.locator(".quick-shell").waitFor();
      assert.deepEqual(await rootClasses(tab), ["native-linux", "tray-panel"]);
      assert.deepEqual(await languageCalls(tab), [{ language: "en" }]);
      assert.deepEqual(
        await tab.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir })),
        { lang: "en", dir: "ltr" },
      );
      assert.deepEqual(problems, []);
      await context.close();
    });

    it("keeps the desktop rules off without the platform marker, and calls nothing outside the shell", async () => {
      const unmarked = await open({}, { platform: null });
      await unmarked.tab.locator(".quick-shell").waitFor();
      assert.deepEqual(await rootClasses(unmarked.tab), ["tray-panel"]);
      await unmarked.context.close();

      const preview = await open({}, { shell: false });
      await preview.tab.locator(".quick-shell").waitFor();
      assert.deepEqual(await rootClasses(preview.tab), ["tray-panel"]);
      assert.equal(await preview.tab.evaluate(() => window.__posted), undefined);
      await preview.context.close();
    });

    it("falls back to English when the stored language's messages cannot be loaded", async () => {
      // The French asset arrives with messages that do not fit the English table.
      const { tab, problems, context } = await open(
        {},
        { settings: { language: "fr", theme: "light" }, scripts: { "**/assets/fr-*.js": "export default { messages: {}, native: {} };" } },
      );
      await tab.waitForFunction(() => !document.documentElement.classList.contains("loading-initial-language"));
      assert.equal(await tab.evaluate(() => document.documentElement.lang), "en");
      assert.equal(await tab.evaluate(() => document.documentElement.dataset.theme), "light");
      assert.deepEqual(await languageCalls(tab), [{ language: "en" }]);
      assert.ok(await tab.locator(".quick-shell").isVisible());
      // The shell answers set_language as a command it lacks; the page ignores that.
      assert.deepEqual(problems, []);
      await context.close();
    });
  });
});
