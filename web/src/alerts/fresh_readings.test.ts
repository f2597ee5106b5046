import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import { normalize_settings } from "../settings/record";
import type { AdditionalResult } from "../scheduler/additional_usage";
import type { Metric, ProviderCard } from "../scheduler/readings";
import { live_card } from "../test_support/cards";
import { freshness_window_ms, fresh_readings, low_allowances, type FreshReading } from "./fresh_readings";
import { usage_alerts, type AlertInputs } from "./usage_alerts";

const en = new Localizer("en", "en-US", false);
const now = 8_000_000_000;
const minute = 60_000;
const reset = now + 90 * minute;

const metric = (label: string, usedPercent: number | null, resetAt: number | null = reset): Metric => ({ label, usedPercent, resetAt });

function card(id: ProviderCard["id"], metrics: Metric[], extra: Partial<ProviderCard> = {}): ProviderCard {
  return live_card(id, metrics, now - minute, extra);
}

function additional(id: string, metrics: Metric[], extra: Partial<AdditionalResult> = {}, snapshot: object = {}): AdditionalResult {
  return {
    id,
    label: `${id} label`,
    loading: false,
    snapshot: { id, name: `${id} name`, plan: null, metrics, amounts: [], fetchedAt: now - minute, cached: false, notice: null, ...snapshot },
    ...extra,
  };
}

const settings = normalize_settings({
  legalVersion: "1.1-providers-7",
  claudeLive: true,
  liveProviders: ["claude", "codex", "cursor"],
  additionalConnections: [
    { id: "zai", label: "Z.ai", consentVersion: 1 },
    { id: "kiro", label: "Kiro", consentVersion: 1 },
    { id: "kimi", label: "Kimi", consentVersion: 1, enabled: false },
  ],
});

const labels = (readings: FreshReading[]) => readings.map((reading) => `${reading.connection}/${reading.label}`);

describe("freshness", () => {
  it.each([
    [1, 10],
    [5, 10],
    [15, 17],
    [30, 32],
    [60, 62],
  ])("a reading with a refresh every %i minutes is fresh for %i minutes", (refresh, fresh) => {
    expect(freshness_window_ms(refresh)).toBe(fresh * minute);
  });
});

describe("fresh readings", () => {
  it("takes the live windows of current connections", () => {
    const readings = fresh_readings(
      settings,
      [card("codex", [metric("Session", 40, null), { ...metric("Weekly", 10), periodMinutes: 10_080 }])],
      [additional("zai", [metric("Weekly", 30)])],
      now,
    );
    expect(readings).toEqual([
      { label: "Session", usedPercent: 40, resetAt: null, providerId: "codex", connection: "codex", fetchedAt: now - minute },
      { label: "Weekly", usedPercent: 10, resetAt: reset, periodMinutes: 10_080, providerId: "codex", connection: "codex", fetchedAt: now - minute },
      { label: "Weekly", usedPercent: 30, resetAt: reset, providerId: "zai", connection: "additional:zai", fetchedAt: now - minute },
    ]);
  });

  it.each([
    ["a cached card", card("codex", [metric("S", 1)], { cached: true })],
    ["a history-only card", card("codex", [metric("S", 1)], { historyOnly: true })],
    ["a rate-limited card", card("codex", [metric("S", 1)], { quotaState: "rate_limited" })],
    ["a card of another connection", card("codex", [metric("S", 1)], { connectionKey: "gone" })],
    ["a reading 11 minutes old", card("codex", [metric("S", 1)], { fetchedAt: now - 11 * minute })],
    ["a reading from the future", card("codex", [metric("S", 1)], { fetchedAt: now + 1 })],
  ])("leaves out %s", (_what, entry) => {
    expect(fresh_readings(settings, [entry], [], now)).toEqual([]);
  });

  it("leaves out Claude while live Claude is off", () => {
    const claude = card("claude", [metric("Session", 1)]);
    expect(fresh_readings(settings, [claude], [], now)).toHaveLength(1);
    expect(fresh_readings({ ...settings, claudeLive: false }, [claude], [], now)).toEqual([]);
  });

  it.each([
    ["a local provider", additional("kiro", [metric("W", 1)])],
    ["a switched-off connection", additional("kimi", [metric("W", 1)])],
    ["a reading with an error", additional("zai", [metric("W", 1)], { error: "Offline." })],
    ["a cached reading", additional("zai", [metric("W", 1)], {}, { cached: true })],
    ["a reading with a warning", additional("zai", [metric("W", 1)], {}, { warning: true })],
  ])("leaves out the additional reading of %s", (_what, result) => {
    expect(fresh_readings(settings, [], [result], now)).toEqual([]);
  });

  it("keeps only windows with a share, a usable label and no past reset, at most 512", () => {
    const windows = [
      metric("ok", 0),
      metric("no share", null),
      metric("negative", -1),
      metric("  ", 5),
      metric("x".repeat(65), 5),
      metric("x".repeat(64), 5),
      metric("tab\there", 5),
      metric("reset", 5, now),
    ];
    expect(labels(fresh_readings(settings, [card("codex", windows)], [], now))).toEqual(["codex/ok", `codex/${"x".repeat(64)}`]);
    const many = Array.from({ length: 600 }, (_, index) => metric(`W${index}`, 1));
    expect(fresh_readings(settings, [card("codex", many)], [], now)).toHaveLength(512);
  });
});

