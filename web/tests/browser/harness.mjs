// Builds the page into a temporary folder, serves it on 127.0.0.1 with the shell's content
// security policy, and starts Debian's Chromium (found on PATH) through playwright-core.
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";

const webDir = fileURLToPath(new URL("../..", import.meta.url));

export const policy = readFileSync(join(webDir, "content-security-policy.txt"), "utf8")
  .split("\n")
  .map((line) => line.trim())
  .filter((line) => line !== "")
  .join("; ");

const contentTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function chromiumPath() {
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  } catch {
    throw new Error("Chromium is not on PATH; scripts/setup.sh installs Debian's chromium package.");
  }
}

/** Debian's Chromium through playwright-core, drawing its scroll bars as WebKitGTK does, so that a
 * scroll region lays out the width it has in the panel. */
export function launchBrowser() {
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  return chromium.launch({ executablePath: chromiumPath(), args, ignoreDefaultArgs: ["--hide-scrollbars"] });
}

export async function startPage() {
  const outDir = mkdtempSync(join(tmpdir(), "tallyvane-page-"));
  await build({ root: webDir, logLevel: "error", build: { outDir, emptyOutDir: true } });
  // Pages of their own for the browser tests, each served under its name: fixture folder, name.
  const fixturePages = [
    ["tests/browser/fixtures", "gallery"], // the shared controls
    ["tests/browser/fixtures/usage", "usage"], // the reading engine: schedulers, tray summary, alerts
    ["tests/browser/fixtures/views", "views"], // the views inside the frame, state from the test's data
    ["tests/browser/fixtures/connections", "connections"], // the connections view
    ["tests/browser/fixtures/cards", "cards"], // the provider cards in their states
  ];
  for (const [folder, name] of fixturePages) {
    await build({
      root: join(webDir, folder),
      configFile: join(webDir, "vite.config.ts"),
      base: `/${name}/`,
      publicDir: join(webDir, "public"),
      logLevel: "error",
      build: { outDir: join(outDir, name), emptyOutDir: true },
    });
  }

  const server = createServer((request, response) => {
    const path = normalize(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    const file = path === "/" ? "/index.html" : path.endsWith("/") ? `${path}index.html` : path;
    let body;
    try {
      body = readFileSync(join(outDir, file));
    } catch {
      response.writeHead(404).end();
      return;
    }
    const headers = { "content-type": contentTypes[extname(file)] ?? "application/octet-stream" };
    if (extname(file) === ".html") headers["content-security-policy"] = policy;
    response.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();

  const browser = await launchBrowser();

  return {
    url: `http://127.0.0.1:${port}/`,
    gallery_url: `http://127.0.0.1:${port}/gallery/`,
    usage_url: `http://127.0.0.1:${port}/usage/`,
    cards_url: `http://127.0.0.1:${port}/cards/`,
    views_url: `http://127.0.0.1:${port}/views/`,
    connections_url: `http://127.0.0.1:${port}/connections/`,
    browser,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

// Screenshots of the browser tests, kept as test artefacts (git ignores the folder).
export const artefactDir = join(webDir, "test-results", "browser");
mkdirSync(artefactDir, { recursive: true });

// The shell's side of the bridge contract, as the page meets it: window.webkit.messageHandlers.invoke
// takes the JSON text of {id, cmd, args} and the fake answers it with an {ok, value|error}
// envelope through window.__tallyvaneBridge.answer(id, text). `shellAnswering` is that part.
const shellAnswering = `
  const shellInvoke = (answerOf) => ({ postMessage: (text) => {
    const { id, cmd, args } = JSON.parse(text);
    const message = { cmd, args };
    window.__posted.push(message);
    Promise.resolve(answerOf(message)).then((envelope) => window.__tallyvaneBridge.answer(id, JSON.stringify(envelope)));
    return Promise.resolve();
  } });
`;

// `answers` maps a command name to its envelope; a command without one is answered as the shell
// answers a command it does not have. `platform` is the shell's platform marker (null: none).
export function fakeShellScript(answers, { platform = "linux" } = {}) {
  return `
    window.__posted = [];
    ${platform === null ? "" : `window.__tallyvaneShell = { platform: ${JSON.stringify(platform)} };`}
    const answers = ${JSON.stringify(answers)};
    ${shellAnswering}
    window.webkit = { messageHandlers: { invoke: shellInvoke((message) => {
      const answer = answers[message.cmd];
      if (answer === undefined) return { ok: false, error: "\`" + message.cmd + "\` is not available in this build." };
      return answer === "echo" ? { ok: true, value: message.args } : answer;
    }) } };
  `;
}

/** A Linux shell for the whole panel. Commands are answered by a table of functions
 * (args) => value; a thrown value becomes the rejection, a missing entry "not available".
 * `handlers` is the source of more entries (they replace the defaults of the same name) and
 * `prelude` source run before the table is made; entries can call the defaults as `defaults.<name>`,
 * and `enveloped(envelope)` makes an entry of a test's envelope. By default the usage lookups answer with one
 * session window read just now, history lookups fail, no local sign-in is found and the page's
 * reports and desktop settings are taken quietly. */
export function panelShellScript({ handlers = "", prelude = "" } = {}) {
  return `
    window.__tallyvaneShell = { platform: "linux" };
    window.__posted = [];
    ${prelude}
    const quiet = () => null;
    const enveloped = (envelope) => () => {
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    };
    const defaults = {
      set_tray_summary: quiet, set_language: quiet, resize_quick: quiet, queue_usage_notification: quiet,
      discover_local_providers: () => [],
      refresh_provider: (args) => ({ id: args.providerId, name: "", plan: "pro", color: "", initials: "", spendToday: null,
        metrics: [{ label: "Session", usedPercent: 40, resetAt: Date.now() + 3600000, periodMinutes: 300 }], fetchedAt: Date.now() }),
      read_usage_history: () => {
        throw "no history here";
      },
      notification_permission: () => "authorized",
      startup_enabled: () => false,
      set_startup_enabled: (args) => args.enabled,
      panel_pinned: () => false,
      set_panel_pinned: (args) => args.pinned,
      set_panel_shortcut: (args) => args.shortcut ?? null,
    };
    const handlers = {
      ...defaults,
      ${handlers}
    };
    ${shellAnswering}
    window.webkit = { messageHandlers: { invoke: shellInvoke(async (message) => {
      const handler = handlers[message.cmd];
      if (handler === undefined) return { ok: false, error: "\`" + message.cmd + "\` is not available in this build." };
      try {
        return { ok: true, value: (await handler(message.args ?? {})) ?? null };
      } catch (error) {
        return { ok: false, error };
      }
    }) } };
  `;
}

/** Script errors and console errors (policy violations among them) of a tab, as they happen. */
export function watchProblems(tab) {
  const problems = [];
  tab.on("pageerror", (error) => problems.push(error.message));
  tab.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  return problems;
}

// ---- the layout check (tests/layout/layout_check.js) over the states the tests show ----

const layoutCheckSource = readFileSync(join(webDir, "tests", "layout", "layout_check.js"), "utf8");
/** Where the panel's design cuts with an ellipsis, lets text wrap anywhere, or covers content. */
export const panelLayoutOptions = JSON.parse(readFileSync(join(webDir, "tests", "layout", "panel_options.json"), "utf8"));
const layoutDir = join(artefactDir, "layout");
mkdirSync(layoutDir, { recursive: true });

/** The layout check's findings on the tab; `options` add to the panel's (selectors as text). */
export async function layoutFindings(tab, options = {}) {
  if (!(await tab.evaluate(() => typeof globalThis.__tallyvaneLayoutCheck === "function"))) await tab.evaluate(layoutCheckSource);
  const merged = { ...panelLayoutOptions };
  for (const [key, value] of Object.entries(options)) merged[key] = Array.isArray(value) && Array.isArray(merged[key]) ? [...merged[key], ...value] : value;
  return tab.evaluate((given) => globalThis.__tallyvaneLayoutCheck(given), merged);
}

/** Lets the page draw: two frames, the fonts, and every running transition finished. */
async function settle(tab) {
  await tab.evaluate(async () => {
    await document.fonts.ready;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    for (const animation of document.getAnimations()) animation.finish();
  });
}

/** Screenshots of the tab as `name`.png, or one per page of the scroll region `scroll` (a selector). */
async function screenshots(tab, name, scroll, fullPage) {
  if (scroll === undefined) {
    await tab.screenshot({ path: join(artefactDir, `${name}.png`), fullPage });
    return;
  }
  const start = await tab.locator(scroll).evaluate((region) => region.scrollTop);
  for (let part = 1, top = 0; part <= 20; part += 1) {
    const at = await tab.locator(scroll).evaluate((region, wanted) => ((region.scrollTop = wanted), region.scrollTop), top);
    await settle(tab);
    await tab.screenshot({ path: join(artefactDir, `${name}-${part}.png`) });
    const { height, end } = await tab.locator(scroll).evaluate((region) => ({ height: region.clientHeight, end: region.scrollHeight - region.clientHeight }));
    if (at >= end) break;
    top = at + Math.max(100, height - 40);
  }
  await tab.locator(scroll).evaluate((region, wanted) => (region.scrollTop = wanted), start);
}

const themeOf = (tab) => tab.evaluate(() => document.documentElement.dataset.theme ?? "dark");
const setTheme = (tab, theme) => tab.evaluate((wanted) => (document.documentElement.dataset.theme = wanted), theme);

/**
 * Looks at the state the tab shows as a user would, in the theme it has and in the other one:
 * saves screenshots under test-results/browser (`name`-dark.png, `name`-light.png, one per page of
 * the scroll region `scroll` when given, of the whole page with `fullPage`) and fails on anything the layout check finds. Other
 * `options` go to the check (root, bounds, ignore, ...).
 */
export async function look(tab, name, { scroll, fullPage = false, ...options } = {}) {
  const shown = await themeOf(tab);
  const findings = [];
  for (const theme of [shown, shown === "dark" ? "light" : "dark"]) {
    await setTheme(tab, theme);
    await settle(tab);
    for (const finding of await layoutFindings(tab, options)) findings.push({ theme, ...finding });
    await screenshots(tab, `${name}-${theme}`, scroll, fullPage);
  }
  await setTheme(tab, shown);
  const language = await tab.evaluate(() => document.documentElement.lang);
  writeFileSync(join(layoutDir, `${name}.json`), `${JSON.stringify({ name, language, findings }, null, 2)}\n`);
  const lines = findings.map((f) => `  ${f.kind} (${f.theme}) ${f.path}: "${f.text}" — ${f.detail}`);
  assert.deepEqual(findings, [], `the layout of ${name} is broken:\n${lines.join("\n")}`);
}

/** The panel's logical size on the desktop: every test that shows the panel uses it. */
export const panelViewport = { width: 360, height: 660 };
