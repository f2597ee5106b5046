// The layout pass of the desktop self-test (app/self_test.hpp): the panel's main views in the real
// WebKitGTK window, one state per step, in each language, each looked at by the page's layout
// check (web/tests/layout/layout_check.js, evaluated before this file, with the panel's options of
// panel_options.json as `panelLayoutOptions`) while the runner saves the screen. desktop_smoke.py
// joins self_test.js, the check and this file into one script, so the helpers of self_test.js are
// in scope.
//
// The page gets there the way a user gets there: the terms accepted at the gate, the local
// sign-ins that the test's home folder holds found by the page's own discovery, the language
// chosen in Settings, the views opened from the rail and the footer.

const layoutLanguages = ["en", "fr", "es", "de", "pt-BR", "ja", "ar"];
const frames = (count = 2) =>
  new Promise((resolve) => {
    const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(count);
  });
const scroller = () => document.querySelector(".quick-scroll");
const railButton = (selector, index = 0) => document.querySelectorAll(selector)[index] ?? null;
const providerCard = (id) => document.querySelector(`.quick-providers article[data-provider=${id}]`);

// Clicks what `find` gives, then waits for `shown`; the text of a problem when either is missing.
async function clickAndWait(what, find, shown) {
  const target = await until(find);
  if (!target) return `${what}: nothing to click`;
  target.click();
  return (await until(shown)) ? null : `${what}: did not appear`;
}

function goToRail(what, selector, index, shown) {
  return clickAndWait(what, () => railButton(selector, index), shown);
}

// Each view is entered from wherever the previous state left the panel; `enter` answers the
// problem, or null. A view with pages is then looked at one screenful of the content after the
// other, down to its end.
const layoutViews = [
  {
    // Claude's local history, Codex's quotas with a low session allowance, and the line about
    // Cursor waiting for its sign-in.
    name: "overview",
    pages: true,
    enter: () =>
      goToRail("overview", ".rail-mark", 0, () => providerCard("codex")?.querySelector(".quick-window") && providerCard("claude")),
  },
  {
    name: "codex-detail",
    pages: true,
    enter: () =>
      goToRail("Codex details", ".quick-rail-providers .rail-button[title=Codex]", 0, () =>
        document.querySelector(".quick-detail[data-provider=codex] .quick-window"),
      ),
  },
  {
    name: "costs",
    pages: true,
    enter: () =>
      goToRail("costs", ".quick-rail > .rail-button:not(.rail-mark)", 0, () => document.querySelector(".costs-view .costs-total")),
  },
  {
    name: "help",
    pages: true,
    enter: () => goToRail("help", ".quick-rail-bottom .rail-button", 1, () => document.querySelector(".help-view")),
  },
  {
    name: "connections",
    pages: true,
    enter: () =>
      goToRail("connections", ".quick-rail-bottom .rail-button", 0, () => {
        const rows = [...document.querySelectorAll(".connections-section .connection-row")];
        const connected = rows.filter((row) => row.querySelector(".connection-row-main .button:not(.primary)"));
        return rows.length === 3 && connected.length === 3;
      }),
  },
  {
    // The additional-provider picker, opened, from its top down.
    name: "picker",
    pages: true,
    enter: async () => {
      const picker = document.querySelector("details.connections-picker");
      if (!picker) return "picker: not on the connections page";
      if (!picker.open) picker.querySelector("summary").click();
      if (!(await until(() => picker.open && picker.querySelector(".provider-picker-row")))) return "picker: did not open";
      picker.scrollIntoView({ block: "start" });
      return null;
    },
  },
  {
    name: "settings",
    pages: true,
    enter: () => goToRail("settings", ".quick-rail-bottom .rail-button", 2, () => document.querySelector(".quick-settings")),
  },
  {
    name: "options-menu",
    pages: false,
    enter: async () =>
      (await goToRail("overview", ".rail-mark", 0, () => providerCard("codex"))) ??
      clickAndWait("options menu", () => document.querySelector(".quick-footer-version"), () => document.querySelector("#quick-options")),
  },
];

