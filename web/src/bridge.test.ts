import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import header from "../../src/platform/bridge.hpp?raw";
import * as bridge from "./bridge";
import { Channel, callTooLong, insideShell, invoke, maxCallLength, shellUnavailable, unreadableAnswer } from "./bridge";

type Posted = { id: string; cmd: string; args: Record<string, unknown> };
type Entry = {
  deliver(id: string, index: number, text: string | null): void;
  answer(id: string, text: string): void;
};
const host = globalThis as unknown as { webkit?: unknown; __tallyvaneBridge: Entry };

/** A shell that takes every call and answers only when the test says so. `refuse` makes the
 * post itself fail, as the shell does for a call it cannot read. */
function fakeShell(refuse?: (message: Posted) => Error | undefined): Posted[] {
  const posted: Posted[] = [];
  host.webkit = {
    messageHandlers: {
      invoke: {
        postMessage: (text: string) => {
          const message = JSON.parse(text) as Posted;
          posted.push(message);
          const refusal = refuse?.(message);
          return refusal === undefined ? Promise.resolve(undefined) : Promise.reject(refusal);
        },
      },
    },
  };
  return posted;
}

const answer = (id: string, envelope: unknown) => host.__tallyvaneBridge.answer(id, JSON.stringify(envelope));

/** Whether the promise has settled by the time every pending microtask ran. */
async function settled(promise: Promise<unknown>): Promise<boolean> {
  let done = false;
  promise.then(
    () => (done = true),
    () => (done = true),
  );
  await new Promise((resolve) => setTimeout(resolve, 0));
  return done;
}

function headerConstant(name: string): string {
  const found = new RegExp(`\\b${name} =\\s*([^;]+);`).exec(header);
  if (found === null) throw new Error(`${name} is not in bridge.hpp`);
  return found[1].trim();
}

afterEach(() => {
  delete host.webkit;
});

describe("invoke", () => {
  it("posts its id, name and arguments as one JSON text and resolves with the answer's value", async () => {
    const posted = fakeShell();
    const reading = invoke("refresh_provider", { providerId: "codex" });
    expect(posted).toEqual([{ id: expect.stringMatching(/^[A-Za-z0-9_-]{1,64}$/), cmd: "refresh_provider", args: { providerId: "codex" } }]);
    answer(posted[0].id, { ok: true, value: { usedPercent: 50.0, label: "Session" } });
    await expect(reading).resolves.toEqual({ usedPercent: 50, label: "Session" });
    expect(insideShell()).toBe(true);
  });

  it.each([
    ["a value", { ok: true, value: [1, "a"] }, { resolves: [1, "a"] }],
    ["no value", { ok: true }, { resolves: null }],
    ["a sentence", { ok: false, error: "Unsupported language" }, { rejects: "Unsupported language" }],
    [
      "an error object",
      { ok: false, error: { code: "rate_limited", message: "Wait.", retryAt: 5 } },
      { rejects: { code: "rate_limited", message: "Wait.", retryAt: 5 } },
    ],
    ["an envelope without ok", { value: 1 }, { rejects: unreadableAnswer }],
    ["no envelope at all", null, { rejects: unreadableAnswer }],
  ])("answers with the JSON value itself for %s", async (_case, envelope, outcome) => {
    const posted = fakeShell();
    const call = invoke("set_language", { language: "xx" });
    answer(posted[0].id, envelope);
    if ("resolves" in outcome) await expect(call).resolves.toEqual(outcome.resolves);
    else await expect(call).rejects.toEqual(outcome.rejects);
  });

  it("rejects an answer that is not JSON text as unreadable", async () => {
    const posted = fakeShell();
    const call = invoke("panel_pinned");
    host.__tallyvaneBridge.answer(posted[0].id, "{not json");
    await expect(call).rejects.toBe(unreadableAnswer);
  });

  it("sends an empty object when no arguments are given, and a channel as its id", () => {
    const posted = fakeShell();
    const channel = new Channel(() => {});
    void invoke("quit_app");
    void invoke("forget_account_token", { providerId: "codex", ready: channel });
    expect(posted.map((call) => call.args)).toEqual([{}, { providerId: "codex", ready: channel.id }]);
    expect(channel.id).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    channel.close();
  });

  it("settles each call once, by its own id, whatever the order of the answers", async () => {
    const posted = fakeShell();
    const calls = [invoke("a"), invoke("b"), invoke("c")].map((call) =>
      call.then(
        (value) => ({ value }),
        (error) => ({ error }),
      ),
    );
    const ids = posted.map((call) => call.id);
    expect(new Set(ids).size).toBe(3);
    answer(ids[2], { ok: true, value: "c" });
    answer(ids[0], { ok: false, error: "a failed" });
    answer(ids[2], { ok: true, value: "c again" });
    expect(await settled(calls[1])).toBe(false);
    answer(ids[1], { ok: true, value: "b" });
    expect(await Promise.all(calls)).toEqual([{ error: "a failed" }, { value: "b" }, { value: "c" }]);
  });

  it("ignores answers under ids it did not give, near misses included", async () => {
    const posted = fakeShell();
    const call = invoke("panel_pinned");
    const id = posted[0].id;
    for (const other of ["", id.slice(0, -1), `${id}0`, id.toUpperCase(), ` ${id}`, "call-1"]) {
      answer(other, { ok: true, value: "forged" });
    }
    host.__tallyvaneBridge.answer(5 as unknown as string, "{}");
    expect(await settled(call)).toBe(false);
    answer(id, { ok: true, value: true });
    await expect(call).resolves.toBe(true);
  });

  it("matches none of a new document's calls with an answer meant for the earlier one", async () => {
    const posted = fakeShell();
    void invoke("refresh_provider", { providerId: "codex" });
    const earlier = posted[0].id;
    // A reload runs the page's scripts anew: a new bridge module with calls of its own.
    const entry = host.__tallyvaneBridge;
    onTestFinished(() => {
      host.__tallyvaneBridge = entry;
    });
    vi.resetModules();
    const reloaded = (await import("./bridge")) as typeof bridge;
    expect(reloaded).not.toBe(bridge);
    const call = reloaded.invoke("refresh_provider", { providerId: "codex" });
    const current = posted[1].id;
    expect(current).not.toBe(earlier);
    answer(earlier, { ok: true, value: "stale" });
    expect(await settled(call)).toBe(false);
    answer(current, { ok: true, value: "fresh" });
    await expect(call).resolves.toBe("fresh");
  });

  it("rejects with the shell's refusal text, and then takes no answer for that call", async () => {
    const posted = fakeShell((message) => (message.cmd === "refused" ? new Error("The command bridge is only open to the Tallyvane page.") : undefined));
    const call = invoke("refused");
    await expect(call).rejects.toBe("The command bridge is only open to the Tallyvane page.");
    answer(posted[0].id, { ok: true, value: "late" });
    await expect(call).rejects.toBe("The command bridge is only open to the Tallyvane page.");
  });

  it("rejects when posting throws at once", async () => {
    host.webkit = {
      messageHandlers: {
        invoke: {
          postMessage: () => {
            throw new TypeError("not a message");
          },
        },
      },
    };
    await expect(invoke("quit_app")).rejects.toBe("not a message");
  });

  it("refuses a call longer than the shell takes before posting it", async () => {
    const posted = fakeShell();
    const overhead = JSON.stringify({ id: "call-0000000000-00000000-0000-0000-0000-000000000000", cmd: "save_usage_export", args: { content: "" } }).length;
    const fits = invoke("save_usage_export", { content: "x".repeat(maxCallLength - overhead) });
    expect(posted).toHaveLength(1);
    answer(posted[0].id, { ok: true, value: true });
    await expect(fits).resolves.toBe(true);
    await expect(invoke("save_usage_export", { content: "x".repeat(maxCallLength) })).rejects.toBe(callTooLong);
    expect(posted).toHaveLength(1);
  });

  it("keeps the shell's bound and its sentence", () => {
    expect(Number(headerConstant("k_max_call_length").replaceAll("'", ""))).toBe(maxCallLength);
    expect(JSON.parse(headerConstant("k_call_too_long"))).toBe(callTooLong);
  });

  it("hands the channel's messages over before the answer that follows them", async () => {
    const posted = fakeShell();
    const order: string[] = [];
    const channel = new Channel((message) => order.push(`message ${String(message)}`));
    const call = invoke("diagnostics_echo", { channel }).then(() => order.push("answer"));
    host.__tallyvaneBridge.deliver(channel.id, 0, "1");
    host.__tallyvaneBridge.deliver(channel.id, 1, null);
    answer(posted[0].id, { ok: true, value: null });
    await call;
    expect(order).toEqual(["message 1", "answer"]);
  });

  it("rejects at once outside the shell", async () => {
    expect(insideShell()).toBe(false);
    await expect(invoke("quit_app")).rejects.toBe(shellUnavailable);
  });
});

