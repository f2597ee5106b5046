import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { lookup_timeout } from "../commands/bridge_client";
import { normalize_settings, type Settings } from "../settings/record";
import { FakeShell } from "../test_support/fake_shell";
import { connected_core_providers, core_connections } from "./connections";
import {
  core_cards,
  core_plan,
  core_results,
  core_updated_at,
  history_unreadable,
  quota_interval,
  type CorePlan,
} from "./core_usage";
import type { HistoryReport, Snapshot } from "./readings";
import { RefreshScheduler, type ReadState } from "./refresh_scheduler";

const accepted = { legalVersion: "1.1-providers-7" };
const profile = (key: string, providerId: string, extra: object = {}) => ({
  key,
  providerId,
  label: `${key} label`,
  directory: `/home/me/${key}`,
  ...extra,
});

function settings(stored: object): Settings {
  return normalize_settings({ ...accepted, ...stored });
}

describe("core connections", () => {
  it("lists live providers in their order, then the profiles that are not paused", () => {
    const record = settings({
      liveProviders: ["cursor", "codex", "claude"],
      tokenProviders: ["cursor"],
      profiles: [profile("work", "codex"), profile("old", "claude", { paused: true }), profile("tok", "cursor")],
    });
    expect(core_connections(record)).toEqual([
      { id: "claude", key: "claude", directory: null, tokenMode: false, label: "Default profile" },
      { id: "codex", key: "codex", directory: null, tokenMode: false, label: "Default profile" },
      { id: "cursor", key: "token-cursor", directory: null, tokenMode: true, label: "Account token" },
      { id: "codex", key: "work", directory: "/home/me/work", tokenMode: false, label: "work label" },
    ]);
  });

  it.each([
    ["disabled", { enabled: ["claude", "cursor"] }],
    ["awaiting removal", { pendingCredentialRemovals: ["codex"] }],
    ["with a credential write under way", { pendingCredentialWrites: [{ id: "codex", generation: "0f0e0d0c-0b0a-4908-8706-050403020100" }] }],
  ])("leaves out a provider that is %s", (_what, extra) => {
    const record = settings({ liveProviders: ["codex"], profiles: [profile("work", "codex")], ...extra });
    expect(core_connections(record)).toEqual([]);
  });

  it("gives the default connection no label while its provider has no profile", () => {
    expect(core_connections(settings({ liveProviders: ["codex"] }))).toEqual([
      { id: "codex", key: "codex", directory: null, tokenMode: false },
    ]);
  });

  it("counts as connected: live providers and providers of active profiles, in the user's order", () => {
    const record = settings({
      providerOrder: ["cursor", "codex", "claude"],
      liveProviders: ["claude"],
      tokenProviders: ["cursor"],
      profiles: [profile("a", "codex"), profile("b", "cursor")],
    });
    expect(connected_core_providers(record)).toEqual(["codex", "claude"]);
    expect(connected_core_providers({ ...record, demo: true, enabled: ["claude", "cursor"] })).toEqual(["cursor", "claude"]);
  });
});

describe("core schedule entries", () => {
  const record = settings({
    claudeLive: true,
    liveProviders: ["claude", "codex", "cursor"],
    tokenProviders: ["codex"],
    profiles: [profile("p1", "claude")],
    historyDays: 90,
    refreshMinutes: 1,
  });
  const shape = (plans: CorePlan[]) =>
    plans.map((plan) => [plan.connection.key, plan.quota?.key ?? null, plan.history?.key ?? null]);

  it("gives token connections and Cursor no history entry, and keys entries by connection and folder", () => {
    expect(shape(core_plan(record, true))).toEqual([
      ["claude", '["claude","claude",null]', '["claude","claude",null,90]'],
      ["token-codex", '["codex","token-codex",null]', null],
      ["cursor", '["cursor","cursor",null]', null],
      ["p1", '["claude","p1","/home/me/p1"]', '["claude","p1","/home/me/p1",90]'],
    ]);
  });

  it("reads Claude's recorded history only while live Claude is off", () => {
    for (const off of [{ claudeLive: false }, { legalVersion: "1.1-providers-6" }]) {
      const plans = core_plan({ ...record, ...off }, true);
      expect(plans.filter((plan) => plan.connection.id === "claude").map((plan) => plan.quota)).toEqual([undefined, undefined]);
    }
  });

  it.each([
    ["outside the shell", record, false],
    ["in demo mode", { ...record, demo: true }, true],
    ["without accepted terms", { ...record, legalVersion: "1.0" }, true],
  ])("schedules nothing %s", (_what, stored, in_shell) => {
    expect(core_plan(stored, in_shell)).toEqual([]);
  });

  it("reads at least every 5 minutes apart", () => {
    const codex = core_plan(record, true)[1];
    expect(codex.quota?.interval(undefined)).toBe(5 * 60_000);
    expect(core_plan(record, true)[0].history?.interval(undefined)).toBe(5 * 60_000);
  });

  const claude_value = (used: number) => ({ provider: { metrics: [{ label: "Session", usedPercent: used, resetAt: null }] } as Snapshot });
  it.each([
    ["Session at 74 %", "claude", claude_value(74), 60_000],
    ["Session at 75 %", "claude", claude_value(75), 30_000],
    ["Session at 99.9 %", "claude", claude_value(99.9), 30_000],
    ["Session at 100 %", "claude", claude_value(100), 60_000],
    ["no reading yet", "claude", undefined, 60_000],
    ["a rate limit", "claude", { ...claude_value(80), failure: { code: "rate_limited" as const, message: "Wait." } }, 900_000],
    ["another provider", "codex", claude_value(80), 900_000],
  ])("live Claude interval with %s", (_what, id, value, interval) => {
    expect(quota_interval(id, value, 900_000)).toBe(interval);
  });
});