// Scrolls the content to page `page` (0: where entering left it) and answers whether more follow.
async function scrollToPage(pass, page) {
  const region = scroller();
  if (page === 0) pass.top = region.scrollTop;
  // A little overlap, so that nothing falls between two pages.
  region.scrollTop = pass.top + page * Math.max(100, region.clientHeight - 40);
  await frames();
  return region.scrollTop < region.scrollHeight - region.clientHeight - 1;
}

async function chooseLanguage(id) {
  const problem = await goToRail("settings", ".quick-rail-bottom .rail-button", 2, () =>
    document.querySelector(".quick-language [role=combobox]"),
  );
  if (problem) return problem;
  const chosen = await clickAndWait(
    `language ${id}`,
    () => document.querySelector(".quick-language [role=combobox]"),
    () => document.querySelector(`.app-select-menu [role=option][lang="${id}"]`),
  );
  if (chosen) return chosen;
  document.querySelector(`.app-select-menu [role=option][lang="${id}"]`).click();
  const root = document.documentElement;
  const active = await until(() => root.lang === id && !root.classList.contains("loading-initial-language"));
  return active ? null : `language ${id}: not active (lang "${root.lang}")`;
}

// Whether the engine draws `sample` with real glyphs: each character drawn alone must differ from
// the others, which the one missing-glyph box of a font without them never does.
function drawsRealGlyphs(sample) {
  const size = 32;
  const canvas = document.createElement("canvas");
  canvas.width = size * 2;
  canvas.height = size * 2;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const family = getComputedStyle(document.body).fontFamily;
  const pixels = [...sample].map((character) => {
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.font = `${size}px ${family}`;
    context.fillText(character, size / 2, size * 1.5);
    return context.getImageData(0, 0, canvas.width, canvas.height).data.join(",");
  });
  return new Set(pixels).size === pixels.length;
}
const glyphSamples = { ja: "日本語設定", ar: "بتثجح" };

// The state the page is in, as the smoke test reads it.
async function inspect(name, language, view, problem, { glyphs }) {
  await document.fonts.ready;
  await frames();
  // A menu or a view still moving into place is not a broken layout.
  for (const animation of document.getAnimations()) animation.finish();
  await frames();
  const root = document.documentElement;
  const result = {
    name,
    language,
    view,
    problem,
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    lang: root.lang,
    dir: root.dir,
    // What the content region's scroll bar takes of its width (the browser tests lay out the same).
    gutter: scroller() === null ? null : scroller().offsetWidth - scroller().clientWidth,
  };
  if (glyphs && glyphSamples[language]) result.realGlyphs = drawsRealGlyphs(glyphSamples[language]);
  try {
    result.findings = globalThis.__tallyvaneLayoutCheck(panelLayoutOptions);
  } catch (error) {
    result.problem = `the layout check failed: ${error && error.message !== undefined ? error.message : error}`;
    result.findings = [];
  }
  return result;
}

globalThis.__tallyvaneSelfTest.layout = async (step) => {
  // Each step evaluates this script anew: the pass keeps its place on the page's global object.
  if (step === 0) {
    globalThis.__tallyvaneLayoutPass = { language: 0, view: 0, page: 0, top: 0 };
    await acceptTerms();
  }
  const pass = globalThis.__tallyvaneLayoutPass;
  if (pass.language >= layoutLanguages.length) return { done: true };
  const language = layoutLanguages[pass.language];
  const view = layoutViews[pass.view];
  const first = pass.view === 0 && pass.page === 0;
  let problem = null;
  if (first) problem = await chooseLanguage(language);
  if (problem === null && pass.page === 0) problem = await view.enter();
  const more = problem === null && view.pages ? await scrollToPage(pass, pass.page) : false;
  // A state's name is also its screenshot's file name: lower-case letters, digits and hyphens.
  const prefix = language.toLowerCase();
  const name = view.pages ? `${prefix}-${view.name}-${pass.page + 1}` : `${prefix}-${view.name}`;
  const result = await inspect(name, language, view.name, problem, { glyphs: first });
  if (more) {
    pass.page += 1;
  } else {
    pass.page = 0;
    pass.view += 1;
    if (pass.view >= layoutViews.length) {
      pass.view = 0;
      pass.language += 1;
    }
  }
  return result;
};
