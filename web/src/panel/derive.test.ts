import { describe, expect, it } from "vitest";
import { Localizer, type Pack } from "../i18n/localizer";
import type { AdditionalResult } from "../scheduler/additional_usage";
import type { CoreConnectionResult } from "../scheduler/core_usage";
import type { AdditionalSnapshot, Metric, ProviderCard } from "../scheduler/readings";
import { normalize_settings, type Settings } from "../settings/record";
import { live_card } from "../test_support/cards";
import {
  core_plan_chip,
  derive_connections,
  fallback_view,
  max_timer_ms,
  next_change_at,
  next_update_minutes,
  status_lines,
  status_text,
  timer_delay,
  toggle_fold_list,
  view_title,
  type StatusInputs,
} from "./derive";

const en = new Localizer("en", "en-US", false);
const bundled_packs = import.meta.glob<{ default: Pack }>("../i18n/packs/*.ts", { eager: true });
const now = 5_000_000_000;
const minute = 60_000;
const hour = 60 * minute;
const accepted = "1.1-providers-7";

const settings = (value: Record<string, unknown> = {}): Settings => normalize_settings({ legalVersion: accepted, ...value });
const metric = (label: string, resetAt: number | null, usedPercent = 40): Metric => ({ label, usedPercent, resetAt });
const card = (id: ProviderCard["id"], extra: Partial<ProviderCard> = {}, fetched = now - minute) =>
  live_card(id, [metric("Session", now + hour)], fetched, extra);
const time = (at: number) => en.time_of_day(at, "auto");

function result(id: CoreConnectionResult["id"], extra: Partial<CoreConnectionResult> = {}): CoreConnectionResult {
  return { id, key: id, historyLoading: false, quotaLoading: false, loading: false, ...extra };
}

function snapshot(id: string, extra: Partial<AdditionalSnapshot> = {}): AdditionalSnapshot {
  return { id, name: id, plan: null, metrics: [], amounts: [], fetchedAt: now - minute, cached: false, notice: null, ...extra };
}

describe("rail entries and the fallbacks to the overview", () => {
  it("lists connected core providers in the user's order and only ready, switched-on additional connections", () => {
    const record = settings({
      providerOrder: ["cursor", "claude", "codex"],
      liveProviders: ["codex"],
      profiles: [
        { key: "p1", providerId: "claude", label: "Work", directory: "/home/u/.claude-work", paused: false },
        { key: "p2", providerId: "cursor", label: "Old", directory: "/home/u/.cursor-old", paused: true },
      ],
      additionalConnections: [
        { id: "openrouter", label: "Mine", consentVersion: 1, enabled: true },
        { id: "deepseek", label: "Off", consentVersion: 1, enabled: false },
      ],
    });
    const derived = derive_connections(record, [], [], now, "en-US");
    expect(derived.connected_core).toEqual(["claude", "codex"]);
    expect(derived.shown_additional.map((connection) => connection.id)).toEqual(["openrouter"]);
    expect(derived.anything_connected).toBe(true);
    expect(derive_connections(settings(), [], [], now, "en-US").anything_connected).toBe(false);
  });

  it("keeps a token provider's profiles off the rail", () => {
    const record = settings({
      tokenProviders: ["codex"],
      profiles: [{ key: "p1", providerId: "codex", label: "Work", directory: "/x", paused: false }],
    });
    expect(derive_connections(record, [], [], now, "en-US").connected_core).toEqual([]);
  });

  const connected = { connected_core: ["codex" as const], shown_additional: [{ id: "openrouter", label: "x", consentVersion: 1 as const, enabled: true }], anything_connected: true };
  const nothing = { connected_core: [], shown_additional: [], anything_connected: false };
  it.each([
    ["codex", connected, "codex"],
    ["claude", connected, "overview"],
    ["additional:openrouter", connected, "additional:openrouter"],
    ["additional:deepseek", connected, "overview"],
    ["costs", connected, "costs"],
    ["costs", nothing, "overview"],
    ["connections", nothing, "connections"],
    ["settings", nothing, "settings"],
    ["help", nothing, "help"],
  ] as const)("view %s with %o draws %s", (view, state, expected) => {
    expect(fallback_view(view, state)).toBe(expected);
  });
});

describe("card folds", () => {
  it("removes a present key, appends a missing one, and keeps the last 80", () => {
    expect(toggle_fold_list(["a", "b", "c"], "b")).toEqual(["a", "c"]);
    expect(toggle_fold_list(["a"], "b")).toEqual(["a", "b"]);
    const full = Array.from({ length: 80 }, (_, index) => `k${index}`);
    const next = toggle_fold_list(full, "new");
    expect(next).toHaveLength(80);
    expect(next[0]).toBe("k1");
    expect(next[79]).toBe("new");
  });
});

