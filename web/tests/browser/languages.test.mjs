// The real page in Chromium in its translated languages: each language's messages arrive as an
// asset of their own, the document takes the language and its direction, the page's own texts and
// the back end's and the catalogue's English texts are shown translated, digits stay Latin in
// Arabic, and the back end is told the language and gets a translated tray summary.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { look, panelShellScript, panelViewport, startPage, watchProblems } from "./harness.mjs";

const settings_key = "tallyvane.settings.v2";
const accepted = "1.1-providers-7";
const cursor_error = "Sign in to Cursor on this device, then try again.";

// The panel's shell: Codex reads one session window 40% used, Cursor fails with a back-end
// sentence, history lookups fail (the page then shows its own English sentence through the native
// texts).
const shell_script = panelShellScript({
  handlers: `
    refresh_provider: (args) => {
      if (args.providerId === "cursor") throw { code: "auth", message: ${JSON.stringify(cursor_error)} };
      const now = Date.now();
      return { id: args.providerId, name: "", plan: "Pro", color: "", initials: "", spendToday: null,
        metrics: [{ label: "Session", usedPercent: 40, resetAt: now + 5400000, periodMinutes: 300 }], fetchedAt: now };
    },`,
});

const languages = [
  {
    id: "ar",
    dir: "rtl",
    // Values put into Arabic messages keep their own direction: names in first-strong isolates,
    // numbers with their signs in left-to-right ones.
    rail: ["نظرة عامة", "تفاصيل \u2068Codex\u2069", "تفاصيل \u2068Cursor\u2069", "التكاليف", "الاتصالات", "المساعدة", "الإعدادات"],
    texts: ["سجّل الدخول إلى Cursor على هذا الجهاز، ثم حاول مرة أخرى.", "تعذّرت قراءة السجل المحلي المسجَّل.", "التحديث التالي بعد \u20665\u2069\u00a0د"],
    tray: "\u2068Codex\u2069 \u2068الجلسة\u2069 \u206660%\u2069\u00a0متبقية",
  },
  {
    id: "ja",
    dir: "ltr",
    rail: ["概要", "Codex の詳細", "Cursor の詳細", "コスト", "接続", "ヘルプ", "設定"],
    texts: ["このデバイスで Cursor にサインインしてから、もう一度お試しください。", "記録されたローカル履歴を読み込めませんでした。", "次の更新まで5分"],
    tray: "Codex セッション 残り60%",
  },
  {
    id: "de",
    dir: "ltr",
    rail: ["Übersicht", "Codex – Details", "Cursor – Details", "Kosten", "Verbindungen", "Hilfe", "Einstellungen"],
    texts: ["Melden Sie sich auf diesem Gerät bei Cursor an und versuchen Sie es dann erneut.", "Der aufgezeichnete lokale Verlauf konnte nicht gelesen werden.", "Nächste Aktualisierung in 5\u00a0min"],
    tray: "Codex Sitzung 60\u00a0% übrig",
  },
];

