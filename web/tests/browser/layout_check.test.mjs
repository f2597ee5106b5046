// The layout check itself, in Chromium at the panel's size: it finds each fault on a page that has
// it, and nothing on pages whose text wraps, is cut or is covered the way a design means it to.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, layoutFindings } from "./harness.mjs";

const page = (body, script = "") => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><style>
  body { margin: 0; font: 14px/1.4 sans-serif; }
  .row { display: flex; gap: 4px; width: 200px; }
</style></head><body>${body}<script>${script}</script></body></html>`;

const hexagon = `<svg width="56" height="56" viewBox="0 0 10 10"><path d="M5 0 L10 2.5 L10 7.5 L5 10 L0 7.5 L0 2.5 Z"/></svg>`;

// [what, page, options, the kinds found]
const cases = [
  [
    "one page with each fault once",
    page(`
      <div style="width: 12px; overflow-wrap: anywhere">Cursor</div>
      <div style="width: 56px; height: 28px; overflow: hidden">${hexagon}</div>
      <div style="width: 100px; overflow: hidden; white-space: nowrap">A sentence far too long for its box</div>
      <div style="position: relative; height: 20px"><span style="position: absolute">Unofficial</span><span style="position: absolute; left: 20px">Disconnect</span></div>
    `),
    {},
    ["broken-word", "clipped-icon", "overflow", "overlapping-text"],
  ],
  ["a word broken only before its last letters", page(`<div style="width: 60px; overflow-wrap: anywhere; font-size: 20px">Cursor</div>`), {}, ["broken-word"]],
  [
    "Latin and Japanese words broken inside Japanese text, ending in a lone character",
    page(`<p lang="ja" style="width: 30px; overflow-wrap: anywhere">この Cursor の詳細</p>`),
    {},
    ["broken-word", "broken-word", "orphan"],
  ],
  [
    "a chip running under a button",
    page(`<div style="display: flex; width: 150px"><span style="flex: none; border: 1px solid; padding: 0 6px">Non officiel</span><button style="margin-left: -20px">Déconnecter</button></div>`),
    {},
    ["overlapping-text"],
  ],
  ["a box wider than the panel", page(`<div style="width: 420px">Wide</div>`), {}, ["overflow"]],
  ["a mark drawn past the panel's edge", page(`<div style="margin-left: 330px; width: 56px">${hexagon}</div>`), {}, ["clipped-icon", "overflow"]],
  [
    "an ellipsis where the design lists none",
    page(`<p class="value" style="width: 68px; overflow: hidden; white-space: nowrap; text-overflow: ellipsis">38 % restant</p>`),
    { ellipsis: [".name"] },
    ["overflow"],
  ],
  // Numbers and their units.
  ["a number split from its unit", page(`<p style="width: 1px">in 30 days</p>`), {}, ["split-unit"]],
  ["a duration split between its parts", page(`<p style="width: 1px">in&nbsp;3d 3h</p>`), {}, ["split-unit"]],
  // Right to left.
  ["a sign drawn right of its number", page(`<p dir="rtl" lang="ar">اليوم ~0.80 فقط</p>`), {}, ["bidi-sign"]],
  [
    "a less-than and a percent sign on the wrong sides of a number after an Arabic word",
    page(`<p dir="rtl" lang="ar">النموذج &lt;0.1% فقط</p>`),
    {},
    ["bidi-sign", "bidi-sign"],
  ],
  ["a percent sign drawn left of its number", page(`<p dir="rtl" lang="ar">النموذج \u20660.1\u2069% فقط</p>`), {}, ["bidi-sign"]],
  ["an English sentence whose full stop is drawn at its start", page(`<p dir="rtl" lang="ar">Too many requests.</p>`), {}, ["bidi-punctuation"]],
  // Japanese.
  ["Japanese words broken inside", page(`<p lang="ja" style="width: 4.2em">プロファイルの設定を保存します</p>`), {}, ["broken-word", "broken-word"]],
  [
    "a Japanese paragraph ending in a line of two characters",
    page(`<p lang="ja" style="width: 4.2em; word-break: keep-all">設定を\u200b保存\u200b確認\u200b完了</p>`),
    {},
    ["orphan"],
  ],
  [
    "clean: numbers with their units, isolated signs and sentences, Japanese broken between phrases",
    page(`
      <p style="width: 1px">in 30&nbsp;days, 3d&nbsp;3h</p>
      <p dir="rtl" lang="ar">اليوم <bdi>~0.80</bdi> · \u2066&lt;0.1%\u2069 · \u206618%\u2069 متبقية</p>
      <p dir="rtl" lang="ar">18% متبقية</p>
      <p dir="rtl" lang="ar"><bdi>Too many requests.</bdi> حاول مرة أخرى.</p>
      <p lang="ja" style="width: 7.2em; word-break: keep-all">プロファイルの\u200b設定を\u200b保存します</p>
      <p lang="ja" style="width: 5.2em; word-break: keep-all">設定を\u200b保存\u200b確認\u200b完了</p>
    `),
    {},
    [],
  ],
  [
    "clean: text that wraps, is cut or is hidden the way it is meant to",
    page(`
      <p lang="ja" style="width: 120px; word-break: keep-all">このデバイスで\u200b Cursor に\u200bサインインしてから、\u200bもう\u200b一度\u200bお試しください。</p>
      <p dir="rtl" lang="ar" style="width: 120px">سجّل الدخول إلى Cursor على هذا الجهاز، ثم حاول مرة أخرى.</p>
      <p style="width: 120px; overflow-wrap: anywhere">Open https://example.com/a/long/path and paste sk-proj-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c here.</p>
      <p class="name" style="width: 120px; overflow: hidden; white-space: nowrap; text-overflow: ellipsis">A label that is cut with an ellipsis</p>
      <span style="position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0)">Screen reader only text</span>
      <div style="position: relative"><span>Visible</span><span style="position: absolute; left: 0; visibility: hidden">Hidden</span></div>
      <div style="position: relative"><span>Faded</span><span style="position: absolute; left: 0; opacity: 0">Gone</span></div>
      <div style="height: 40px; overflow: auto"><p>Scrolled</p><p>away</p>${hexagon}</div>
      <div style="overflow: hidden; height: 20px"><div style="position: absolute; top: 300px; left: 0">${hexagon}</div></div>
      <div class="row"><span style="flex: 1 1 auto; min-width: 0">Cursor</span><button>Disconnect</button></div>
      <div style="position: relative; height: 40px"><span>Under</span><div role="menu" style="position: absolute; top: 0; background: white">Menu item</div></div>
    `),
    { ellipsis: [".name"] },
    [],
  ],
  [
    "pre-formatted text scrolling sideways, where the design has none",
    page(`<pre style="width: 200px; overflow: auto">${"=".repeat(80)}</pre>`),
    {},
    ["overflow"],
  ],
  [
    "clean: pre-formatted text scrolling sideways where the design lists it",
    page(`<pre class="notices" style="width: 200px; overflow: auto">${"=".repeat(80)}</pre>`),
    { sideways: [".notices"] },
    [],
  ],
  [
    "clean: only the open modal dialog counts",
    page(
      `<div style="width: 12px; overflow-wrap: anywhere">Cursor</div><dialog><p>Inside the dialog</p></dialog>`,
      `document.querySelector("dialog").showModal();`,
    ),
    {},
    [],
  ],
];

describe("the layout check in Chromium", () => {
  let browser;
  let tab;

  before(async () => {
    browser = await launchBrowser();
    tab = await (await browser.newContext({ viewport: { width: 360, height: 660 } })).newPage();
  });
  after(async () => {
    await browser?.close();
  });

  for (const [what, html, options, expected] of cases) {
    it(what, async () => {
      await tab.setContent(html);
      const findings = await layoutFindings(tab, options);
      assert.deepEqual(
        findings.map((finding) => finding.kind).sort(),
        expected,
        JSON.stringify(findings, null, 2),
      );
      for (const finding of findings) {
        assert.equal(typeof finding.path, "string");
        assert.ok(finding.rect.width >= 0 && finding.detail.length > 0);
      }
    });
  }
});
