import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fakeShellScript, startPage, watchProblems } from "./harness.mjs";

const product = JSON.parse(readFileSync(new URL("../../../product.json", import.meta.url), "utf8"));

describe("the panel page in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  async function open(answers, { shell = true, platform, settings } = {}) {
    const context = await page.browser.newContext();
    if (shell) await context.addInitScript(fakeShellScript(answers, { platform }));
    if (settings !== undefined) {
      await context.addInitScript((text) => localStorage.setItem("tallyvane.settings.v2", text), JSON.stringify(settings));
    }
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.url);
    return { tab, problems, context };
  }

  it("shows the product name and version from product.json", async () => {
    const { tab, problems, context } = await open({});
    assert.equal(await tab.getByTestId("product-name").textContent(), product.name);
    assert.equal(await tab.getByTestId("product-version").textContent(), product.version);
    assert.deepEqual(problems, [], "no script error and no policy violation");
    await context.close();
  });

  it("calls the back end through the bridge and shows the answer", async () => {
    const { tab, problems, context } = await open({ diagnostics_echo: "echo" });
    await tab.getByTestId("call-bridge").click();
    const answer = JSON.parse(await tab.getByTestId("bridge-answer").textContent());
    assert.deepEqual(answer, { text: "hello from the page" });
    const posted = await tab.evaluate(() => window.__posted.map((m) => m.cmd));
    assert.deepEqual(posted.filter((cmd) => cmd !== "set_language"), ["diagnostics_echo"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows a rejection's value as the answer", async () => {
    const { tab, context } = await open({
      diagnostics_echo: { ok: false, error: { code: "unavailable", message: "Not now." } },
    });
    await tab.getByTestId("call-bridge").click();
    const answer = tab.getByTestId("bridge-answer");
    assert.deepEqual(JSON.parse(await answer.textContent()), { code: "unavailable", message: "Not now." });
    assert.match(await answer.getAttribute("class"), /failed/);
    await context.close();
  });

  describe("start-up", () => {
    const rootClasses = (tab) => tab.evaluate(() => [...document.documentElement.classList].sort());
    const languageCalls = (tab) =>
      tab.evaluate(() => window.__posted.filter((m) => m.cmd === "set_language").map((m) => m.args));

    it("marks the root for the Linux desktop shell and tells it the language", async () => {
      const { tab, problems, context } = await open({ set_language: { ok: true, value: null } });
      await tab.getByTestId("product-name").waitFor();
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
      await unmarked.tab.getByTestId("product-name").waitFor();
      assert.deepEqual(await rootClasses(unmarked.tab), ["tray-panel"]);
      await unmarked.context.close();

      const preview = await open({}, { shell: false });
      await preview.tab.getByTestId("product-name").waitFor();
      assert.deepEqual(await rootClasses(preview.tab), ["tray-panel"]);
      assert.equal(await preview.tab.evaluate(() => window.__posted), undefined);
      await preview.context.close();
    });

    it("falls back to English when the stored language's messages cannot be loaded", async () => {
      const { tab, problems, context } = await open({}, { settings: { language: "fr", theme: "light" } });
      await tab.waitForFunction(() => !document.documentElement.classList.contains("loading-initial-language"));
      assert.equal(await tab.evaluate(() => document.documentElement.lang), "en");
      assert.equal(await tab.evaluate(() => document.documentElement.dataset.theme), "light");
      assert.deepEqual(await languageCalls(tab), [{ language: "en" }]);
      assert.ok(await tab.getByTestId("product-name").isVisible());
      // The shell answers set_language as a command it lacks; the page ignores that.
      assert.deepEqual(problems, []);
      await context.close();
    });
  });
});
