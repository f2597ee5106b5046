import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import type { ClaudeExtraUsage, CodexAccount, HistoryReport, ProviderCard } from "../scheduler/readings";
import { live_card } from "../test_support/cards";
import {
  cached_notice,
  card_name,
  card_plan_text,
  codex_credits_text,
  codex_details,
  core_fold_key,
  extra_usage_rows,
  history_missing_line,
  last_checked,
  local_history_line,
  no_windows_line,
  placeholder_caption,
  reconnect_row,
  shows_extra_usage,
  toggle_texts,
} from "./card_rules";

const en = new Localizer("en", "en-US", false);
const now = Date.UTC(2026, 0, 15, 12, 0, 0);
const minute = 60_000;
const fetched = now - 2 * minute;

const card = (id: ProviderCard["id"], extra: Partial<ProviderCard> = {}) =>
  live_card(id, [{ label: "Session", usedPercent: 10, resetAt: now + 60 * minute }], fetched, extra);

const history = (extra: Partial<HistoryReport> = {}): HistoryReport => ({
  today: "2026-01-15",
  days: [
    {
      date: "2026-01-15",
      inputTokens: 0,
      cachedInputTokens: 0,
      cacheWriteTokens: 0,
      outputTokens: 0,
      totalTokens: 12_300,
      unpricedTokens: 0,
      estimatedCostUsd: 0.1,
      unpricedModels: {},
    },
  ],
  models: [],
  coverageStart: "2026-01-15",
  rateTableDate: "2026-01-01",
  recordCount: 1,
  scannedAt: now,
  periodDays: 1,
  available: true,
  partial: false,
  ...extra,
});

describe("names and plan", () => {
  it.each<[string | undefined, string]>([
    [undefined, "Codex"],
    ["Account token", "Codex · Account access token"],
    ["Default profile", "Codex · Default profile"],
    ["Work", "Codex · Work"],
  ])("account label %s", (label, name) => {
    expect(card_name({ name: "Codex", accountLabel: label }, en)).toBe(name);
  });

  it.each<[ProviderCard["id"], string, string]>([
    ["claude", "Local history", "Local history"],
    ["codex", "prolite", "Pro 5x"],
    ["codex", "unknown", "Subscription"],
    ["codex", "some_new_plan", "some new plan"],
    ["cursor", "Pro", "Pro"],
  ])("%s plan %s reads %s", (id, plan, text) => {
    expect(card_plan_text({ id, plan }, en)).toBe(text);
  });

  it("keys a card's fold by provider and connection", () => {
    expect(core_fold_key({ id: "claude", connectionKey: "work" })).toBe("core:claude:work");
    expect(core_fold_key({ id: "cursor" })).toBe("core:cursor:cursor");
  });

  it.each([
    [true, "Expand Codex · Work overview card", "Show full card"],
    [false, "Collapse Codex · Work overview card", "Keep meters in compact rows"],
  ])("toggle when collapsed is %s", (collapsed, label, title) => {
    expect(toggle_texts("Codex · Work", collapsed, en)).toEqual({ label, title });
  });
});

describe("overview lines of cards without windows", () => {
  it.each<[string, Partial<ProviderCard>, string]>([
    ["history loading", { history: undefined, historyLoading: true }, "Reading recorded Claude Code history…"],
    ["no history", { history: undefined }, "No recorded Claude Code activity found in this local profile yet."],
    ["history not available", { history: history({ available: false }) }, "No recorded Claude Code activity found in this local profile yet."],
    ["today recorded", { history: history() }, "Local history only · 12.3K\u00a0tokens today"],
    ["today before the first record", { history: history({ coverageStart: "2026-01-16" }) }, "Local history only · today not recorded"],
    ["today missing", { history: history({ today: "2026-01-16" }) }, "Local history only · today not recorded"],
  ])("history-only, %s", (_what, extra, text) => {
    expect(local_history_line({ historyLoading: false, ...extra }, en)).toBe(text);
  });

  it.each<[string, Partial<ProviderCard>, string]>([
    ["reading", { quotaLoading: true }, "Reading limits…"],
    ["history available", { history: history() }, "Live allowances unavailable. Open this provider to see recorded device activity."],
    ["nothing", {}, "Live allowances unavailable."],
  ])("live card, %s", (_what, extra, text) => {
    expect(no_windows_line({ quotaLoading: false, ...extra }, en)).toBe(text);
  });
});