describe("the page in its translated languages", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  async function open(settings) {
    const context = await page.browser.newContext({ locale: "en-US", viewport: panelViewport });
    await context.addInitScript(shell_script);
    await context.addInitScript(
      ([key, text]) => {
        // Seeded once: a reload keeps what the page stored since.
        if (sessionStorage.getItem("seeded") === null) localStorage.setItem(key, text);
        sessionStorage.setItem("seeded", "1");
      },
      [settings_key, JSON.stringify({ legalVersion: accepted, liveProviders: ["codex", "cursor"], ...settings })],
    );
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.url);
    await tab.locator(".quick-shell").waitFor();
    return { tab, context, problems };
  }

  const rail_labels = (tab) => tab.locator("nav.quick-rail button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label")));
  const posted = (tab, cmd) => tab.evaluate((name) => window.__posted.filter((m) => m.cmd === name).map((m) => m.args), cmd);
  const pack_loaded = (tab, id) =>
    tab.evaluate((name) => performance.getEntriesByType("resource").some((entry) => new RegExp(`/assets/${name}-[^/]+\\.js$`).test(entry.name)), id);

  for (const language of languages) {
    it(`shows the stored language ${language.id} with translated page and back-end texts`, async () => {
      const { tab, context, problems } = await open({ language: language.id });
      await tab.waitForFunction((id) => document.documentElement.lang === id, language.id);
      assert.equal(await tab.evaluate(() => document.documentElement.dir), language.dir);
      assert.equal(await tab.evaluate(() => document.documentElement.classList.contains("loading-initial-language")), false);
      assert.ok(await pack_loaded(tab, language.id), `the ${language.id} messages come as an asset of their own`);
      assert.deepEqual(await rail_labels(tab), language.rail);
      for (const text of language.texts) await tab.getByText(text, { exact: false }).first().waitFor();

      // The back end hears the language, then gets the tray summary in it.
      await tab.waitForFunction((id) => window.__posted.some((m) => m.cmd === "set_language" && m.args.language === id), language.id);
      await tab.waitForFunction(
        (tray) => window.__posted.some((m) => m.cmd === "set_tray_summary" && m.args.summary.endsWith(tray)),
        language.tray,
      );
      assert.deepEqual(
        (await posted(tab, "set_language")).map((args) => args.language),
        [language.id],
        "one call, with the shown language",
      );

      // Arabic keeps the digits 0–9 everywhere.
      const body = await tab.evaluate(() => document.body.innerText);
      assert.doesNotMatch(body, /[\u0660-\u0669\u06f0-\u06f9]/);
      await look(tab, `language-${language.id}-overview`);
      await tab.getByRole("navigation").getByRole("button", { name: language.rail.at(-1), exact: true }).click();
      await tab.locator(".quick-settings").waitFor();
      await look(tab, `language-${language.id}-settings`, { scroll: ".quick-scroll" });
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  // The connect dialog of an additional provider shows the catalogue's description, credential
  // label and scope label through the native texts.
  const catalogue_cases = [
    {
      id: "ar",
      connections: "الاتصالات",
      more: "مزوّدون آخرون",
      connect: "الاتصال بـ \u2068DeepSeek\u2069",
      texts: ["رصيد اعتمادات API، بما في ذلك الأرصدة بالدولار الأمريكي واليوان الصيني.", "مفتاح API"],
    },
    {
      id: "ja",
      connections: "接続",
      more: "その他のプロバイダー",
      connect: "Fireworks を接続",
      texts: [
        "Fireworks の API キーとアカウント ID による、直近 UTC 30日間の評価済み請求コスト。クレジット残高や Fire Pass の利用枠ではありません。",
        "Fireworks の API キー",
        "Fireworks のアカウント ID",
      ],
    },
  ];
  for (const entry of catalogue_cases) {
    it(`shows the catalogue's texts in the ${entry.id} connect dialog`, async () => {
      const { tab, context, problems } = await open({ language: entry.id, liveProviders: [] });
      await tab.getByRole("navigation").getByRole("button", { name: entry.connections, exact: true }).click();
      await tab.getByText(entry.more, { exact: true }).click();
      await tab.getByRole("button", { name: entry.connect, exact: true }).click();
      const dialog = tab.getByRole("dialog");
      for (const text of entry.texts) await dialog.getByText(text, { exact: true }).waitFor();
      await look(tab, `language-${entry.id}-connect`);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  it("draws Japanese and Arabic with a font that has their glyphs", async () => {
    const { tab, context } = await open({});
    // Each character drawn on a canvas in the page's own font. Without a font for a script every
    // character of it is drawn as the same fallback box, the one a code point no font has gets.
    const drawings = await tab.evaluate(
      (samples) => {
        const canvas = document.createElement("canvas");
        canvas.width = 40;
        canvas.height = 40;
        const context = canvas.getContext("2d", { willReadFrequently: true });
        context.font = `28px ${getComputedStyle(document.body).fontFamily}`;
        const draw = (text) => {
          context.clearRect(0, 0, 40, 40);
          context.fillText(text, 4, 30);
          return Array.from(context.getImageData(0, 0, 40, 40).data).join(",");
        };
        const no_font = draw("\u{10fffd}");
        return Object.fromEntries(Object.entries(samples).map(([script, characters]) => [script, [...characters].map((character) => draw(character) !== no_font && draw(character))]));
      },
      { japanese: "日本語かな", arabic: "عربيك" },
    );
    for (const [script, drawn] of Object.entries(drawings)) {
      assert.ok(drawn.every((pixels) => pixels !== false), `every ${script} character has a glyph of its own, not the fallback box`);
      assert.equal(new Set(drawn).size, drawn.length, `the ${script} characters are drawn differently from each other`);
    }
    await context.close();
  });

  it("switches the running page to Arabic and back from the settings page", async () => {
    const { tab, context, problems } = await open({});
    assert.deepEqual([await tab.evaluate(() => document.documentElement.lang), await tab.evaluate(() => document.documentElement.dir)], ["en", "ltr"]);
    await tab.getByRole("navigation").getByRole("button", { name: "Settings", exact: true }).click();
    await tab.getByRole("combobox", { name: "Language" }).click();
    await tab.getByRole("option", { name: "العربية", exact: true }).click();

    await tab.waitForFunction(() => document.documentElement.dir === "rtl");
    assert.equal(await tab.evaluate(() => document.documentElement.lang), "ar");
    assert.equal(await tab.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "{}").language, settings_key), "ar");
    assert.equal(await tab.locator(".quick-title").textContent(), "الإعدادات");
    const combobox = tab.getByRole("combobox", { name: "اللغة" });
    assert.equal(await combobox.textContent(), "العربية");
    await tab.getByText("يتبع Tallyvane لغة النظام ما لم تختر لغة هنا.").waitFor();
    // 30 takes the Arabic plural form for 11–99, with Latin digits.
    assert.equal(await tab.getByRole("combobox", { name: "فترة السجل المسجَّل" }).textContent(), "\u206630\u2069\u00a0يومًا");
    await tab.waitForFunction(() => window.__posted.some((m) => m.cmd === "set_language" && m.args.language === "ar"));
    await look(tab, "language-ar-switched-settings", { scroll: ".quick-scroll" });

    // "System language" follows the browser's English again.
    await combobox.click();
    await tab.getByRole("option", { name: "لغة النظام (\u2068English\u2069)", exact: true }).click();
    await tab.waitForFunction(() => document.documentElement.dir === "ltr" && document.documentElement.lang === "en");
    assert.equal(await tab.locator(".quick-title").textContent(), "Settings");
    assert.deepEqual((await posted(tab, "set_language")).map((args) => args.language), ["en", "ar", "en"]);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
