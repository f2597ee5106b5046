// The connections view in Chromium with a scripted shell: the two-phase credential changes of the
// core rows and the provider picker (settings stored before the back end is answered), failures,
// disconnects, the picker's search and keyboard use, and the look in both themes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { look, panelViewport, startPage, watchProblems } from "./harness.mjs";

const settingsKey = "tallyvane.settings.v2";
const consent = { legalVersion: "1.1-providers-7" };
// The back end's sentences when no keyring can keep a credential.
const noKeyringForTokens =
  "No Secret Service keyring is available, so Tallyvane cannot save account tokens. Install or unlock GNOME Keyring, KWallet or KeePassXC.";
const noKeyringForKeys =
  "No Secret Service keyring is available, so Tallyvane cannot save keys. Install or unlock GNOME Keyring, KWallet or KeePassXC.";

// The shell's side as the page meets it. A credential command posts one change message on its
// channel, waits for finish_connection_change and then answers as `config.fail` says (until the
// page's `window.__connectFails` is set to false); every call
// is logged with the stored settings of that moment. `config.hold` keeps a command's answer back
// until the test releases it.
function scriptedShell(config) {
  const key = "tallyvane.settings.v2";
  window.__posted = [];
  window.__releases = {};
  const stored = () => JSON.parse(localStorage.getItem(key) ?? "null");
  let finished;
  const snapshot = (id) => ({
    id,
    name: id,
    plan: null,
    notice: null,
    fetchedAt: Date.now(),
    cached: false,
    metrics: [],
    amounts: [{ label: "Balance", value: 5, unit: "USD", currency: "USD" }],
  });
  const credential = async (message) => {
    const waiting = new Promise((resolve) => (finished = resolve));
    const reading = message.cmd === "connect_additional_provider" ? snapshot(message.args.providerId) : null;
    window.__tallyvaneBridge.deliver(message.args.ready, 0, JSON.stringify({ id: 41, snapshot: reading }));
    await waiting;
    if (config.hold?.[message.cmd]) await new Promise((resolve) => (window.__releases[message.cmd] = resolve));
    const failure = window.__connectFails === false ? undefined : config.fail?.[message.cmd];
    return failure === undefined ? { ok: true, value: reading } : { ok: false, error: failure };
  };
  const never = () => new Promise(() => {});
  const handlers = {
    discover_local_providers: async () => ({ ok: true, value: config.discovered ?? [] }),
    validate_profile: async ({ directory }) => ({ ok: true, value: directory }),
    refresh_provider: never,
    read_usage_history: never,
    refresh_additional_provider: async ({ providerId }) =>
      config.additional_errors?.includes(providerId)
        ? { ok: false, error: { code: "unavailable", message: "Usage could not be read." } }
        : never(),
    connect_account_token: credential,
    forget_account_token: credential,
    connect_additional_provider: credential,
    forget_additional_provider: credential,
    finish_connection_change: async () => {
      finished?.();
      return { ok: true, value: null };
    },
    saved_connection_matches: async () =>
      config.matches_error === undefined ? { ok: true, value: config.matches ?? false } : { ok: false, error: config.matches_error },
    open_provider_page: async () => ({ ok: true, value: null }),
  };
  window.webkit = {
    messageHandlers: {
      invoke: {
        // The call's text in, its envelope back by id.
        postMessage: (text) => {
          const message = JSON.parse(text);
          window.__posted.push({ cmd: message.cmd, args: message.args, stored: stored() });
          const handler = handlers[message.cmd];
          const envelope =
            handler === undefined ? { ok: false, error: `\`${message.cmd}\` is not available in this build.` } : handler(message.args, message);
          Promise.resolve(envelope).then((answer) => window.__tallyvaneBridge.answer(message.id, JSON.stringify(answer)));
          return Promise.resolve();
        },
      },
    },
  };
  for (const name of ["connect_account_token", "forget_account_token", "connect_additional_provider", "forget_additional_provider"]) {
    const handler = handlers[name];
    handlers[name] = (args) => handler({ cmd: name, args });
  }
}