describe("Channel", () => {
  it("hands messages over in index order, holding early ones", () => {
    const received: unknown[] = [];
    const channel = new Channel((message) => received.push(message));
    const deliver = host.__tallyvaneBridge.deliver;
    deliver(channel.id, 2, '"c"');
    deliver(channel.id, 0, '{"id":1,"snapshot":null}');
    expect(received).toEqual([{ id: 1, snapshot: null }]);
    deliver(channel.id, 1, '"b"');
    expect(received).toEqual([{ id: 1, snapshot: null }, "b", "c"]);
    deliver(channel.id, 1, '"again"');
    expect(received).toHaveLength(3);
    channel.close();
  });

  it("closes at the end marker once every earlier message was delivered", () => {
    const received: unknown[] = [];
    const channel = new Channel((message) => received.push(message));
    const deliver = host.__tallyvaneBridge.deliver;
    deliver(channel.id, 2, null);
    deliver(channel.id, 1, "2");
    expect(received).toEqual([]);
    deliver(channel.id, 0, "1");
    expect(received).toEqual([1, 2]);
    deliver(channel.id, 2, "3");
    expect(received).toEqual([1, 2]);
  });

  it("keeps delivering after a handler throws and reports the error outside the delivery", () => {
    vi.useFakeTimers();
    const received: unknown[] = [];
    const channel = new Channel((message) => {
      received.push(message);
      if (message === 0) throw new Error("handler failed");
    });
    host.__tallyvaneBridge.deliver(channel.id, 0, "0");
    host.__tallyvaneBridge.deliver(channel.id, 1, "1");
    expect(received).toEqual([0, 1]);
    expect(() => vi.runAllTimers()).toThrow("handler failed");
    vi.useRealTimers();
    channel.close();
  });

  it("ignores unknown channels, bad indexes and text that is not JSON", () => {
    const received: unknown[] = [];
    const channel = new Channel((message) => received.push(message));
    const deliver = host.__tallyvaneBridge.deliver;
    deliver("ch-unknown", 0, "1");
    deliver(channel.id, -1, "1");
    deliver(channel.id, 0.5, "1");
    deliver(channel.id, 0, "{not json");
    expect(received).toEqual([]);
    channel.close();
  });
});