describe("low allowances", () => {
  const reading = (connection: string, label: string, usedPercent: number): FreshReading => ({
    label,
    usedPercent,
    resetAt: null,
    providerId: "codex",
    connection,
    fetchedAt: now,
  });

  it("keeps the most used low window per account, lowest allowance first", () => {
    const low = low_allowances([
      reading("a", "Session", 74.9),
      reading("a", "Weekly", 75),
      reading("b", "Session", 90),
      reading("b", "Weekly", 95),
      reading("c", "Monthly", 95),
      reading("d", "Monthly", 80),
    ]);
    expect(low.map((entry) => `${entry.connection}/${entry.label}`)).toEqual(["b/Weekly", "c/Monthly", "d/Monthly", "a/Weekly"]);
  });
});

describe("usage alerts", () => {
  const rule = { key: "r1", providerId: "codex", threshold: 80, enabled: true };
  const base = (extra: Partial<AlertInputs> = {}): AlertInputs => ({
    rules: [rule],
    cards: [card("codex", [metric("Session", 80.55), metric("Weekly", 79.9), metric("Monthly", 95, null)])],
    additional: [],
    now,
    demo: false,
    refreshMinutes: 5,
    ...extra,
  });

  it("raises one alert per window at or above the threshold", () => {
    expect(usage_alerts(base(), en)).toEqual([
      { key: `r1:codex:Session:${Math.round(reset / minute)}`, message: "Codex: Session is 80.6%\u00a0used (alert at 80%)." },
      { key: "r1:codex:Monthly:unknown", message: "Codex: Monthly is 95%\u00a0used (alert at 80%)." },
    ]);
  });

  it("hides a dismissed alert until its window resets", () => {
    const dismissed = [`r1:codex:Session:${Math.round(reset / minute)}`, "r1:codex:Monthly:unknown"];
    expect(usage_alerts(base({ dismissed }), en)).toEqual([]);
    const next = reset + 300 * minute;
    const after = base({ dismissed, cards: [card("codex", [metric("Session", 85, next)])] });
    expect(usage_alerts(after, en).map((alert) => alert.key)).toEqual([`r1:codex:Session:${Math.round(next / minute)}`]);
  });

  it.each([
    ["in demo mode", base({ demo: true })],
    ["for a disabled rule", base({ rules: [{ ...rule, enabled: false }] })],
    ["for another connection", base({ rules: [{ ...rule, connection: "work" }] })],
    ["from a reading 11 minutes old", base({ cards: [card("codex", [metric("S", 90)], { fetchedAt: now - 11 * minute })] })],
    ["from a cached reading", base({ cards: [card("codex", [metric("S", 90)], { cached: true })] })],
    ["for a window that has reset", base({ cards: [card("codex", [metric("S", 90, now - 1)])] })],
  ])("raises nothing %s", (_what, inputs) => {
    expect(usage_alerts(inputs, en)).toEqual([]);
  });

  it("names the account, and takes alertable additional readings without errors", () => {
    const alerts = usage_alerts(
      base({
        rules: [
          { ...rule, connection: "work" },
          { key: "r2", providerId: "zai", threshold: 50, enabled: true },
        ],
        cards: [card("codex", [metric("Session", 90)], { connectionKey: "work", accountLabel: "Work" })],
        additional: [
          additional("zai", [metric("Weekly", 60)], { label: "Team" }),
          additional("zai", [metric("Daily", 60)], { label: "zai name", error: "Offline." }),
        ],
      }),
      en,
    );
    expect(alerts.map((alert) => alert.message)).toEqual([
      "Codex · Work: Session is 90%\u00a0used (alert at 80%).",
      "zai name · Team: Weekly is 60%\u00a0used (alert at 50%).",
    ]);
  });
});
