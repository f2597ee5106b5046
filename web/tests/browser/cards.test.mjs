// The provider cards in Chromium: meters with their numbers and pace markers, folding, the
// states a card can be in, the provider-page links through the shell, the history chart, and
// screenshots of every state in both themes and right to left.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeShellScript, look, startPage, watchProblems } from "./harness.mjs";

const ok = { ok: true, value: null };

describe("the provider cards in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  // A gallery of the states side by side, each column as wide as the panel's content.
  async function open({ theme = "dark", language = "en", answers = {} } = {}) {
    const context = await page.browser.newContext({ viewport: { width: 1480, height: 1000 } });
    await context.addInitScript(fakeShellScript({ set_language: ok, ...answers }));
    await context.addInitScript(
      (text) => localStorage.setItem("tallyvane.settings.v2", text),
      JSON.stringify({ theme, language, pacing: true }),
    );
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.cards_url);
    await tab.locator(".cards-fixture").waitFor();
    return { tab, context, problems };
  }

  const column = (tab, state) => tab.locator(`[data-state="${state}"]`);
  const posted = (tab, cmd) => tab.evaluate((name) => window.__posted.filter((m) => m.cmd === name).map((m) => m.args), cmd);

  it("draws each window's bar, mark and texts from the reading", async () => {
    const { tab, context, problems } = await open();
    const overview = column(tab, "overview");
    const codex = overview.locator('article[data-provider="codex"]').first();
    const session = codex.getByRole("progressbar", { name: "Codex Session remaining" });
    assert.equal(await session.getAttribute("aria-valuenow"), "54");
    assert.match(await session.getAttribute("aria-valuetext"), /^54%\u00a0left\. Resets in 2h\u00a030m\. .+\. At current pace: 92%\u00a0used by reset$/);
    const fill = await session.locator(".quick-meter-fill").evaluate((node) => node.style.width);
    assert.equal(fill, "54%");
    // Half of the five-hour window has passed: the marker sits in the middle.
    const marker = await session.locator(".quick-pace-marker").evaluate((node) => node.style.insetInlineStart);
    assert.equal(marker, "50%");
    const weekly = codex.locator(".quick-window").nth(1);
    assert.equal(await weekly.locator(".quick-status-dot").getAttribute("aria-label"), "Low allowance");
    assert.equal(await weekly.locator(".quick-window-caption").innerText(), "18%\u00a0left\nResets in 2d\u00a02h");
    // A window without a reset time and without a length has no pace line.
    assert.equal(await codex.locator(".quick-window").nth(2).locator(".quick-pace").count(), 0);
    const claude = overview.locator('article[data-provider="claude"]').first();
    assert.equal(await claude.locator(".quick-window-reset").first().innerText(), "Starts on first use");
    assert.equal(await claude.locator(".quick-status-dot").nth(1).getAttribute("aria-label"), "Very little allowance left");
    assert.match(await claude.getByRole("region", { name: "Claude extra usage" }).innerText(), /Spent\s+\$12\.50\s+Monthly limit\s+\$50\.00/);
    assert.match(await claude.locator(".quick-last-checked").innerText(), /^Last checked /);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("folds an overview card into compact rows and back", async () => {
    const { tab, context, problems } = await open();
    const card = column(tab, "overview").locator('article[data-provider="codex"]').first();
    const toggle = card.getByRole("button", { name: "Collapse Codex · Default profile overview card" });
    assert.equal(await toggle.getAttribute("aria-expanded"), "true");
    assert.equal(await toggle.getAttribute("title"), "Keep meters in compact rows");
    await toggle.click();
    assert.match(await card.getAttribute("class"), /\bis-collapsed\b/);
    const expand = card.getByRole("button", { name: "Expand Codex · Default profile overview card" });
    assert.equal(await expand.getAttribute("aria-expanded"), "false");
    // One row each: name, bar and percent; captions and pace lines are hidden.
    const row = card.locator(".quick-window").first();
    assert.equal(await row.locator(".quick-window-caption").isVisible(), false);
    assert.equal(await row.locator(".quick-pace").isVisible(), false);
    assert.equal(await row.locator(".quick-window-value").innerText(), "54%\u00a0left");
    const boxes = await Promise.all(
      [".quick-window-title", ".quick-meter", ".quick-window-value"].map((selector) => row.locator(selector).boundingBox()),
    );
    const middle = (box) => box.y + box.height / 2;
    for (const box of boxes) assert.ok(Math.abs(middle(box) - middle(boxes[0])) < 4, "the three parts share one row");
    await expand.click();
    assert.doesNotMatch(await card.getAttribute("class"), /\bis-collapsed\b/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("says what a card without live windows is doing", async () => {
    const { tab, context, problems } = await open();
    const overview = column(tab, "overview");
    const text = (nth) => overview.locator("article").nth(nth).innerText();
    assert.match(await text(2), /Usage checks are rate limited\. Cached quotas from .+\. Retrying automatically in 42m\./);
    assert.match(await text(3), /Live allowances unavailable\./);
    assert.match(await text(3), /Unofficial/);
    assert.match(await text(4), /Local history only · .+\u00a0tokens today/);
    assert.match(await text(5), /Reading limits…/);
    const cached_bar = overview.locator("article").nth(2).getByRole("progressbar").first();
    assert.equal(await cached_bar.getAttribute("aria-label"), "Cached Codex Session remaining");
    assert.match(await cached_bar.getAttribute("class"), /\bis-cached\b/);

    const details = column(tab, "detail-sign-in");
    const cursor = details.locator("article").nth(0);
    assert.equal(await cursor.getByRole("group", { name: "Live quotas unavailable" }).locator(".quick-window").count(), 1);
    assert.match(await cursor.innerText(), /Renew your Cursor sign-in to see limits\./);
    await cursor.getByRole("button", { name: "Connect" }).click();
    const waiting = details.locator("article").nth(1);
    assert.match(await waiting.innerText(), /Usage paused\. Retrying in 1h\u00a015m\./);
    assert.equal(await waiting.getByRole("button", { name: "Waiting" }).isDisabled(), true);
    assert.match(await waiting.innerText(), /Account-token connections read live limits only\./);
    const slow = details.locator("article").nth(2);
    assert.match(await slow.innerText(), /The usage lookup took too long\. Try refreshing again\./);
    assert.match(await slow.innerText(), /Recorded local history could not be read\. Try refreshing\./);
    await slow.getByRole("button", { name: "Retry" }).click();
    const reading = details.locator("article").nth(3);
    assert.equal(await reading.getByRole("group", { name: "Reading live quotas" }).locator(".quick-window").count(), 2);
    assert.equal(await reading.getByRole("button", { name: /Retry|Connect|Waiting/ }).count(), 0);
    assert.deepEqual(await tab.evaluate(() => window.__actions), ["reconnect:sign_in", "retry:error"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("draws additional cards with amounts, errors and expiry", async () => {
    const { tab, context, problems } = await open();
    const cards = column(tab, "additional").locator("article");
    const live = cards.nth(0);
    assert.equal(await live.getAttribute("aria-label"), "OpenRouter usage");
    const amounts = live.getByRole("definition");
    assert.deepEqual(await amounts.allInnerTexts(), ["1,250\u00a0credits", "USD 12.50"]);
    assert.equal(await live.locator(".quick-stat").first().getAttribute("title"), "1250 credits");
    assert.match(await live.innerText(), /Balance updates hourly\./);
    const error = cards.nth(1);
    assert.ok(await error.getByRole("heading", { name: "DeepSeek · Work key" }).isVisible());
    assert.match(await error.innerText(), /The provider rejected the API key\./);
    await error.getByRole("button", { name: "Retry" }).click();
    assert.equal(await cards.nth(2).getByRole("button", { name: "Retry" }).isDisabled(), true);
    assert.match(await cards.nth(3).innerText(), /Reading OpenRouter usage…/);
    assert.match(await cards.nth(4).innerText(), /The cached reading has expired\./);
    assert.equal(await cards.nth(4).getByRole("progressbar").count(), 0);
    assert.deepEqual(await tab.evaluate(() => window.__actions), ["retry:deepseek"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("opens provider pages through the shell and says when one could not be opened", async () => {
    const { tab, context, problems } = await open({
      answers: { open_provider_page: { ok: false, error: "The provider page could not be opened" } },
    });
    const codex = column(tab, "detail-live").locator("article");
    await codex.getByRole("button", { name: "Status" }).click();
    await codex.getByRole("alert").waitFor();
    assert.equal(await codex.getByRole("alert").innerText(), "The provider page could not be opened.");
    const additional = column(tab, "detail-additional").locator("article");
    await additional.getByRole("button", { name: "Usage dashboard" }).click();
    await additional.getByRole("alert").waitFor();
    assert.equal(await additional.getByRole("alert").innerText(), "The provider dashboard could not be opened.");
    assert.deepEqual(await posted(tab, "open_provider_page"), [
      { providerId: "codex", page: "status" },
      { providerId: "openrouter", page: "usage" },
    ]);
    assert.deepEqual(problems, []);
    await context.close();

    const fine = await open({ answers: { open_provider_page: ok } });
    const link = column(fine.tab, "detail-live").locator("article").getByRole("button", { name: "Usage dashboard" });
    await link.click();
    assert.deepEqual(await posted(fine.tab, "open_provider_page"), [{ providerId: "codex", page: "usage" }]);
    assert.equal(await column(fine.tab, "detail-live").getByRole("alert").count(), 0);
    await fine.context.close();
  });

  it("charts the recorded history by day, or by week for a year", async () => {
    const { tab, context, problems } = await open();
    const ninety = column(tab, "detail-live").getByRole("img", { name: /^Recorded token usage since / });
    assert.equal(await ninety.locator(".quick-trend-bar").count(), 90);
    assert.equal(await ninety.locator(".quick-trend-bar.unrecorded").count(), 10);
    const year = column(tab, "detail-history").getByRole("img", { name: /^Recorded token usage since / });
    assert.equal(await year.locator(".quick-trend-bar").count(), 53);
    assert.match(await year.locator(".quick-trend-bar").first().getAttribute("title"), /: Not recorded$/);
    assert.match(await year.locator(".quick-trend-bar").nth(1).getAttribute("title"), /: .+\u00a0tokens \(4\u00a0of 7\u00a0days recorded\)$/);
    const heights = await year.locator(".quick-trend-bar:not(.unrecorded)").evaluateAll((bars) => bars.map((bar) => parseFloat(bar.style.height)));
    assert.equal(Math.max(...heights), 100);
    const history = column(tab, "detail-history");
    assert.match(await history.innerText(), /Subscription status unavailable/);
    assert.match(await history.locator(".quick-data-note").last().locator("summary").innerText(), /· Since .+ · Partial$/);
    const empty = column(tab, "history-empty");
    assert.equal(await empty.getByRole("img").getAttribute("aria-label"), "No token usage recorded in the last 30\u00a0days");
    assert.match(await empty.innerText(), /No records/);
    assert.match(await empty.innerText(), /No model activity recorded\./);
    // More than five models: the rest behind a disclosure.
    assert.equal(await column(tab, "detail-live").locator(".quick-more-models summary").innerText(), "1\u00a0more model");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows the samples in demo mode", async () => {
    const { tab, context, problems } = await open();
    const demo = column(tab, "demo");
    assert.ok(await demo.getByRole("img", { name: "Cursor simulated spending over 14\u00a0days" }).isVisible());
    assert.equal(await demo.locator(".quick-trend-bar").count(), 14);
    const heights = await demo.locator(".quick-trend-bar").evaluateAll((bars) => bars.map((bar) => parseFloat(bar.style.height)));
    assert.ok(Math.min(...heights) >= 5);
    assert.match(await demo.innerText(), /Auto\s+72%\s+Selected model\s+28%/);
    assert.match(await demo.innerText(), /Illustrative · sample data/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  for (const theme of ["dark", "light"]) {
    it(`looks right in the ${theme} theme`, async () => {
      const { tab, context, problems } = await open({ theme });
      // The look covers both themes: the light round checks the stored theme's start.
      const look_once = (name) => (theme === "dark" ? look(tab, name, { fullPage: true }) : undefined);
      await look_once("cards");
      const collapsed = column(tab, "overview");
      await collapsed.locator('article[data-provider="codex"]').first().getByRole("button", { name: /overview card/ }).click();
      await look_once("cards-overview-collapsed");
      const live = column(tab, "detail-live");
      await live.getByLabel("Connection health").click();
      await live.getByText("More limits (1)").click();
      await live.getByText("Subscription details", { exact: true }).click();
      assert.ok(await live.getByRole("button", { name: "Refresh this connection" }).isVisible());
      await look_once("cards-detail-open");
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  it("mirrors right to left in Arabic with Latin digits", async () => {
    const { tab, context, problems } = await open({ language: "ar" });
    await tab.waitForFunction(() => document.documentElement.dir === "rtl");
    const card = column(tab, "overview").locator('article[data-provider="codex"]').first();
    const bar = card.getByRole("progressbar").first();
    const box = await bar.boundingBox();
    const fill = await bar.locator(".quick-meter-fill").boundingBox();
    const marker = await bar.locator(".quick-pace-marker").boundingBox();
    // The fill starts at the right edge; the marker sits in the middle.
    assert.ok(Math.abs(fill.x + fill.width - (box.x + box.width)) < 1);
    assert.ok(Math.abs(marker.x + marker.width / 2 - (box.x + box.width / 2)) < 2);
    const caption = await card.locator(".quick-window-caption").first().innerText();
    assert.match(caption, /54/);
    assert.match(caption, /[\u0600-\u06ff]/, "the caption is in Arabic");
    const digits = await tab.locator(".cards-fixture").innerText();
    assert.doesNotMatch(digits, /[\u0660-\u0669\u06f0-\u06f9]/, "no Arabic-Indic digits anywhere");
    await look(tab, "cards-rtl", { fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
