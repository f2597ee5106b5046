import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../test_support/fake_shell";
import {
  call_command,
  call_with_deadline,
  clear_lookup_log,
  inside_shell,
  lookup_deadline_ms,
  lookup_log,
  lookup_timeout,
  normalize_provider_error,
} from "./bridge_client";

let shell: FakeShell | undefined;

afterEach(() => {
  shell?.remove();
  shell = undefined;
  clear_lookup_log();
  vi.useRealTimers();
});

describe("call_command", () => {
  it("passes the call through unchanged and knows whether the shell is there", async () => {
    expect(inside_shell()).toBe(false);
    shell = new FakeShell({ discover_local_providers: (args) => args.providerIds });
    expect(inside_shell()).toBe(true);
    await expect(call_command("discover_local_providers", { providerIds: ["codex"] })).resolves.toEqual(["codex"]);
    await expect(call_command("quit_app")).rejects.toBe("`quit_app` is not available in this build.");
    expect(shell.calls).toEqual([
      { cmd: "discover_local_providers", args: { providerIds: ["codex"] } },
      { cmd: "quit_app", args: {} },
    ]);
    expect(lookup_log()).toEqual([]);
  });
});

describe("call_with_deadline", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
    vi.setSystemTime(1_000_000);
  });

  it.each([
    ["refresh_provider", 75_000],
    ["refresh_additional_provider", 120_000],
    ["read_usage_history", 90_000],
  ] as const)("gives %s %i ms", (name, deadline) => {
    expect(lookup_deadline_ms(name)).toBe(deadline);
  });

  it("rejects with the timeout text at the deadline, logs it and drops the late answer", async () => {
    let answer: (value: unknown) => void = () => {};
    shell = new FakeShell({ refresh_provider: () => new Promise((resolve) => (answer = resolve)) });
    const result = call_with_deadline("refresh_provider", { providerId: "codex" }).catch((error: unknown) => ({ rejected: error }));
    await vi.advanceTimersByTimeAsync(74_999);
    expect(lookup_log()).toEqual([{ command: "refresh_provider", provider: "codex", startedAt: 1_000_000, durationMs: null, outcome: "pending" }]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toEqual({ rejected: lookup_timeout });
    expect(lookup_log()[0]).toMatchObject({ outcome: "timeout", durationMs: 75_000 });
    await vi.advanceTimersByTimeAsync(5_000);
    answer({ id: "codex", metrics: [] });
    await vi.runAllTimersAsync();
    expect(lookup_log()[0]).toMatchObject({ outcome: "timeout", durationMs: 75_000 });
  });

  it("resolves with the answer, clears its timer and logs the outcome", async () => {
    shell = new FakeShell({ refresh_additional_provider: () => ({ id: "zai" }) });
    await expect(call_with_deadline("refresh_additional_provider", { providerId: "zai" })).resolves.toEqual({ id: "zai" });
    expect(vi.getTimerCount()).toBe(0);
    expect(lookup_log()).toEqual([{ command: "refresh_additional_provider", provider: "zai", startedAt: 1_000_000, durationMs: 0, outcome: "success" }]);
  });

  it.each([
    ["a rate-limit error object", { code: "rate_limited", message: "Wait." }, "rate_limited"],
    ["a sign-in error object", { code: "sign_in_required", message: "Sign in." }, "sign_in_required"],
    ["an error object of another code", { code: "boom", message: "No." }, "unavailable"],
    ["a rate-limit sentence", "The provider is limiting requests.", "unavailable"],
  ])("passes %s on unchanged and logs its outcome", async (_what, rejection, outcome) => {
    shell = new FakeShell({
      read_usage_history: () => {
        throw rejection;
      },
    });
    await expect(call_with_deadline("read_usage_history", { providerId: "nobody" })).rejects.toEqual(rejection);
    expect(lookup_log()[0]).toMatchObject({ provider: "unknown", outcome });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps the 20 most recent calls and hands out copies", async () => {
    shell = new FakeShell({ refresh_provider: (args) => args.providerId });
    for (let i = 0; i < 21; i += 1) {
      vi.setSystemTime(2_000_000 + i);
      await call_with_deadline("refresh_provider", { providerId: i === 0 ? "claude" : "cursor" });
    }
    const log = lookup_log();
    expect(log).toHaveLength(20);
    expect(log[0].startedAt).toBe(2_000_001);
    expect(log.every((entry) => entry.provider === "cursor")).toBe(true);
    log[0].outcome = "timeout";
    expect(lookup_log()[0].outcome).toBe("success");
  });
});

describe("normalize_provider_error", () => {
  const snapshot = { id: "codex", metrics: [] };
  it.each([
    ["an error object keeps its code", { code: "rate_limited", message: "Wait.", retryAt: 5 }, { code: "rate_limited", message: "Wait.", retryAt: 5 }],
    [
      "an error object keeps a last snapshot with metrics",
      { code: "sign_in_required", message: "Sign in.", lastSnapshot: snapshot },
      { code: "sign_in_required", message: "Sign in.", lastSnapshot: snapshot },
    ],
    ["an unknown code becomes unavailable", { code: "teapot", message: "Short and stout." }, { code: "unavailable", message: "Short and stout." }],
    [
      "a retry time that is not finite and a snapshot without a metrics list are dropped",
      { code: "rate_limited", message: "Wait.", retryAt: "soon", lastSnapshot: { metrics: {} } },
      { code: "rate_limited", message: "Wait." },
    ],
    ["infinity is not a retry time", { code: "rate_limited", message: "Wait.", retryAt: Infinity }, { code: "rate_limited", message: "Wait." }],
    [
      "a limiting sentence",
      "The provider is limiting requests. Wait for the retry time.",
      { code: "rate_limited", message: "The provider is limiting requests. Wait for the retry time." },
    ],
    ["rate limit with any one character", "RATE-LIMIT reached", { code: "rate_limited", message: "RATE-LIMIT reached" }],
    [
      "a changed sign-in",
      "Your Codex sign-in changed. Refresh again to read the current account.",
      { code: "sign_in_required", message: "Your Codex sign-in changed. Refresh again to read the current account." },
    ],
    ["a subscription sentence", "No active Subscription.", { code: "sign_in_required", message: "No active Subscription." }],
    ["an API key sentence", "The api_key was refused.", { code: "sign_in_required", message: "The api_key was refused." }],
    ["the timeout text", lookup_timeout, { code: "unavailable", message: lookup_timeout }],
    ["a number", 42, { code: "unavailable", message: "Usage limits could not be read." }],
    ["an object without a text message", { code: "rate_limited", message: 5 }, { code: "unavailable", message: "Usage limits could not be read." }],
    ["nothing", undefined, { code: "unavailable", message: "Usage limits could not be read." }],
  ])("%s", (_what, rejection, expected) => {
    expect(normalize_provider_error(rejection)).toEqual(expected);
  });
});