describe("the connections view in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  async function open({ settings = {}, shell = {}, theme = "dark", ready = ".connections-page" } = {}) {
    const context = await page.browser.newContext({ viewport: panelViewport, colorScheme: theme });
    if (shell !== null) await context.addInitScript(scriptedShell, shell);
    await context.addInitScript(([key, text]) => localStorage.setItem(key, text), [settingsKey, JSON.stringify({ ...consent, theme, ...settings })]);
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.connections_url);
    await tab.locator(ready).waitFor();
    return { tab, context, problems };
  }

  const stored = (tab) => tab.evaluate((key) => JSON.parse(localStorage.getItem(key)), settingsKey);
  const posted = (tab, cmd) => tab.evaluate((name) => window.__posted.filter((call) => call.cmd === name), cmd);
  const button = (tab, name) => tab.getByRole("button", { name, exact: true });
  const generation = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  describe("core rows", () => {
    const waiting = { ignoredLocalProviders: ["codex", "cursor"] };

    it("connects an account token: the pending write is stored before the back end is answered", async () => {
      const { tab, context, problems } = await open({ settings: waiting });
      await button(tab, "Connect Codex").click();
      const dialog = tab.getByRole("dialog", { name: "Connect Codex" });
      await dialog.getByText("Advanced: use an account token instead").click();
      const submit = dialog.getByRole("button", { name: "Connect with token" });
      assert.equal(await submit.isDisabled(), true, "a blank token cannot be sent");
      await dialog.getByLabel("Account access token").fill("  tok-1 ");
      await dialog.getByLabel("ChatGPT account ID (optional)").fill("  acct-7 ");
      await submit.click();
      await dialog.waitFor({ state: "detached" });

      const [connect] = await posted(tab, "connect_account_token");
      assert.equal(connect.args.token, "  tok-1 ", "the token goes as typed");
      assert.equal(connect.args.accountId, "acct-7");
      assert.equal(connect.args.providerId, "codex");
      assert.match(connect.args.generation, generation);
      const [finish] = await posted(tab, "finish_connection_change");
      assert.deepEqual(finish.args, { id: 41, saved: true });
      assert.deepEqual(finish.stored.pendingCredentialWrites, [{ id: "codex", generation: connect.args.generation }]);
      assert.deepEqual(finish.stored.tokenProviders, [], "the token provider is listed only once the change settled");

      const after = await stored(tab);
      assert.deepEqual(after.pendingCredentialWrites, []);
      assert.deepEqual(after.tokenProviders, ["codex"]);
      assert.ok(after.liveProviders.includes("codex"));
      await tab.getByRole("button", { name: "Replace Codex token" }).waitFor();
      assert.equal(await button(tab, "Disconnect Codex").isVisible(), true);
      assert.deepEqual(problems, []);
      await context.close();
    });

    it("keeps the settings and the typed token, and shows the back end's message, when a token connect fails", async () => {
      const refused = { code: "unavailable", message: noKeyringForTokens };
      const { tab, context, problems } = await open({ settings: waiting, shell: { fail: { connect_account_token: refused } } });
      await button(tab, "Connect Cursor").click();
      const dialog = tab.getByRole("dialog", { name: "Connect Cursor" });
      await dialog.getByText("Advanced: use an account token instead").click();
      await dialog.getByLabel("Account access token").fill("bad");
      await dialog.getByRole("button", { name: "Connect with token" }).click();
      await dialog.getByRole("alert").filter({ hasText: noKeyringForTokens }).waitFor();
      assert.equal(await dialog.getByLabel("Account access token").inputValue(), "bad", "the token stays for another try");

      assert.equal((await posted(tab, "saved_connection_matches")).length, 1, "the page asks whether the write was kept");
      const after = await stored(tab);
      assert.deepEqual(after.pendingCredentialWrites, []);
      assert.deepEqual(
        [after.liveProviders, after.tokenProviders, after.ignoredLocalProviders],
        [[], [], ["codex", "cursor"]],
        "nothing of the failed connection stays",
      );
      await dialog.getByRole("button", { name: "Close dialog" }).click();
      assert.equal(await button(tab, "Connect Cursor").isVisible(), true);
      assert.deepEqual(problems, []);
      await context.close();
    });

    for (const { name, settings, id, command } of [
      {
        name: "a token connection through the two-phase change",
        settings: { liveProviders: ["codex"], tokenProviders: ["codex"] },
        id: "codex",
        command: "forget_account_token",
      },
      { name: "a default sign-in with a plain settings change", settings: { liveProviders: ["claude"] }, id: "claude", command: undefined },
    ]) {
      it(`disconnects ${name}`, async () => {
        const { tab, context, problems } = await open({ settings });
        const label = id === "codex" ? "Codex" : "Claude";
        await button(tab, `Disconnect ${label}`).click();
        await button(tab, `Connect ${label}`).waitFor();
        const after = await stored(tab);
        assert.equal(after.liveProviders.includes(id), false);
        assert.ok(after.ignoredLocalProviders.includes(id), "discovery leaves it alone now");
        const forgets = await posted(tab, "forget_account_token");
        if (command === undefined) {
          assert.deepEqual(forgets, []);
        } else {
          assert.equal(forgets.length, 1);
          const [finish] = await posted(tab, "finish_connection_change");
          assert.deepEqual(finish.stored.pendingCredentialRemovals, [id], "the removal is recorded before the answer");
          assert.equal(finish.stored.liveProviders.includes(id), false);
          assert.deepEqual(after.pendingCredentialRemovals, []);
        }
        assert.deepEqual(problems, []);
        await context.close();
      });
    }

    it("keeps the token when no local sign-in is found, and refuses a profile folder added twice", async () => {
      const { tab, context, problems } = await open({ settings: { liveProviders: ["codex"], tokenProviders: ["codex"] } });
      await tab.getByRole("button", { name: "Replace Codex token" }).click();
      const dialog = tab.getByRole("dialog", { name: "Connect Codex" });
      assert.equal(await dialog.locator("details").evaluate((element) => element.open), true, "the token form is open for a token connection");
      await dialog.getByRole("button", { name: "Use profile and remove token" }).click();
      await dialog.getByRole("alert").filter({ hasText: "No local profile was found. Your account token is still selected." }).waitFor();
      assert.deepEqual(await posted(tab, "forget_account_token"), []);
      assert.deepEqual((await stored(tab)).tokenProviders ?? ["codex"], ["codex"]);
      await dialog.getByRole("button", { name: "Close dialog" }).click();

      await tab.getByText("Multiple local accounts", { exact: true }).click();
      for (const round of [1, 2]) {
        await tab.getByLabel("Account label").fill("Work");
        await tab.getByLabel("Local profile directory").fill("/home/me/.claude-work");
        await button(tab, "Add local account").click();
        if (round === 1) await tab.getByText("Work · Codex (paused)").waitFor();
      }
      await tab.getByRole("alert").filter({ hasText: "This local profile is already connected." }).waitFor();
      const { profiles } = await stored(tab);
      assert.equal(profiles.length, 1);
      assert.deepEqual({ ...profiles[0], key: "" }, { key: "", providerId: "codex", label: "Work", directory: "/home/me/.claude-work", paused: true });
      assert.deepEqual(problems, []);
      await context.close();
    });

    it("moves a row by dragging its handle 4 px or more, and not by less", async () => {
      const { tab, context } = await open();
      const handle = tab.getByRole("button", { name: "Reorder Claude" });
      const box = await handle.boundingBox();
      const cursor_row = await tab.locator('[data-reorder-id="cursor"]').boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await tab.mouse.move(x, y);
      await tab.mouse.down();
      await tab.mouse.move(x + 2, y + 2);
      await tab.mouse.up();
      assert.deepEqual((await stored(tab)).providerOrder ?? ["claude", "codex", "cursor"], ["claude", "codex", "cursor"]);

      await tab.mouse.move(x, y);
      await tab.mouse.down();
      await tab.mouse.move(x, y + 6);
      await tab.mouse.move(x, cursor_row.y + cursor_row.height / 2, { steps: 4 });
      assert.equal(await tab.locator('[data-reorder-id="cursor"]').getAttribute("data-drop"), "after");
      await tab.mouse.up();
      await tab.getByRole("status").filter({ hasText: "Claude moved to position 3\u00a0of 3." }).waitFor();
      assert.deepEqual((await stored(tab)).providerOrder, ["codex", "cursor", "claude"]);
      await context.close();
    });

    it("moves a core row with the arrow keys and says where it went", async () => {
      const { tab, context } = await open();
      await tab.getByRole("button", { name: "Reorder Claude" }).focus();
      await tab.keyboard.press("ArrowDown");
      await tab.getByRole("status").filter({ hasText: "Claude moved to position 2\u00a0of 3." }).waitFor();
      assert.deepEqual((await stored(tab)).providerOrder, ["codex", "claude", "cursor"]);
      assert.equal(await tab.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Reorder Claude");
      await context.close();
    });
  });

  describe("the provider picker", () => {
    async function open_picker({ summary = "More providers", ...options } = {}) {
      const opened = await open(options);
      await opened.tab.getByText(summary, { exact: true }).click();
      return opened;
    }
    const rows = (tab) => tab.getByRole("list", { name: "Additional providers" }).locator(".provider-picker-row");

    it("finds providers by search, hides the handles meanwhile, and connects a key provider", async () => {
      const { tab, context, problems } = await open_picker();
      const search = tab.getByRole("searchbox", { name: "Search providers" });
      await search.fill("zai");
      assert.deepEqual(await rows(tab).locator(".connection-name").allTextContents(), ["Z.ai", "Z.ai China (BigModel)"]);
      assert.equal(await rows(tab).locator(".reorder-handle").count(), 0);
      await search.fill("");
      assert.equal(await rows(tab).first().locator(".reorder-handle").count(), 1);
      await search.fill("zai");

      await button(tab, "Connect Z.ai").click();
      const dialog = tab.getByRole("dialog", { name: "Connect Z.ai" });
      await dialog.getByText(/Read-only usage requests go to api\.z\.ai/).waitFor();
      const submit = dialog.getByRole("button", { name: "Connect Z.ai" });
      await dialog.getByLabel("Account label").fill("   ");
      await dialog.getByRole("textbox", { name: /key/i }).or(dialog.locator('input[type="password"]')).first().fill(" zk-1 ");
      assert.equal(await submit.isDisabled(), true, "the box must be ticked first");
      await dialog.getByLabel("Allow this provider’s read-only usage connection.").check();
      await submit.click();
      await dialog.waitFor({ state: "detached" });

      const [connect] = await posted(tab, "connect_additional_provider");
      assert.equal(connect.args.providerId, "zai");
      assert.equal(connect.args.token, " zk-1 ");
      assert.match(connect.args.generation, generation);
      const [finish] = await posted(tab, "finish_connection_change");
      assert.equal(finish.args.saved, true);
      assert.deepEqual(finish.stored.pendingCredentialWrites, [{ id: "external-zai", generation: connect.args.generation, label: "Z.ai" }]);
      assert.deepEqual((await stored(tab)).additionalConnections, [{ id: "zai", label: "Z.ai", consentVersion: 1, enabled: true }]);
      assert.equal(await rows(tab).first().getAttribute("data-connected"), "true");
      await button(tab, "Replace Z.ai key").waitFor();
      assert.deepEqual(problems, []);
      await context.close();
    });

    it("sends a scoped key as a JSON object and connects a local provider without a pending write", async () => {
      const { tab, context } = await open_picker();
      const search = tab.getByRole("searchbox", { name: "Search providers" });
      await search.fill("gemini");
      await button(tab, "Connect Gemini CLI").click();
      let dialog = tab.getByRole("dialog", { name: "Connect Gemini CLI" });
      await dialog.locator('input[type="password"]').fill("ya29");
      await dialog.getByLabel("Cloud project ID").fill("  proj-1 ");
      await dialog.getByLabel("Allow this provider’s read-only usage connection.").check();
      await dialog.getByRole("button", { name: "Connect Gemini CLI" }).click();
      await dialog.waitFor({ state: "detached" });
      const [gemini] = await posted(tab, "connect_additional_provider");
      assert.deepEqual(JSON.parse(gemini.args.token), { accessToken: "ya29", projectId: "proj-1" });

      await search.fill("kiro");
      await button(tab, "Connect Kiro").click();
      dialog = tab.getByRole("dialog", { name: "Connect Kiro" });
      assert.equal(await dialog.locator('input[type="password"]').count(), 0, "a local provider has no key");
      await dialog.getByText("Read local usage metadata only.", { exact: false }).waitFor();
      await dialog.getByLabel("Account label").fill("Laptop\u0007 ");
      await dialog.getByLabel("Allow this provider’s read-only usage connection.").check();
      await dialog.getByRole("button", { name: "Connect Kiro" }).click();
      await dialog.waitFor({ state: "detached" });
      const kiro = (await posted(tab, "connect_additional_provider"))[1];
      assert.equal(kiro.args.generation, undefined);
      const finish = (await posted(tab, "finish_connection_change"))[1];
      assert.deepEqual(
        finish.stored.additionalConnections.find((connection) => connection.id === "kiro"),
        { id: "kiro", label: "Laptop", consentVersion: 1, enabled: true },
        "a local provider's connection is stored before the answer",
      );
      await context.close();
    });

    it("keeps the settings and the typed key, and shows the message, when a connect fails", async () => {
      const { tab, context } = await open_picker({
        shell: { fail: { connect_additional_provider: { code: "unavailable", message: "The API key was refused." } } },
      });
      await tab.getByRole("searchbox", { name: "Search providers" }).fill("deepseek");
      await button(tab, "Connect DeepSeek").click();
      const dialog = tab.getByRole("dialog", { name: "Connect DeepSeek" });
      await dialog.locator('input[type="password"]').fill("sk-bad");
      await dialog.getByLabel("Allow this provider’s read-only usage connection.").check();
      await dialog.getByRole("button", { name: "Connect DeepSeek" }).click();
      await dialog.getByRole("alert").filter({ hasText: "The API key was refused." }).waitFor();
      assert.equal(await dialog.locator('input[type="password"]').inputValue(), "sk-bad", "the key stays for another try");
      const after = await stored(tab);
      assert.deepEqual(after.pendingCredentialWrites, []);
      assert.deepEqual(after.additionalConnections ?? [], []);
      await context.close();
    });

    it("says in the page's language that a keyring is missing, keeping the key, and connects once it is back", async () => {
      const noKeyring = { code: "unavailable", message: noKeyringForKeys };
      const { tab, context } = await open_picker({
        settings: { language: "de" },
        shell: { fail: { connect_additional_provider: noKeyring } },
        summary: "Weitere Anbieter",
      });
      await tab.getByRole("searchbox", { name: "Anbieter suchen" }).fill("deepseek");
      await button(tab, "DeepSeek verbinden").click();
      const dialog = tab.getByRole("dialog", { name: "DeepSeek verbinden" });
      await dialog.locator('input[type="password"]').fill("sk-typed");
      await dialog.getByLabel("Die schreibgeschützte Nutzungsverbindung dieses Anbieters erlauben.").check();
      await dialog.getByRole("button", { name: "DeepSeek verbinden" }).click();
      await dialog
        .getByRole("alert")
        .filter({ hasText: "Es ist kein Secret-Service-Schlüsselbund verfügbar, daher kann Tallyvane keine Schlüssel speichern." })
        .waitFor();
      assert.equal(await dialog.locator('input[type="password"]').inputValue(), "sk-typed", "the key stays for another try");

      await tab.evaluate(() => (window.__connectFails = false));
      await dialog.getByRole("button", { name: "DeepSeek verbinden" }).click();
      await dialog.waitFor({ state: "detached" });
      const attempts = await posted(tab, "connect_additional_provider");
      assert.deepEqual(
        attempts.map((call) => call.args.token),
        ["sk-typed", "sk-typed"],
        "the second try sends the key still in the field",
      );
      await context.close();
    });

    it("disables every toggle while one provider disconnects", async () => {
      const connections = ["zai", "amp"].map((id) => ({ id, label: id, consentVersion: 1, enabled: true }));
      const { tab, context } = await open_picker({
        settings: { additionalConnections: connections },
        shell: { hold: { forget_additional_provider: true } },
      });
      await tab.getByRole("searchbox", { name: "Search providers" }).fill("a");
      await button(tab, "Disconnect Z.ai").click();
      await tab.locator('.picker-toggle[aria-busy="true"]').waitFor();
      assert.equal(await tab.locator(".picker-toggle:not([disabled])").count(), 0);
      assert.equal(await button(tab, "Replace Amp key").isDisabled(), true);
      await tab.evaluate(() => window.__releases.forget_additional_provider());
      await button(tab, "Connect Z.ai").waitFor();
      assert.equal(await button(tab, "Disconnect Amp").isDisabled(), false);
      assert.deepEqual((await stored(tab)).additionalConnections, [connections[1]]);
      await context.close();
    });

    it("is used with the keyboard alone", async () => {
      const { tab, context } = await open_picker({ shell: { hold: { connect_additional_provider: true } } });
      const search = tab.getByRole("searchbox", { name: "Search providers" });
      await search.focus();
      await tab.keyboard.type("openrouter");
      await tab.keyboard.press("Tab"); // the filter
      await tab.keyboard.press("Tab"); // the row's toggle (no handles while searching)
      assert.equal(await tab.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Connect OpenRouter");
      await tab.keyboard.press("Enter");
      const dialog = tab.getByRole("dialog", { name: "Connect OpenRouter" });
      await dialog.waitFor();
      assert.equal(await dialog.evaluate((element) => element.contains(document.activeElement)), true, "focus moves into the dialog");
      await tab.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await posted(tab, "connect_additional_provider"), []);

      await tab.keyboard.press("Enter");
      await dialog.waitFor();
      await dialog.getByLabel("Account label").focus();
      await tab.keyboard.press("Tab");
      await tab.keyboard.type("or-key");
      await tab.keyboard.press("Tab");
      await tab.keyboard.press("Space");
      await tab.keyboard.press("Tab");
      await tab.keyboard.press("Enter");
      await dialog.getByRole("button", { name: "Checking provider…" }).waitFor();
      await tab.keyboard.press("Escape");
      assert.equal(await dialog.isVisible(), true, "a busy form cannot be dismissed");
      await tab.evaluate(() => window.__releases.connect_additional_provider());
      await dialog.waitFor({ state: "detached" });
      assert.equal((await posted(tab, "connect_additional_provider"))[0].args.token, "or-key");

      await search.fill("");
      const handle = tab.getByRole("button", { name: "Reorder Amp" });
      await handle.focus();
      await tab.keyboard.press("ArrowDown");
      await tab.getByRole("status").filter({ hasText: "Amp moved to position 2\u00a0of 29." }).waitFor();
      assert.deepEqual((await stored(tab)).additionalProviderOrder.slice(0, 2), ["antigravity", "amp"]);
      await context.close();
    });

    it("filters to the connections that need attention and offers dashboards of untracked providers", async () => {
      const connections = ["zai", "amp"].map((id) => ({ id, label: id, consentVersion: 1, enabled: true }));
      const { tab, context } = await open_picker({ settings: { additionalConnections: connections }, shell: { additional_errors: ["amp"] } });
      await rows(tab).filter({ hasText: "Needs attention" }).waitFor();
      await tab.getByRole("combobox", { name: "Filter providers" }).click();
      await tab.getByRole("option", { name: "Needs attention" }).click();
      assert.deepEqual(await rows(tab).locator(".connection-name").allTextContents(), ["Amp"]);

      await tab.getByRole("combobox", { name: "Filter providers" }).click();
      await tab.getByRole("option", { name: "All" }).click();
      await tab.getByRole("searchbox", { name: "Search providers" }).fill("duck");
      assert.equal(await rows(tab).count(), 0);
      const other = tab.getByRole("list", { name: "Providers without usage tracking" });
      await other.getByRole("button", { name: "Open Duck.ai dashboard" }).click();
      await tab.waitForFunction(() => window.__posted.some((call) => call.cmd === "open_provider_page"));
      assert.deepEqual((await posted(tab, "open_provider_page"))[0].args, { providerId: "duckai", page: "usage" });
      // Providers without an address in this build are listed there too; one without a dashboard
      // offers none.
      await tab.getByRole("searchbox", { name: "Search providers" }).fill("kimi");
      assert.equal(await rows(tab).count(), 0);
      await other.getByText("Tracking unavailable").waitFor();
      await other.getByRole("button", { name: "Open Kimi Code dashboard" }).waitFor();
      await tab.getByRole("searchbox", { name: "Search providers" }).fill("crofai");
      await other.getByText("CrofAI").waitFor();
      assert.equal(await other.getByRole("button").count(), 0);
      await tab.getByRole("searchbox", { name: "Search providers" }).fill("nothing like this");
      await tab.getByText("No matching providers.").waitFor();
      await context.close();
    });
  });

  describe("pending connections and the preview", () => {
    it("offers to disconnect a write whose resume failed, and removes it", async () => {
      const write = { id: "codex", generation: "7d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d" };
      const { tab, context, problems } = await open({
        settings: { ignoredLocalProviders: ["claude", "cursor"], pendingCredentialWrites: [write] },
        shell: { matches_error: "The saved connection could not be checked." },
      });
      const group = tab.getByRole("group", { name: "Codex" });
      await group.getByText("Codex · Verifying saved connection").waitFor();
      await group.getByRole("alert").filter({ hasText: "The saved connection could not be checked." }).waitFor();
      await group.getByRole("button", { name: "Disconnect Codex" }).click();
      await group.waitFor({ state: "detached" });
      const [forget] = await posted(tab, "forget_account_token");
      assert.equal(forget.args.providerId, "codex");
      const [finish] = await posted(tab, "finish_connection_change");
      assert.equal(finish.args.saved, true, "the discard may replace exactly this write");
      const after = await stored(tab);
      assert.deepEqual(after.pendingCredentialWrites, []);
      assert.ok(after.ignoredLocalProviders.includes("codex"));
      assert.deepEqual(problems, []);
      await context.close();
    });

    it("offers the sample data in a browser preview and sends nothing", async () => {
      const { tab, context, problems } = await open({ shell: null });
      await tab.getByText("This preview shows sample data.", { exact: false }).waitFor();
      await button(tab, "Connect Codex").click();
      const dialog = tab.getByRole("dialog", { name: "Connect in the desktop app." });
      assert.equal(await dialog.getByText("Advanced: use an account token instead").count(), 0);
      await dialog.getByRole("button", { name: "Explore sample data" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal((await stored(tab)).demo, true);
      await tab.getByText("Sample data enabled").first().waitFor();

      await tab.getByText("Multiple local accounts", { exact: true }).click();
      await tab.getByLabel("Account label").fill("Work");
      await tab.getByLabel("Local profile directory").fill("/home/me/work");
      await button(tab, "Add local account").click();
      await tab.getByText("Add local accounts in the desktop app.", { exact: false }).waitFor();
      await tab.getByText("More providers", { exact: true }).click();
      assert.equal(await button(tab, "Connect Z.ai").isDisabled(), true);
      assert.equal(await tab.evaluate(() => window.__posted), undefined);
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  describe("the consent gate", () => {
    it("covers the view and sends nothing until the terms are accepted", async () => {
      const { tab, context, problems } = await open({ settings: { legalVersion: "" }, ready: ".consent-gate" });
      const agree = button(tab, "Agree and continue");
      assert.equal(await agree.isDisabled(), true);
      await tab.getByLabel("I agree to the license and the privacy statement.").check();
      const sent = await tab.evaluate(() => window.__posted.map((call) => call.cmd).filter((cmd) => cmd !== "set_language"));
      assert.deepEqual(sent, [], "no lookup, discovery or credential command before consent");
      await agree.click();
      await tab.locator(".connections-page").waitFor();
      assert.equal((await stored(tab)).legalVersion, "1.1-providers-7");
      await tab.waitForFunction(() => window.__posted.some((call) => call.cmd === "discover_local_providers"));
      assert.deepEqual(problems, []);
      await context.close();
    });

    it("shows the notices a chunk at a time, and loads them again after a failure", async () => {
      const { tab, context, problems } = await open({ settings: { legalVersion: "" }, ready: ".consent-gate" });
      let refuse = true;
      await tab.route(/THIRD_PARTY_NOTICES/, (route) => (refuse ? route.fulfill({ status: 500, body: "" }) : route.continue()));
      const summary = tab.getByText("Third-party licenses and source links");
      await summary.click();
      await tab.getByText("Notices could not be loaded.", { exact: false }).waitFor();
      refuse = false;
      await summary.click();
      await summary.click();
      const status = tab.locator(".legal-disclosure").getByRole("status");
      await status.waitFor();
      const sizes = async () => (await status.textContent()).match(/^Showing (\d+)\u00a0KB of (\d+)\u00a0KB$/).slice(1).map(Number);
      const [first, total] = await sizes();
      assert.equal(first, 200);
      assert.ok(total > 400, `the notices are ${total} KB`);
      const notices = tab.getByRole("region", { name: "Third-party notices" });
      await notices.waitFor();
      // Kept as written, "====" rules and columns whole: the region scrolls sideways instead.
      assert.deepEqual(await notices.evaluate((pre) => [getComputedStyle(pre).whiteSpace, pre.scrollWidth > pre.clientWidth]), ["pre", true]);
      await button(tab, "Show more").click();
      assert.equal((await sizes())[0], 400);
      await button(tab, "Show more").click();
      assert.deepEqual(await sizes(), [total, total]);
      assert.equal(await button(tab, "Show more").count(), 0);
      await look(tab, "consent-gate");
      assert.deepEqual(problems.filter((problem) => !problem.includes("500")), []);
      await context.close();
    });

    it("lets the earlier terms through but keeps live Claude usage off", async () => {
      const { tab, context } = await open({ settings: { legalVersion: "1.1-providers-6", claudeLive: true, liveProviders: ["claude"] } });
      await button(tab, "Enable live Claude usage").click();
      await tab.getByRole("dialog", { name: "Enable live Claude usage" }).getByRole("button", { name: "Enable live usage" }).click();
      await button(tab, "Use history only").waitFor();
      const after = await stored(tab);
      assert.deepEqual([after.legalVersion, after.claudeLive], ["1.1-providers-7", true]);
      await context.close();
    });
  });

  describe("in the panel", () => {
    it("settles a pending write from any view and draws the connections view from the rail", async () => {
      const write = { id: "codex", generation: "0b6f8e3c-2d4a-4f1e-9a7b-5c3d2e1f0a9b" };
      const context = await page.browser.newContext({ viewport: panelViewport });
      await context.addInitScript(scriptedShell, { matches: true });
      await context.addInitScript(
        ([key, text]) => localStorage.setItem(key, text),
        [settingsKey, JSON.stringify({ ...consent, ignoredLocalProviders: ["claude", "cursor"], pendingCredentialWrites: [write] })],
      );
      const tab = await context.newPage();
      const problems = watchProblems(tab);
      await tab.goto(page.url);
      await tab.waitForFunction(() => window.__posted.some((call) => call.cmd === "saved_connection_matches"));
      await tab.waitForFunction((key) => JSON.parse(localStorage.getItem(key)).tokenProviders?.includes("codex"), settingsKey);
      const [asked] = await posted(tab, "saved_connection_matches");
      assert.deepEqual(asked.args, { connectionId: "codex", generation: write.generation });
      assert.equal(await tab.locator(".connections-page").count(), 0, "resumed before the connections view was opened");

      await tab.getByRole("button", { name: "Connections", exact: true }).click();
      await tab.locator(".connections-page").waitFor();
      await button(tab, "Disconnect Codex").waitFor();
      await button(tab, "Replace Codex token").waitFor();
      assert.deepEqual((await stored(tab)).pendingCredentialWrites, []);
      await look(tab, "connections-in-panel", { scroll: ".quick-scroll" });
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  it("looks right in both themes", async () => {
    for (const theme of ["dark", "light"]) {
      // The look covers both themes; the light round checks the stored theme's start.
      const look_once = (tab, name, options) => (theme === "dark" ? look(tab, name, options) : undefined);
      const { tab, context, problems } = await open({
        theme,
        settings: {
          liveProviders: ["claude", "codex"],
          tokenProviders: ["codex"],
          additionalConnections: [{ id: "zai", label: "Work", consentVersion: 1, enabled: true }],
          profiles: [{ key: "p1", providerId: "claude", label: "Work", directory: "/home/me/.claude-work", paused: true }],
        },
        shell: { additional_errors: ["zai"] },
      });
      await tab.getByText("More providers", { exact: true }).click();
      await tab.getByText("Multiple local accounts", { exact: false }).click();
      await look_once(tab, "connections", { scroll: ".quick-scroll" });
      await button(tab, "Connect Cursor").click();
      await tab.getByRole("dialog").getByText("Advanced: use an account token instead").click();
      await look_once(tab, "connections-dialog");
      await tab.keyboard.press("Escape");
      await tab.getByRole("searchbox", { name: "Search providers" }).fill("gemini");
      await button(tab, "Connect Gemini CLI").click();
      await look_once(tab, "connections-picker-dialog");
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
});
