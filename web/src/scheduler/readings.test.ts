import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import {
  accept_additional_snapshot,
  additional_expiry,
  amount_text,
  plan_text,
  visible_additional,
  visible_windows,
  type AdditionalSnapshot,
  type Metric,
} from "./readings";

const fetched = 1_000_000_000;
const session: Metric = { label: "Session", usedPercent: 40, resetAt: fetched + 3_600_000 };
const open_ended: Metric = { label: "Monthly", usedPercent: 10, resetAt: null };

describe("visible windows of a core card", () => {
  const weekly: Metric = { label: "Weekly", usedPercent: 70, resetAt: fetched + 7 * 86_400_000 };
  it.each([
    ["a live card shows everything, also long after", false, fetched + 2 * 86_400_000, ["Session", "Monthly", "Weekly"]],
    ["a cached card shows a window without reset up to 300,001 ms", true, fetched + 300_000, ["Session", "Monthly", "Weekly"]],
    ["and no longer at 300,001 ms", true, fetched + 300_001, ["Session", "Weekly"]],
    ["a cached card hides windows that have reset", true, fetched + 3_600_000, ["Weekly"]],
    ["a cached card shows nothing before its fetch time", true, fetched - 1, []],
    ["a cached card shows its windows for a day", true, fetched + 86_400_000, ["Weekly"]],
    ["a cached card shows nothing more than a day after its fetch", true, fetched + 86_400_001, []],
  ])("%s", (_what, cached, now, labels) => {
    const card = { cached, fetchedAt: fetched, metrics: [session, open_ended, weekly] };
    expect(visible_windows(card, now).map((metric) => metric.label)).toEqual(labels);
  });

  it("counts a missing fetch time as 0", () => {
    expect(visible_windows({ cached: true, metrics: [session] }, 5)).toEqual([session]);
  });
});

function additional(overrides: Partial<AdditionalSnapshot> = {}): AdditionalSnapshot {
  return {
    id: "zai",
    name: "Z.ai",
    plan: null,
    metrics: [session, open_ended],
    amounts: [{ label: "Balance", value: 3, currency: "USD", unit: "" }],
    fetchedAt: fetched,
    cached: true,
    notice: null,
    ...overrides,
  };
}

describe("visible part of an additional reading", () => {
  it.each([
    ["kiro", 900_001],
    ["jetbrains", 86_400_001],
    ["zai", 300_001],
  ])("a cached %s reading expires %i ms after its fetch", (id, after) => {
    const snapshot = additional({ id });
    expect(additional_expiry(snapshot)).toBe(fetched + after);
    expect(visible_additional(snapshot, fetched + after - 1).amounts).toHaveLength(1);
    expect(visible_additional(snapshot, fetched + after)).toEqual({ metrics: [], amounts: [] });
  });

  it("shows a live reading whole and a cached one without windows that have reset", () => {
    const now = fetched + 4_000_000;
    const live = visible_additional(additional({ id: "jetbrains", cached: false }), now);
    expect(live.metrics).toHaveLength(2);
    const cached = visible_additional(additional({ id: "jetbrains" }), now);
    expect(cached.metrics.map((metric) => metric.label)).toEqual(["Monthly"]);
    expect(visible_additional(additional(), fetched - 1)).toEqual({ metrics: [], amounts: [] });
  });
});

describe("plan text", () => {
  it.each([
    ["codex", "PRO", "Pro"],
    ["codex", "prolite", "Pro 5x"],
    ["codex", "self_serve_business_prolite", "Business Premium"],
    ["codex", "unknown", "Subscription"],
    ["codex", "team_plus_extra", "team plus extra"],
    ["claude", "max_5x", "max_5x"],
  ])("%s plan %s reads %s", (id, plan, text) => {
    expect(plan_text({ id, plan })).toBe(text);
  });
});

describe("amount text", () => {
  const en = new Localizer("en", "en-US", false);
  it.each([
    [{ label: "Balance", value: 12.5, currency: "USD", unit: "" }, "USD 12.50"],
    [{ label: "Credits", value: 1250, currency: null, unit: "credits" }, "1,250\u00a0credits"],
    [{ label: "Credits", value: 0.1234567, currency: null, unit: "" }, "0.123457"],
    [{ label: "Tiny", value: 0.0000004, currency: null, unit: "" }, "<0.000001"],
    [{ label: "Tiny", value: -0.0000004, currency: "EUR", unit: "" }, "EUR >-0.000001"],
    [{ label: "Zero", value: 0, currency: "USD", unit: "left" }, "USD 0.00\u00a0left"],
  ])("%o reads %s", (amount, text) => {
    expect(amount_text(amount, en)).toBe(text);
  });
});

describe("acceptance of an additional reading", () => {
  const valid = { ...additional({ cached: false }), warning: false };
  const metric = { label: "Weekly", usedPercent: 1, resetAt: null };
  const amount = { label: "Balance", value: 1, currency: null, unit: "" };
  it.each([
    ["a complete reading", valid, true],
    ["a reading without warning", { ...valid, warning: undefined }, true],
    ["only amounts", { ...valid, metrics: [] }, true],
    ["another provider's reading", { ...valid, id: "kimi" }, false],
    ["a missing plan", { ...valid, plan: undefined }, false],
    ["a missing notice", { ...valid, notice: undefined }, false],
    ["a name of 121 code units", { ...valid, name: "n".repeat(121) }, false],
    ["a notice of 1,000 code units", { ...valid, notice: "x".repeat(1000) }, true],
    ["a notice of 1,001 code units", { ...valid, notice: "x".repeat(1001) }, false],
    ["a negative fetch time", { ...valid, fetchedAt: -1 }, false],
    ["cached that is not a boolean", { ...valid, cached: "yes" }, false],
    ["a warning that is not a boolean", { ...valid, warning: null }, false],
    ["no windows and no amounts", { ...valid, metrics: [], amounts: [] }, false],
    ["32 metrics", { ...valid, metrics: Array(32).fill(metric) }, true],
    ["33 metrics", { ...valid, metrics: Array(33).fill(metric) }, false],
    ["65 amounts", { ...valid, amounts: Array(65).fill(amount) }, false],
    ["a metric without resetAt", { ...valid, metrics: [{ label: "W", usedPercent: 1 }] }, false],
    ["a metric with a null share", { ...valid, metrics: [{ ...metric, usedPercent: null }] }, false],
    ["a metric with a negative share", { ...valid, metrics: [{ ...metric, usedPercent: -1 }] }, false],
    ["a metric label of 101 code units", { ...valid, metrics: [{ ...metric, label: "é".repeat(101) }] }, false],
    ["a lower-case currency", { ...valid, amounts: [{ ...amount, currency: "usd" }] }, false],
    ["a missing currency", { ...valid, amounts: [{ label: "B", value: 1, unit: "" }] }, false],
    ["an amount whose value is null", { ...valid, amounts: [{ ...amount, value: null }] }, false],
    ["a unit of 33 code units", { ...valid, amounts: [{ ...amount, unit: "u".repeat(33) }] }, false],
    ["a list", [valid], false],
  ])("%s: %s", (_what, reading, accepted) => {
    expect(accept_additional_snapshot(reading, "zai")).toBe(accepted);
  });
});
