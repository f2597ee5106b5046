import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, insideShell, invoke, shellUnavailable, unreadableAnswer } from "./bridge";

type Posted = { cmd: string; args: Record<string, unknown> };
const host = globalThis as unknown as {
  webkit?: unknown;
  __tallyvaneBridge: { deliver(id: string, index: number, text: string | null): void };
};

function fakeShell(answer: (message: Posted) => Promise<unknown>): Posted[] {
  const posted: Posted[] = [];
  host.webkit = {
    messageHandlers: {
      invoke: {
        postMessage: (message: Posted) => {
          posted.push(message);
          return answer(message);
        },
      },
    },
  };
  return posted;
}

afterEach(() => {
  delete host.webkit;
});

describe("invoke", () => {
  it("posts the name and arguments and resolves with the envelope's value", async () => {
    const posted = fakeShell(async () => ({ ok: true, value: { usedPercent: 50.0, label: "Session" } }));
    await expect(invoke("refresh_provider", { providerId: "codex" })).resolves.toEqual({
      usedPercent: 50,
      label: "Session",
    });
    expect(posted).toEqual([{ cmd: "refresh_provider", args: { providerId: "codex" } }]);
    expect(insideShell()).toBe(true);
  });

  it.each([
    ["a sentence", { ok: false, error: "Unsupported language" }, "Unsupported language"],
    [
      "an error object",
      { ok: false, error: { code: "rate_limited", message: "Wait.", retryAt: 5 } },
      { code: "rate_limited", message: "Wait.", retryAt: 5 },
    ],
    ["an envelope without ok", { value: 1 }, unreadableAnswer],
    ["no envelope at all", undefined, unreadableAnswer],
  ])("rejects with the JSON value itself for %s", async (_case, envelope, rejection) => {
    fakeShell(async () => envelope);
    await expect(invoke("set_language", { language: "xx" })).rejects.toEqual(rejection);
  });

  it("resolves a missing value as null and sends an empty object when no arguments are given", async () => {
    const posted = fakeShell(async () => ({ ok: true }));
    await expect(invoke("quit_app")).resolves.toBeNull();
    expect(posted[0].args).toEqual({});
  });

  it("turns a refusal by the shell into its message text", async () => {
    fakeShell(async () => {
      throw new Error("The command bridge is only open to the panel page.");
    });
    await expect(invoke("quit_app")).rejects.toBe("The command bridge is only open to the panel page.");
  });

  it("rejects at once outside the shell", async () => {
    expect(insideShell()).toBe(false);
    await expect(invoke("quit_app")).rejects.toBe(shellUnavailable);
  });
});

describe("Channel", () => {
  it("is sent as its id inside the arguments", async () => {
    const posted = fakeShell(async () => ({ ok: true, value: null }));
    const channel = new Channel(() => {});
    await invoke("forget_account_token", { providerId: "codex", ready: channel });
    expect(posted[0].args).toEqual({ providerId: "codex", ready: channel.id });
    expect(channel.id).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    channel.close();
  });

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
