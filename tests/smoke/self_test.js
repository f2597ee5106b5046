// Runs inside the real page in the real WebKitGTK window (app/self_test.hpp): the body of an async
// function that defines the stages. Each stage returns one JSON object that
// desktop_smoke.py checks.
const storageKey = "tallyvane.selftest";
// A first start asks for the terms: accept them the way a user does. True when they were asked.
async function acceptTerms() {
  const gate = document.querySelector(".consent-gate");
  if (!gate) return false;
  gate.querySelector("input[type=checkbox]").click();
  await until(() => !gate.querySelector("button.primary").disabled);
  gate.querySelector("button.primary").click();
  await until(() => document.querySelector(".quick-footer-version"));
  return true;
}

globalThis.__tallyvaneSelfTest = {
  async shown() {
    const consentAsked = await acceptTerms();
    const result = {
      consentAsked,
      origin: location.origin,
      secureContext: window.isSecureContext,
      visibility: document.visibilityState,
      // The footer's version button reads "Tallyvane 0.1.5".
      identity: document.querySelector(".quick-footer-version")?.textContent ?? null,
      // The page is a module script: anything rendered into #root proves it ran.
      moduleScriptRan:
        document.querySelector("script[type=module]") !== null && document.getElementById("root").children.length > 0,
    };

    // The page's own options menu: its repository item goes through the page's bridge module to
    // the real back end, which has no repository address and refuses; the panel says so.
    document.querySelector(".quick-footer-version").click();
    const repository = await until(() => document.querySelector('#quick-options [role=menuitem] [data-icon="external"]'));
    repository?.closest("[role=menuitem]").click();
    const message = await until(() => document.querySelector(".quick-status-message"));
    result.menuAnswer = message ? message.textContent : null;
    // A language pack is a chunk of its own: import one straight from here, by the name the main
    // script loads it by.
    const mainScript = document.querySelector("script[type=module]").src;
    const chunk = (await (await fetch(mainScript)).text()).match(/\bfr-[A-Za-z0-9_-]+\.js/);
    result.dynamicImport = chunk ? typeof (await import(`/assets/${chunk[0]}`)).default?.messages : null;

    // The raw contract the page's bridge module unwraps.
    result.echo = await invoke({ cmd: "diagnostics_echo", args: { n: 50.5, text: "zäh ✓", list: [1, null, true] } });
    result.echoWithoutArgs = await invoke({ cmd: "diagnostics_echo" });
    // A channel: the back end posts from a worker thread; every message and the end marker reach
    // the page, in order, before the reply.
    const bridge = window.__tallyvaneBridge;
    const deliver = bridge.deliver;
    const delivered = [];
    bridge.deliver = (id, index, text) => {
      delivered.push([id, index, text]);
      deliver(id, index, text);
    };
    const channelReply = await invoke({ cmd: "diagnostics_echo", args: { channel: "ch-selftest", n: 1 } });
    bridge.deliver = deliver;
    result.channel = { delivered, reply: channelReply };
    result.badChannel = await invoke({ cmd: "diagnostics_echo", args: { channel: "not a channel!" } });
    result.taskArguments = await invoke({ cmd: "refresh_additional_provider", args: {} });
    // Calls the shell cannot read are refused at once, through the post itself.
    result.malformedCall = await invoke({ cmd: 5 });
    result.argsNotObject = await invoke({ cmd: "diagnostics_echo", args: [1] });
    result.notText = await postRaw({ cmd: "diagnostics_echo" });
    result.withoutId = await postRaw(JSON.stringify({ cmd: "diagnostics_echo" }));
    result.tooLong = await postRaw(" ".repeat(32000001));
    result.tooManyValues = await invoke({ cmd: "diagnostics_echo", args: { list: new Array(16384).fill(0) } });

    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc"));
    result.sha256 = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
    result.randomUUID = /^[0-9a-f-]{36}$/.test(crypto.randomUUID());
    result.shellPlatform = window.__tallyvaneShell?.platform ?? null;

    result.fetchOwnAsset = (await fetch("/mark.svg")).status;
    result.fetchMissing = (await fetch("/assets/missing.js")).status;
    try {
      // eslint-disable-next-line no-eval
      eval("1");
      result.evalBlocked = false;
    } catch {
      result.evalBlocked = true;
    }

    result.storedBefore = localStorage.getItem(storageKey);
    result.stored = crypto.randomUUID();
    localStorage.setItem(storageKey, result.stored);
    // Each stage runs the script anew, which replaces this object: keep the flag beside it.
    globalThis.__tallyvaneRestarted = result.storedBefore !== null;

    // Leaving our origin is refused: the page stays where it is.
    location.href = "https://example.invalid/";
    await wait(1000);
    result.stayedAfterNavigation = location.origin === "tallyvane://app";
    return result;
  },

  async hidden() {
    const hidden = await until(() => document.visibilityState === "hidden", 5000);
    if (globalThis.__tallyvaneRestarted) {
      // The restarted program ends the way the page ends it: the process exits before this
      // stage could report.
      invoke({ cmd: "quit_app" });
      await wait(20000);
      return { visibility: document.visibilityState, measured: false, stillRunning: true };
    }
    // WebKit throttles timers of hidden pages after about 10 s; measure well past that.
    await wait(11000);
    let ticks = 0;
    const started = performance.now();
    const timer = setInterval(() => {
      ticks += 1;
    }, 250);
    await wait(5000);
    clearInterval(timer);
    const elapsed = performance.now() - started;
    return { visibility: hidden ? "hidden" : document.visibilityState, measured: true, ticks, elapsedMs: elapsed };
  },
};