describe("core reads through the bridge", () => {
  let shell: FakeShell;
  const snapshot = { id: "codex", name: "x", plan: "pro", color: "", initials: "CX", spendToday: null, metrics: [], fetchedAt: 42 };
  afterEach(() => shell.remove());

  it("sends the lookup's arguments and turns the reply into the reading", async () => {
    shell = new FakeShell({ refresh_provider: () => snapshot, read_usage_history: () => ({ days: [], scannedAt: 7 }) });
    const record = settings({ claudeLive: true, liveProviders: ["claude", "codex"], tokenProviders: ["codex"], historyDays: 365 });
    const [claude, codex] = core_plan(record, true);
    await expect(claude.quota?.read(true)).resolves.toEqual({ value: { provider: snapshot }, succeededAt: 42 });
    await expect(codex.quota?.read(false)).resolves.toMatchObject({ succeededAt: 42 });
    await expect(claude.history?.read(false)).resolves.toEqual({ value: { days: [], scannedAt: 7 }, succeededAt: 7 });
    expect(shell.calls.map((call) => call.args)).toEqual([
      { providerId: "claude", configDirectory: null, forceRefresh: true, claudeLive: true },
      { providerId: "codex", configDirectory: null, forceRefresh: false, tokenMode: true },
      { providerId: "claude", configDirectory: null, days: 365 },
    ]);
  });

  it("keeps the last good reading of a failure as cached, with its retry time", async () => {
    const failure = { code: "rate_limited", message: "The provider is limiting requests.", retryAt: 9_000, lastSnapshot: snapshot };
    shell = new FakeShell({
      refresh_provider: () => {
        throw failure;
      },
    });
    const [codex] = core_plan(settings({ liveProviders: ["codex"] }), true);
    await expect(codex.quota?.read(false)).resolves.toEqual({
      value: { failure, provider: { ...snapshot, cached: true } },
      error: failure.message,
      retryAt: 9_000,
      succeededAt: 42,
    });
  });

  it.each([
    ["a sentence", "Sign in to Codex again.", { code: "sign_in_required", message: "Sign in to Codex again." }],
    ["a reply that is no reading", "not a snapshot", { code: "unavailable", message: "Usage limits could not be read." }],
    ["a reply with windows but no plan", { id: "codex", metrics: [] }, { code: "unavailable", message: "Usage limits could not be read." }],
  ])("normalises %s into the failure", async (what, answer: unknown, failure) => {
    shell = new FakeShell({
      refresh_provider: () => {
        if (what === "a sentence") throw answer;
        return answer;
      },
    });
    const [codex] = core_plan(settings({ liveProviders: ["codex"] }), true);
    await expect(codex.quota?.read(false)).resolves.toEqual({ value: { failure }, error: failure.message });
  });

  it("replaces the back end's history failure with the page's own sentence", async () => {
    shell = new FakeShell({
      read_usage_history: () => {
        throw "Session logs are unreadable.";
      },
    });
    const [codex] = core_plan(settings({ liveProviders: ["codex"] }), true);
    await expect(codex.history?.read(false)).resolves.toEqual({ error: history_unreadable });
  });

  it("turns a lookup past its deadline into an unavailable failure", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    shell = new FakeShell({ refresh_provider: () => new Promise(() => {}) });
    const [codex] = core_plan(settings({ liveProviders: ["codex"] }), true);
    const outcome = codex.quota?.read(false);
    await vi.advanceTimersByTimeAsync(75_000);
    await expect(outcome).resolves.toEqual({ value: { failure: { code: "unavailable", message: lookup_timeout } }, error: lookup_timeout });
    vi.useRealTimers();
  });
});