describe("the status text", () => {
  const base: StatusInputs = {
    demo: false,
    view: "overview",
    core_updated_at: null,
    additional_results: [],
    anything_connected: false,
    loading: false,
    now,
    time_format: "auto",
  };
  const history = { today: "2026-01-01", days: [], models: [], coverageStart: null, rateTableDate: "", recordCount: 0, scannedAt: now - 2 * hour, periodDays: 30, available: true, partial: false };
  const extra: AdditionalResult = { id: "openrouter", label: "x", loading: false, lastSuccessAt: now - 3 * hour };

  it.each<[string, Partial<StatusInputs>, string]>([
    ["demo mode first", { demo: true, account: card("codex", { historyOnly: true }) }, "Sample data only"],
    ["a history-only account with its scan", { view: "claude", account: card("claude", { historyOnly: true, history }) }, `Scanned ${time(now - 2 * hour)}`],
    ["a history-only account without history", { view: "claude", account: card("claude", { historyOnly: true }) }, "Recorded local history"],
    [
      "a live detail account's last success",
      { view: "codex", account: card("codex"), account_result: result("codex", { lastSuccessAt: now - hour }) },
      `Fetched ${time(now - hour)}`,
    ],
    [
      "a cached detail account",
      { view: "codex", account: card("codex", { cached: true }), account_result: result("codex", { lastSuccessAt: now - hour }) },
      `Cached from ${time(now - hour)}`,
    ],
    [
      "a cached additional snapshot",
      { view: "additional:openrouter", additional_result: { ...extra, snapshot: snapshot("openrouter", { cached: true }) } },
      `Cached from ${time(now - 3 * hour)}`,
    ],
    [
      "elsewhere the latest success of both schedulers",
      { core_updated_at: now - 4 * hour, additional_results: [extra], anything_connected: true },
      `Updated ${time(now - 3 * hour)}`,
    ],
    ["a rate-limited account", { view: "codex", account: card("codex", { quotaState: "rate_limited" }) }, "Usage rate limited"],
    ["an account with history", { view: "codex", account: card("codex", { history, quotaState: "unavailable" }) }, `Scanned ${time(now - 2 * hour)}`],
    ["reading while anything loads", { anything_connected: true, loading: true }, "Reading usage…"],
    ["connected but nothing read", { anything_connected: true }, "Usage unavailable"],
    ["nothing connected", {}, "Connect to refresh"],
  ])("%s", (_, inputs, expected) => {
    expect(status_text({ ...base, ...inputs }, en)).toBe(expected);
  });

  it.each([
    [59, "Usage rate limited. Usage retry in 59m"],
    [60, "Usage rate limited. Usage retry in 1h\u00a00m"],
    [0.2, "Usage rate limited. Usage retry in 1m"],
  ])("a retry %d minutes ahead reads %s", (minutes, expected) => {
    const account = card("codex", { retryAt: now + minutes * minute, quotaState: "unavailable" });
    expect(status_text({ ...base, view: "codex", account }, en)).toBe(expected);
  });

  it("adds the retry to an earlier step and ignores a retry time that has passed", () => {
    const account = card("codex", { retryAt: now + 90 * minute });
    const shown = status_text({ ...base, view: "codex", account, account_result: result("codex", { lastSuccessAt: now - hour }) }, en);
    expect(shown).toBe(`Fetched ${time(now - hour)}. Usage retry in 1h\u00a030m`);
    const passed = card("codex", { retryAt: now - minute, quotaState: "unavailable" });
    expect(status_text({ ...base, view: "codex", account: passed, anything_connected: true }, en)).toBe("Usage unavailable");
  });

  it("takes an additional result's retry time in its detail view", () => {
    const additional_result: AdditionalResult = { id: "openrouter", label: "x", loading: false, retryAt: now + 5 * minute };
    expect(status_text({ ...base, view: "additional:openrouter", additional_result }, en)).toBe("Usage rate limited. Usage retry in 5m");
  });
});

describe("the next change on screen", () => {
  const record = settings({ refreshMinutes: 5 });
  const fresh_limit = 10 * minute;

  it.each<[string, ProviderCard[], AdditionalResult[], number | undefined]>([
    ["a window's reset when it comes first", [live_card("codex", [metric("Session", now + 2 * minute)], now - minute)], [], now + 2 * minute],
    ["a live reading going stale", [live_card("codex", [metric("Session", now + 2 * hour)], now - minute)], [], now - minute + fresh_limit + 1],
    [
      "a cached reading's window without a reset",
      [live_card("codex", [metric("Session", null)], now - minute, { cached: true })],
      [],
      now - minute + 300_001,
    ],
    [
      "a cached reading a day after its fetch",
      [live_card("codex", [metric("Weekly", now + 48 * hour)], now - 23 * hour, { cached: true })],
      [],
      now - 23 * hour + 86_400_001,
    ],
    [
      "a Claude reading with extra usage",
      [live_card("claude", [metric("Session", now + 2 * hour)], now - minute, { claudeExtraUsage: { spent: 1, monthlyLimit: 10, currency: "USD", decimalPlaces: 2 } })],
      [],
      now - minute + 300_001,
    ],
    [
      "a cached additional snapshot's expiry",
      [],
      [{ id: "openrouter", label: "x", loading: false, snapshot: snapshot("openrouter", { cached: true, fetchedAt: now - minute }) }],
      now - minute + 300_001,
    ],
    ["a history-only card has no fetch time", [card("claude", { historyOnly: true, fetchedAt: undefined })], [], undefined],
  ])("%s", (_, cards, additional, expected) => {
    expect(next_change_at(record, cards, additional, now)).toBe(expected);
  });

  it("counts only later moments, none in demo mode, and caps the timer", () => {
    const old = live_card("codex", [metric("Session", now - hour)], now - 3 * hour);
    expect(next_change_at(record, [old], [], now)).toBeUndefined();
    expect(next_change_at({ ...record, demo: true }, [card("codex")], [], now)).toBeUndefined();
    expect(timer_delay(now + 40 * 24 * hour, now)).toBe(max_timer_ms);
    expect(timer_delay(now - 1, now)).toBe(0);
  });

  it("uses twice the interval and the longer freshness limit of a long interval", () => {
    const slow = settings({ refreshMinutes: 30 });
    const fetched = now - minute;
    const reading = live_card("codex", [metric("Weekly", now + 24 * hour)], fetched);
    // Freshness: 32 minutes; twice the interval: 60 minutes.
    expect(next_change_at(slow, [reading], [], now)).toBe(fetched + 32 * minute + 1);
    expect(next_change_at(slow, [reading], [], fetched + 32 * minute + 1)).toBe(fetched + 60 * minute + 1);
  });
});