describe("cached notice", () => {
  const time = en.time_of_day(fetched, "24");
  it.each<[string, Partial<ProviderCard>, string]>([
    ["rate limited without retry time", { quotaState: "rate_limited" }, `Usage checks are rate limited. Cached quotas from ${time}. Retrying automatically.`],
    ["rate limited with a retry ahead", { quotaState: "rate_limited", retryAt: now + 61 * minute }, `Usage checks are rate limited. Cached quotas from ${time}. Retrying automatically in 1h\u00a01m.`],
    ["rate limited, retry passed", { quotaState: "rate_limited", retryAt: now - minute }, `Usage checks are rate limited. Cached quotas from ${time}. Retrying automatically.`],
    ["unavailable", { quotaState: "unavailable" }, `Cached quotas from ${time}. Refresh unavailable.`],
  ])("%s", (_what, extra, text) => {
    expect(cached_notice(card("codex", { cached: true, ...extra }), { timeFormat: "24" }, now, en)).toBe(text);
  });
});

describe("reconnect row of a detail card without windows", () => {
  type Case = [string, Partial<ProviderCard>, { running?: boolean; busy?: boolean; error?: string }, string, string, boolean];
  it.each<Case>([
    ["paused", { quotaState: "rate_limited", retryAt: now + 5 * minute }, { error: "Too many requests" }, "Usage paused. Retrying in 5m.", "waiting", true],
    ["rate limited, retry passed", { quotaState: "rate_limited", retryAt: now - 1 }, {}, "Usage requests are rate limited.", "retry", false],
    ["rate limited while busy", { quotaState: "rate_limited" }, { busy: true }, "Usage requests are rate limited.", "retry", true],
    ["reading", { quotaState: "unavailable" }, { running: true, busy: true }, "Reading limits…", "none", true],
    ["no error text", { quotaState: "sign_in_required" }, {}, "Renew your Codex sign-in to see limits.", "connect", false],
    ["sign-in error", { quotaState: "sign_in_required" }, { error: "Sign in to Codex again" }, "Renew your Codex sign-in to see limits.", "connect", false],
    ["CLI error", { quotaState: "unavailable" }, { error: "The official Codex CLI was not found" }, "Renew your Codex sign-in to see limits.", "connect", false],
    ["API key error", { quotaState: "unavailable" }, { error: "api key rejected" }, "Renew your Codex sign-in to see limits.", "connect", false],
    ["took too long", { quotaState: "unavailable" }, { error: "The usage lookup took too long. Try refreshing again." }, "The usage lookup took too long. Try refreshing again.", "retry", false],
    ["other error, busy", { quotaState: "unavailable" }, { error: "Socket closed", busy: true }, "Live limits unavailable. Try refreshing.", "retry", true],
  ])("%s", (_what, extra, state, text, button, disabled) => {
    const row = reconnect_row(card("codex", { metrics: [], ...extra }), { running: false, busy: false, ...state }, now, en);
    expect(row).toEqual({ text, button, disabled });
  });

  it.each<[string, ProviderCard["quotaState"], boolean, { state: string; reset?: string }]>([
    ["rate limited", "rate_limited", false, { state: "Rate limited", reset: "Reset unavailable" }],
    ["reading", "unavailable", true, { state: "Reading…" }],
    ["unavailable", "unavailable", false, { state: "Unavailable", reset: "Reset unavailable" }],
  ])("placeholder caption, %s", (_what, quotaState, running, caption) => {
    expect(placeholder_caption({ quotaState }, running, en)).toEqual(caption);
  });

  it.each<[boolean, string | undefined, string]>([
    [true, undefined, "Reading recorded local usage…"],
    [false, "Usage limits could not be read. Recorded local history could not be read.", "Recorded local history could not be read. Try refreshing."],
    [false, undefined, "No recorded activity found in this local profile."],
  ])("history line, loading %s, error %s", (loading, error, text) => {
    expect(history_missing_line(loading, error, en)).toBe(text);
  });
});

