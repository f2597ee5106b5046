// The look and the shared controls in Chromium: themes, right-to-left layout, the dialog rules
// and the select control's keyboard table, on the gallery page built with the page's own code.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artefactDir, fakeShellScript, look, panelViewport, startPage, watchProblems } from "./harness.mjs";

const settingsKey = "tallyvane.settings.v2";

describe("the shared controls in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  async function open({ settings, colorScheme = "dark", reducedMotion = "no-preference", viewport = panelViewport } = {}) {
    const context = await page.browser.newContext({ colorScheme, reducedMotion, viewport });
    await context.addInitScript(fakeShellScript({}));
    await context.addInitScript(
      ([key, text]) => {
        if (text !== null) localStorage.setItem(key, text);
        // What the first frame shows: taken just before it is painted.
        requestAnimationFrame(() => {
          window.__firstFrame = {
            theme: document.documentElement.dataset.theme ?? null,
            background: getComputedStyle(document.documentElement).backgroundColor,
          };
        });
      },
      [settingsKey, settings === undefined ? null : JSON.stringify(settings)],
    );
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.gallery_url);
    await tab.locator(".quick-shell").waitFor();
    return { tab, context, problems };
  }

  // The fixed select at the bottom is the test page's own layer over its content.
  const shot = (tab, name) => look(tab, name, { overlays: [".gallery-bottom"] });
  const rootAttribute = (tab, name) => tab.evaluate((attribute) => document.documentElement.getAttribute(attribute), name);
  const background = (tab) => tab.evaluate(() => getComputedStyle(document.querySelector(".quick-shell")).backgroundColor);

  describe("themes", () => {
    it("paints the stored light theme from the first frame, and dark by default", async () => {
      const light = await open({ settings: { theme: "light" }, colorScheme: "dark" });
      assert.deepEqual(await light.tab.evaluate(() => window.__firstFrame), { theme: "light", background: "rgb(245, 245, 246)" });
      assert.equal(await background(light.tab), "rgb(245, 245, 246)");
      await shot(light.tab, "theme-stored-light");
      assert.deepEqual(light.problems, []);
      await light.context.close();

      const dark = await open({ colorScheme: "light", settings: { theme: "dark" } });
      assert.equal((await dark.tab.evaluate(() => window.__firstFrame)).theme, "dark");
      assert.equal(await background(dark.tab), "rgb(34, 34, 37)");
      await shot(dark.tab, "theme-stored-dark");
      await dark.context.close();
    });

    it("follows the system preference live when the theme is system", async () => {
      const { tab, context } = await open({ colorScheme: "dark" });
      assert.equal(await rootAttribute(tab, "data-theme"), "dark");
      await tab.emulateMedia({ colorScheme: "light" });
      await tab.waitForFunction(() => document.documentElement.dataset.theme === "light");
      assert.equal(await background(tab), "rgb(245, 245, 246)");
      // A chosen theme no longer follows the system.
      await tab.getByRole("button", { name: "Dark" }).click();
      await tab.emulateMedia({ colorScheme: "light" });
      assert.equal(await rootAttribute(tab, "data-theme"), "dark");
      await context.close();
    });

    it("shows only the provider mark of the current theme", async () => {
      const { tab, context } = await open({ settings: { theme: "light" } });
      const shown = () =>
        tab.evaluate(() =>
          [...document.querySelectorAll('.provider-brand[data-provider="codex"]')]
            .filter((image) => getComputedStyle(image).display !== "none")
            .map((image) => image.dataset.variant),
        );
      assert.deepEqual(await shown(), ["light"]);
      await tab.getByRole("button", { name: "Dark" }).click();
      assert.deepEqual(await shown(), ["dark"]);
      await context.close();
    });

    it("switches transitions off when the system asks for reduced motion", async () => {
      const duration = (tab) => tab.evaluate(() => getComputedStyle(document.querySelector(".button")).transitionDuration);
      const moving = await open();
      assert.match(await duration(moving.tab), /0\.16s/);
      await moving.context.close();
      const still = await open({ reducedMotion: "reduce" });
      assert.match(await duration(still.tab), /^0s/);
      await still.context.close();
    });
  });

  describe("right to left", () => {
    it("mirrors the panel for Arabic once its messages are loaded", async () => {
      const { tab, context, problems } = await open({ settings: { language: "ar" } });
      await tab.waitForFunction(() => document.documentElement.dir === "rtl");
      assert.equal(await rootAttribute(tab, "lang"), "ar");
      assert.equal(await tab.evaluate(() => document.documentElement.classList.contains("loading-initial-language")), false);
      // The messages came as a script asset of their own.
      assert.ok(await tab.evaluate(() => performance.getEntriesByType("resource").some((entry) => /\/pack_ar-[^/]+\.js$/.test(entry.name))));

      const layout = await tab.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        const active = document.querySelector(".rail-button.active");
        const bar = getComputedStyle(active, "::before");
        const select = box("#fruit");
        const chevron = document.querySelector("#fruit .app-select-chevron").getBoundingClientRect();
        return {
          railLeft: box(".quick-rail").left,
          bodyLeft: box(".quick-body").left,
          barRight: bar.right,
          barLeft: bar.left,
          chevronStart: chevron.left - select.left,
          chevronEnd: select.right - chevron.right,
        };
      });
      assert.ok(layout.railLeft > layout.bodyLeft, "the rail is on the right");
      assert.equal(layout.barRight, "0px", "the active bar is on the rail's right edge");
      assert.notEqual(layout.barLeft, "0px");
      assert.ok(layout.chevronStart < layout.chevronEnd, "the select chevron is on the left");
      await shot(tab, "rtl-arabic");
      assert.deepEqual(problems, []);
      await context.close();
    });

    it("keeps the chevron at the end and the rail on the left in English", async () => {
      const { tab, context } = await open();
      const layout = await tab.evaluate(() => {
        const select = document.querySelector("#fruit").getBoundingClientRect();
        const chevron = document.querySelector("#fruit .app-select-chevron").getBoundingClientRect();
        return { end: Math.round(select.right - chevron.right), rail: document.querySelector(".quick-rail").getBoundingClientRect().left };
      });
      assert.deepEqual(layout, { end: 11 + 1, rail: 0 });
      await context.close();
    });

    it("scrolls a long provider list inside the rail while the bottom buttons stay", async () => {
      // A shorter panel, as the shell may keep one (300 to 660 px high).
      const { tab, context } = await open({ viewport: { ...panelViewport, height: 480 } });
      const rail = await tab.evaluate(() => {
        const list = document.querySelector(".quick-rail-providers");
        const settings = document.querySelector('.quick-rail-bottom [aria-label="Settings"]').getBoundingClientRect();
        return { scrolls: list.scrollHeight > list.clientHeight, settingsBottom: settings.bottom, height: window.innerHeight };
      });
      assert.ok(rail.scrolls);
      assert.ok(rail.settingsBottom <= rail.height && rail.settingsBottom > rail.height - 60);
      await context.close();
    });
  });

  describe("the modal dialog", () => {
    const dialogOpen = (tab) => tab.evaluate(() => document.querySelector("dialog")?.open ?? false);
    const closedCount = async (tab) => Number(await tab.getByTestId("dialog-closed").textContent());

    it("closes a dismissible dialog by Escape, its close button and a click outside, not by a drag out of it", async () => {
      const { tab, context } = await open();
      await tab.getByRole("button", { name: "Open dialog" }).click();
      const dialog = tab.getByRole("dialog", { name: "Connect Codex" });
      await dialog.waitFor();
      await shot(tab, "dialog");
      await tab.keyboard.press("Escape");
      assert.equal(await dialogOpen(tab), false);
      assert.equal(await closedCount(tab), 1);

      await tab.getByRole("button", { name: "Open dialog" }).click();
      await tab.getByRole("button", { name: "Close dialog" }).click();
      assert.equal(await closedCount(tab), 2);

      await tab.getByRole("button", { name: "Open dialog" }).click();
      const box = await dialog.boundingBox();
      // Pressed inside, released outside: stays open.
      await tab.mouse.move(box.x + 40, box.y + 40);
      await tab.mouse.down();
      await tab.mouse.move(5, 5);
      await tab.mouse.up();
      assert.equal(await dialogOpen(tab), true);
      // Pressed and released outside: closes.
      await tab.mouse.click(5, 5);
      assert.equal(await dialogOpen(tab), false);
      assert.equal(await closedCount(tab), 3);
      await context.close();
    });

    it("keeps a dialog that is not dismissible open against Escape, outside clicks and other closing", async () => {
      const { tab, context } = await open();
      await tab.getByRole("button", { name: "Open locked dialog" }).click();
      await tab.getByRole("dialog", { name: "Checking token…" }).waitFor();
      assert.equal(await tab.getByRole("button", { name: "Close dialog" }).count(), 0);
      await tab.keyboard.press("Escape");
      await tab.keyboard.press("Escape");
      await tab.mouse.click(5, 5);
      await tab.evaluate(() => document.querySelector("dialog").close());
      await tab.waitForTimeout(50);
      assert.equal(await dialogOpen(tab), true);
      assert.equal(await tab.evaluate(() => document.querySelector("dialog").matches(":modal")), true);
      assert.equal(await closedCount(tab), 0);
      await tab.getByRole("button", { name: "Finish" }).click();
      assert.equal(await dialogOpen(tab), false);
      await context.close();
    });

    it("puts a select's list inside the dialog, and Escape closes only the list", async () => {
      const { tab, context } = await open();
      await tab.getByRole("button", { name: "Open dialog" }).click();
      await tab.getByRole("combobox", { name: "Inner" }).click();
      assert.equal(await tab.evaluate(() => document.querySelector('[role="listbox"]').parentElement.tagName), "DIALOG");
      await tab.keyboard.press("Escape");
      assert.equal(await tab.getByRole("listbox").count(), 0);
      assert.equal(await dialogOpen(tab), true);
      await tab.keyboard.press("Escape");
      assert.equal(await dialogOpen(tab), false);
      await context.close();
    });
  });

  describe("the select control", () => {
    async function fruitSelect() {
      const opened = await open();
      const combobox = opened.tab.getByRole("combobox", { name: "Fruit" });
      await combobox.focus();
      const state = () =>
        opened.tab.evaluate(() => {
          const list = document.querySelector('[role="listbox"]');
          return {
            open: list !== null,
            active: list?.querySelector(".is-active")?.textContent ?? null,
            value: document.querySelector('[data-testid="fruit-value"]').textContent,
            shown: document.querySelector("#fruit .app-select-label").textContent,
          };
        });
      return { ...opened, combobox, state };
    }

    // [keys pressed one after the other, the state after the last]
    const table = [
      ["Enter opens on the selected option", ["Enter"], { open: true, active: "Apricot", value: "apricot" }],
      ["Space opens too", [" "], { open: true, active: "Apricot", value: "apricot" }],
      ["ArrowDown opens and skips the disabled option", ["ArrowDown", "ArrowDown"], { open: true, active: "Cherry", value: "apricot" }],
      ["ArrowUp moves back", ["Enter", "ArrowUp"], { open: true, active: "Apple", value: "apricot" }],
      ["the ends stop movement", ["Enter", "ArrowUp", "ArrowUp", "ArrowUp"], { open: true, active: "Apple", value: "apricot" }],
      ["End and Home", ["Enter", "End"], { open: true, active: "Date", value: "apricot" }],
      ["Home", ["Enter", "End", "Home"], { open: true, active: "Apple", value: "apricot" }],
      ["Enter chooses the active option", ["Enter", "ArrowDown", "Enter"], { open: false, active: null, value: "blueberry" }],
      ["Escape closes without choosing", ["Enter", "ArrowDown", "Escape"], { open: false, active: null, value: "apricot" }],
      ["Tab closes", ["Enter", "Tab"], { open: false, active: null, value: "apricot" }],
      ["Ctrl with an arrow does nothing", ["Control+ArrowDown"], { open: false, active: null, value: "apricot" }],
      ["a letter in a closed list chooses at once", ["c"], { open: false, active: null, value: "cherry" }],
      ["repeating the letter cycles", ["c", "c"], { open: false, active: null, value: "cranberry" }],
      ["cycling wraps round", ["c", "c", "c"], { open: false, active: null, value: "cherry" }],
      ["a letter in an open list moves the active option", ["Enter", "d"], { open: true, active: "Date", value: "apricot" }],
      ["typed text extends the search", ["Enter", "b", "l"], { open: true, active: "Blueberry", value: "apricot" }],
      ["the same letter skips the disabled option", ["Enter", "b"], { open: true, active: "Blueberry", value: "apricot" }],
      ["search ignores case", ["Enter", "Shift+A"], { open: true, active: "Apple", value: "apricot" }],
    ];

    for (const [what, keys, expected] of table) {
      it(what, async () => {
        const { tab, context, state } = await fruitSelect();
        for (const key of keys) await tab.keyboard.press(key);
        const found = await state();
        assert.deepEqual({ open: found.open, active: found.active, value: found.value }, expected);
        if (!found.open) assert.equal(found.shown.toLowerCase(), expected.value);
        await context.close();
      });
    }

    it("starts a new search after 650 ms", async () => {
      const { tab, context, state } = await fruitSelect();
      await tab.keyboard.press("Enter");
      await tab.keyboard.press("c");
      await tab.waitForTimeout(700);
      await tab.keyboard.press("r");
      // "cr" would find Cranberry; after the pause "r" alone finds nothing and Cherry stays.
      assert.equal((await state()).active, "Cherry");
      await tab.waitForTimeout(700);
      await tab.keyboard.press("c");
      await tab.keyboard.press("r");
      assert.equal((await state()).active, "Cranberry");
      await context.close();
    });

    it("follows the pointer, chooses on click and closes on a press outside", async () => {
      const { tab, context, state, combobox } = await fruitSelect();
      await combobox.click();
      assert.equal(await combobox.getAttribute("aria-expanded"), "true");
      await tab.getByRole("option", { name: "Cherry" }).hover();
      assert.equal((await state()).active, "Cherry");
      await tab.getByRole("option", { name: "Banana" }).hover();
      assert.equal((await state()).active, "Cherry", "a disabled option never becomes active");
      await shot(tab, "select-open");
      assert.equal(await tab.getByRole("option", { name: "Apricot" }).getAttribute("aria-selected"), "true");
      await tab.getByRole("option", { name: "Date" }).click();
      assert.deepEqual(await state(), { open: false, active: null, value: "date", shown: "Date" });
      await combobox.click();
      await tab.locator(".quick-title").click();
      assert.equal((await state()).open, false);
      await context.close();
    });

    it("opens above the button when the space below is too small", async () => {
      const { tab, context } = await open();
      const bottom = tab.getByRole("combobox", { name: "Bottom" });
      await bottom.click();
      const boxes = await tab.evaluate(() => ({
        button: document.querySelector("#bottom").getBoundingClientRect().toJSON(),
        list: document.querySelector('[role="listbox"]').getBoundingClientRect().toJSON(),
      }));
      assert.ok(boxes.list.bottom <= boxes.button.top - 3, "the list is above its button");
      assert.ok(boxes.list.height <= 230);
      await context.close();
    });
  });

  it("draws every icon as a decorative glyph", async () => {
    const { tab, context } = await open();
    const icons = await tab.evaluate(() =>
      [...document.querySelectorAll('[data-testid="icons"] .ui-icon')].map((icon) => ({
        name: icon.dataset.icon,
        hidden: icon.getAttribute("aria-hidden"),
        focusable: icon.getAttribute("focusable"),
        drawn: icon.getBBox().width > 4,
      })),
    );
    assert.equal(new Set(icons.map((icon) => icon.name)).size, 22);
    assert.ok(icons.every((icon) => icon.hidden === "true" && icon.focusable === "false" && icon.drawn));
    await tab.locator('[data-testid="icons"]').screenshot({ path: join(artefactDir, "icons.png") });
    await context.close();
  });
});