describe("core results", () => {
  const reading: Snapshot = {
    id: "codex",
    name: "Back-end name",
    plan: "pro",
    color: "#000",
    initials: "CX",
    spendToday: 1,
    metrics: [{ label: "Session", usedPercent: 10, resetAt: null }],
    fetchedAt: 500,
  };
  const report = { available: true, scannedAt: 900, days: [] } as unknown as HistoryReport;
  const done = <V>(members: Partial<ReadState<V>>): ReadState<V> => ({ loading: false, attemptedAt: 100, finishedAt: 110, ...members });

  function results(stored: object, quota?: ReadState<unknown>, history?: ReadState<unknown>) {
    const plans = core_plan(settings(stored), true);
    return core_results(plans, {
      quota: () => quota as never,
      history: () => history as never,
    });
  }

  it("shows nothing while nothing was read yet", () => {
    expect(results({ liveProviders: ["codex"] })).toEqual([
      { id: "codex", key: "codex", historyLoading: true, quotaLoading: true, loading: true },
    ]);
  });

  it("makes a live card from the reading with the page's identity", () => {
    const [result] = results(
      { liveProviders: ["codex"], profiles: [profile("w", "codex")] },
      done({ value: { provider: reading }, succeededAt: 500, lastSuccessAt: 500 }),
      done({ value: report }),
    );
    expect(result.provider).toEqual({
      ...reading,
      name: "Codex",
      color: "#85858c",
      history: report,
      historyLoading: false,
      tokenOnly: false,
      connectionKey: "codex",
      accountLabel: "Default profile",
      quotaLoading: false,
      quotaState: "live",
    });
    expect(result).toMatchObject({ label: "Default profile", loading: false, attemptedAt: 100, lastSuccessAt: 500 });
  });

  it("makes a card of the last good reading after a failure, joining both errors", () => {
    const failure = { code: "sign_in_required" as const, message: "Sign in.", retryAt: 7 };
    const [result] = results(
      { liveProviders: ["codex"] },
      done({ value: { failure, provider: { ...reading, cached: true } }, error: "Sign in.", retryAt: 7 }),
      done({ error: history_unreadable }),
    );
    expect(result.provider).toMatchObject({ cached: true, quotaState: "sign_in_required", retryAt: 7, metrics: reading.metrics });
    expect(result.error).toBe("Sign in. Recorded local history could not be read.");
    expect(result.quotaFailure).toEqual(failure);
  });

  it.each([
    ["history alone, without a quota schedule", { liveProviders: ["claude"] }, undefined, { ...report, available: false }, { historyOnly: true }],
    ["a failed quota read with available history", { liveProviders: ["codex"] }, done({ error: "Nope." }), report, { quotaState: "unavailable" }],
    ["a failed quota read with unavailable history", { liveProviders: ["codex"] }, done({ error: "Nope." }), { ...report, available: false }, undefined],
  ])("makes a history card from %s", (_what, stored, quota, history, expected) => {
    const [result] = results(stored, quota, done({ value: history }));
    if (expected === undefined) {
      expect(result.provider).toBeUndefined();
      return;
    }
    expect(result.provider).toMatchObject({ plan: "Local history", initials: "", metrics: [], spendToday: null, ...expected });
    expect(result.provider?.historyOnly === true).toBe("historyOnly" in expected);
  });

  it("marks the card as reading while a quota read runs without an earlier value", () => {
    const [fresh] = results({ liveProviders: ["codex"] }, { loading: true, attemptedAt: 100 }, done({ value: report }));
    expect(fresh.provider).toMatchObject({ quotaLoading: true, quotaState: "live" });
    const [again] = results(
      { liveProviders: ["codex"] },
      { loading: true, attemptedAt: 100, value: { provider: reading } },
      done({ value: report }),
    );
    expect(again.provider?.quotaLoading).toBe(false);
    expect(again.quotaLoading).toBe(true);
  });

  it("orders the cards by the user's provider order, keeping each provider's accounts in schedule order", () => {
    const stored = {
      providerOrder: ["cursor", "codex", "claude"],
      liveProviders: ["codex", "cursor"],
      profiles: [profile("work", "codex")],
    };
    const plans = core_plan(settings(stored), true);
    const cards = core_cards(
      core_results(plans, { quota: () => done({ value: { provider: reading } }), history: () => undefined }),
      settings(stored),
    );
    expect(cards.map((card) => `${card.id}/${card.connectionKey}`)).toEqual(["cursor/cursor", "codex/codex", "codex/work"]);
  });

  it("takes the times from the history entry when there is no quota entry, and the update time from both", () => {
    const [claude] = results({ liveProviders: ["claude"] }, undefined, done({ value: report, attemptedAt: 300 }));
    expect(claude.attemptedAt).toBe(300);
    expect(core_updated_at([claude])).toBe(900);
    expect(core_updated_at([{ ...claude, lastSuccessAt: 5 }, { ...claude, lastSuccessAt: 8 }])).toBe(8);
    expect(core_updated_at([])).toBeNull();
  });
});

describe("core schedule in a scheduler", () => {
  let shell: FakeShell;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => {
    shell.remove();
    vi.useRealTimers();
  });

  it("reads live Claude again after 30 s while its session is at 80 %", async () => {
    const now = () => Date.now();
    shell = new FakeShell({
      refresh_provider: () => ({ id: "claude", plan: "Max", metrics: [{ label: "Session", usedPercent: 80, resetAt: null }], fetchedAt: now() }),
    });
    const plans = core_plan(settings({ claudeLive: true, liveProviders: ["claude"] }), true);
    const scheduler = new RefreshScheduler({});
    scheduler.set_entries(plans.flatMap((plan) => (plan.quota ? [plan.quota] : [])), 300_000);
    scheduler.start();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(shell.names()).toEqual(["refresh_provider"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.names()).toEqual(["refresh_provider", "refresh_provider"]);
    scheduler.stop();
  });
});