describe("Claude blocks", () => {
  const extra: ClaudeExtraUsage = { spent: 12.5, monthlyLimit: 50, currency: "USD", decimalPlaces: 2 };

  it.each<[string, Partial<ProviderCard>, boolean, number, boolean]>([
    ["fresh", {}, false, now, true],
    ["at 300,000 ms", {}, false, fetched + 300_000, true],
    ["at 300,001 ms", {}, false, fetched + 300_001, false],
    ["fetched in the future", {}, false, fetched - 1, false],
    ["cached", { cached: true }, false, now, false],
    ["history-only", { historyOnly: true }, false, now, false],
    ["demo", {}, true, now, false],
    ["no block", { claudeExtraUsage: undefined }, false, now, false],
  ])("extra usage shown, %s", (_what, overrides, demo, at, shown) => {
    expect(shows_extra_usage(card("claude", { claudeExtraUsage: extra, ...overrides }), demo, at)).toBe(shown);
  });

  it.each<[string, ClaudeExtraUsage, { spent: string; monthlyLimit: string; noteEnd: string }]>([
    ["two places", extra, { spent: "$12.50", monthlyLimit: "$50.00", noteEnd: "token-value Costs." }],
    ["no places, no limit", { ...extra, decimalPlaces: 0, monthlyLimit: null }, { spent: "$13", monthlyLimit: "Not reported", noteEnd: "token-value Costs." }],
    ["euros, four places", { ...extra, currency: "EUR", decimalPlaces: 4 }, { spent: "€12.5000", monthlyLimit: "€50.0000", noteEnd: "token-value Costs." }],
    ["no spend", { ...extra, spent: null }, { spent: "Unavailable", monthlyLimit: "$50.00", noteEnd: "no amount has been inferred." }],
    ["lower-case currency", { ...extra, currency: "usd" }, { spent: "Unavailable", monthlyLimit: "Unavailable", noteEnd: "token-value Costs." }],
    ["seven places", { ...extra, decimalPlaces: 7 }, { spent: "Unavailable", monthlyLimit: "Unavailable", noteEnd: "token-value Costs." }],
    ["fractional places", { ...extra, decimalPlaces: 1.5 }, { spent: "Unavailable", monthlyLimit: "Unavailable", noteEnd: "token-value Costs." }],
    ["negative spend", { ...extra, spent: -1 }, { spent: "Unavailable", monthlyLimit: "$50.00", noteEnd: "token-value Costs." }],
  ])("extra usage amounts, %s", (_what, block, expected) => {
    const rows = extra_usage_rows(block, en);
    expect({ spent: rows.spent, monthlyLimit: rows.monthlyLimit }).toEqual({ spent: expected.spent, monthlyLimit: expected.monthlyLimit });
    expect(rows.note.endsWith(expected.noteEnd)).toBe(true);
  });

  it.each<[string, Partial<ProviderCard>, number, boolean, boolean]>([
    ["live Claude", {}, 1, false, true],
    ["cached", { cached: true }, 1, false, false],
    ["no windows", {}, 0, false, false],
    ["demo", {}, 1, true, false],
    ["other provider", { id: "codex" }, 1, false, false],
  ])("last-checked caption, %s", (_what, extra, windows, demo, shown) => {
    const caption = last_checked(card("claude", extra), windows, { demo, timeFormat: "24" }, en);
    expect(caption !== undefined).toBe(shown);
    if (caption) expect(caption.text).toBe(`Last checked ${en.time_of_day(fetched, "24")}`);
  });
});

describe("Codex subscription details", () => {
  it.each<[string, CodexAccount | undefined, string]>([
    ["unlimited", { credits: { unlimited: true, hasCredits: true, balance: 5 } }, "Unlimited"],
    ["a balance", { credits: { unlimited: false, hasCredits: true, balance: 1234.567 } }, "1,234.57\u00a0credits"],
    ["one credit", { credits: { unlimited: null, hasCredits: true, balance: 1 } }, "1\u00a0credit"],
    ["no credits", { credits: { unlimited: null, hasCredits: false, balance: null } }, "No credits available"],
    ["credits, balance unknown", { credits: { unlimited: null, hasCredits: true, balance: null } }, "Available · balance unknown"],
    ["negative balance", { credits: { unlimited: null, hasCredits: null, balance: -3 } }, "Unavailable"],
    ["nothing", undefined, "Unavailable"],
  ])("credits, %s", (_what, account, text) => {
    expect(codex_credits_text(account, en)).toBe(text);
  });

  it("shows the rows openly when some account value is known", () => {
    const details = codex_details(
      card("codex", { plan: "plus", codexAccount: { includedUsageAllowed: true, availableResets: 2 } }),
      { timeFormat: "24" },
      en,
    );
    expect(details.compact).toBe(false);
    expect(details.summary).toBe("Subscription details");
    expect(details.label).toBe("Codex subscription details");
    expect(details.rows.map((row) => row.text)).toEqual(["Available", "2\u00a0available", "Unavailable"]);
    expect(details.inner.map((row) => [row.title, row.text])).toEqual([
      ["Plan", "Plus"],
      ["Connection", "Local Codex sign-in"],
      ["Updated", en.date_time(fetched, "24")],
    ]);
  });

  it("folds everything away when no account value is known", () => {
    const details = codex_details(
      card("codex", { plan: "Local history", cached: true, tokenOnly: true, codexAccount: { availableResets: 1.5 } }),
      { timeFormat: "24" },
      en,
    );
    expect(details.compact).toBe(false);
    const none = codex_details(card("codex", { cached: true, tokenOnly: true, plan: "Local history" }), { timeFormat: "24" }, en);
    expect(none.compact).toBe(true);
    expect(none.summary).toBe("Cached subscription details · unavailable");
    expect(none.label).toBe("Cached Codex subscription details");
    expect(none.rows.map((row) => row.text)).toEqual(["Unavailable", "Unavailable", "Unavailable"]);
    expect(none.inner.map((row) => row.text).slice(0, 2)).toEqual(["Unavailable", "Account token"]);
    expect(none.inner[2].title).toBe("Cached at");
  });
});