describe("the footer's minutes", () => {
  it.each<[string, Partial<Settings>, number | null, number, number]>([
    ["the next scheduled refresh, rounded up", {}, now + 61_000, now, 2],
    ["at least one minute", {}, now - minute, now, 1],
    ["the interval setting without a schedule", { refreshMinutes: 15 }, null, now, 15],
    ["never less than five", { refreshMinutes: 1 }, null, now, 5],
    ["demo: until the next multiple of the interval since the manual refresh", { demo: true }, null, now + 7 * minute + 1, 3],
    ["demo: the whole interval right after it", { demo: true, refreshMinutes: 15 }, null, now, 15],
  ])("%s", (_, change, next, at, expected) => {
    expect(next_update_minutes({ ...settings(), ...change }, next, now, at)).toBe(expected);
  });
});

describe("the header and the status lines", () => {
  it.each<[string, Partial<ProviderCard>, string]>([
    ["history only", { historyOnly: true, metrics: [] }, "Local history"],
    ["windows shown", {}, "Pro"],
    ["cached windows", { cached: true }, "Cached quotas"],
    ["reading", { metrics: [], quotaLoading: true }, "Reading…"],
    ["rate limited", { metrics: [], quotaState: "rate_limited" }, "Rate limited"],
    ["sign in", { metrics: [], quotaState: "sign_in_required" }, "Sign in"],
    ["unavailable", { metrics: [], quotaState: "unavailable" }, "Unavailable"],
  ])("plan chip: %s", (_, extra, expected) => {
    expect(core_plan_chip(card("codex", { plan: "pro", ...extra }), now, en)).toBe(expected);
  });

  it.each([
    ["overview", "Overview"],
    ["costs", "Cost"],
    ["help", "About Tallyvane"],
    ["cursor", "Cursor"],
    ["additional:openrouter", "OpenRouter"],
  ] as const)("title of %s", (view, expected) => {
    expect(view_title(view, en)).toBe(expected);
  });

  const results = [
    result("codex", { loading: true, quotaLoading: true }),
    result("claude", { key: "p1", label: "Work", error: "Recorded local history could not be read." }),
    result("claude", { key: "claude", label: "Default profile", provider: card("claude"), error: "Usage limits could not be read." }),
  ];

  it("lists what loads without a card and what failed, for the view's results", () => {
    expect(status_lines("overview", results, undefined, false, en)).toEqual([
      "Reading Codex…",
      "Claude · Work: Recorded local history could not be read.",
      "Claude · Default profile: Usage limits could not be read.",
    ]);
    expect(status_lines("claude", results, card("claude", { connectionKey: "claude" }), false, en)).toEqual([
      "Claude · Work: Recorded local history could not be read.",
    ]);
    expect(status_lines("costs", results, undefined, false, en)).toEqual([]);
    expect(status_lines("overview", results, undefined, true, en)).toEqual([]);
  });

  // A failed connection's line puts the name before its sentence the way the language does.
  it.each([
    ["fr", "fr-FR", "Cursor\u00a0: Connectez-vous à Cursor sur cet appareil, puis réessayez."],
    ["ja", "ja-JP", "Cursor：このデバイスで Cursor にサインインしてから、もう一度お試しください。"],
    ["de", "de-DE", "Cursor: Melden Sie sich auf diesem Gerät bei Cursor an und versuchen Sie es dann erneut."],
  ])("names a failed connection in %s", (id, locale, expected) => {
    const loc = new Localizer(id, locale, false, bundled_packs[`../i18n/packs/${id}.ts`].default);
    const failed = [result("cursor", { error: "Sign in to Cursor on this device, then try again." })];
    expect(status_lines("overview", failed, undefined, false, loc)).toEqual([expected]);
  });
});
