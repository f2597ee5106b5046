import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fakeShellScript, startPage } from "./harness.mjs";

const product = JSON.parse(readFileSync(new URL("../../../product.json", import.meta.url), "utf8"));

describe("the panel page in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  async function open(answers) {
    const context = await page.browser.newContext();
    await context.addInitScript(fakeShellScript(answers));
    const tab = await context.newPage();
    const problems = [];
    tab.on("pageerror", (error) => problems.push(error.message));
    tab.on("console", (message) => {
      if (message.type() === "error") problems.push(message.text());
    });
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
    assert.deepEqual(await tab.evaluate(() => window.__posted.map((m) => m.cmd)), ["diagnostics_echo"]);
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
});
