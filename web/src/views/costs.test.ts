import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import type { CostRange } from "../panel_context/panel_context";
import type { CoreConnectionResult } from "../scheduler/core_usage";
import type { HistoryDay, HistoryReport } from "../scheduler/readings";
import { live_card } from "../test_support/cards";
import {
  cost_rows,
  cost_total,
  range_days,
  rate_dates,
  sample_cost_rows,
  shows_window_labels,
  unpriced_total,
  type CostRow,
} from "./costs";

const en = new Localizer("en", "en-US", false);

function day(date: string, totalTokens: number, estimatedCostUsd: number | null, unpricedTokens = 0, unpricedModels: Record<string, number> = {}): HistoryDay {
  return { date, inputTokens: 0, cachedInputTokens: 0, cacheWriteTokens: 0, outputTokens: 0, totalTokens, unpricedTokens, estimatedCostUsd, unpricedModels };
}

/** Days from the 1st to the `count`th of March 2026, `today` the last. */
function history(days: HistoryDay[], extra: Partial<HistoryReport> = {}): HistoryReport {
  return {
    today: days.at(-1)?.date ?? "2026-03-01",
    days,
    models: [],
    coverageStart: days[0]?.date ?? null,
    rateTableDate: "2026-02-01",
    recordCount: days.length,
    scannedAt: 0,
    periodDays: days.length,
    available: true,
    partial: false,
    ...extra,
  };
}

const march = (n: number) => `2026-03-${String(n).padStart(2, "0")}`;
/** 31 days, 1,000 tokens worth $0.10 each. */
const month = Array.from({ length: 31 }, (_, index) => day(march(index + 1), 1_000, 0.1));

function result(id: CoreConnectionResult["id"], report: HistoryReport | undefined, extra: Partial<CoreConnectionResult> = {}): CoreConnectionResult {
  const provider = report === undefined ? undefined : live_card(id, [], 0, { history: report });
  return { id, key: id, historyLoading: false, quotaLoading: false, loading: false, ...(provider ? { provider } : {}), ...extra };
}

type Expected = Partial<Pick<CostRow, "name" | "cost" | "status" | "note" | "window_label" | "shorter" | "unpriced">>;

describe("cost rows", () => {
  it.each<[string, CoreConnectionResult, CostRange, Expected]>([
    ["today's day, priced", result("codex", history(month)), "Today", { cost: 0.1, status: "Priced", note: undefined, window_label: "Last 1\u00a0day" }],
    ["yesterday is the second-to-last day", result("codex", history([...month.slice(0, 29), day(march(30), 500, 0.25), day(march(31), 1, 9)])), "Yesterday", { cost: 0.25 }],
    ["30 days are the last 30", result("claude", history(month)), "30 Days", { status: "Priced", window_label: "Last 30\u00a0days", shorter: false }],
    [
      "a window that starts after its first day is shorter",
      result("claude", history(month, { coverageStart: march(20) })),
      "30 Days",
      { window_label: "Since Mar 20", shorter: true },
    ],
    [
      "recorded tokens of unpriced models only",
      result("codex", history([day(march(1), 1_500, 0, 1_500, { mystery: 1_500 })])),
      "Today",
      { cost: undefined, status: "Not priced", note: "1.5K\u00a0recorded tokens", window_label: "Last 1\u00a0day", unpriced: 1_500 },
    ],
    [
      "today not in the history",
      result("codex", history(month, { today: "2026-04-01" })),
      "Today",
      { cost: undefined, status: "Unavailable", note: "No recorded token history for this period.", window_label: undefined },
    ],
    [
      "a history that is still loading",
      result("codex", undefined, { historyLoading: true }),
      "Today",
      { cost: undefined, status: "Reading…", note: "Reading recorded usage…" },
    ],
    [
      "a history that could not be read",
      result("claude", undefined, { error: "Recorded local history could not be read." }),
      "30 Days",
      { cost: undefined, status: "Unavailable", note: "Recorded local history could not be read. Try refreshing." },
    ],
    ["Cursor has no recorded history", result("cursor", undefined), "30 Days", { cost: undefined, status: "Unavailable", note: "No recorded token history for this period." }],
    [
      "a history marked unavailable counts as none",
      result("codex", history(month, { available: false })),
      "Today",
      { cost: undefined, status: "Unavailable", note: "No recorded token history for this period." },
    ],
    ["a labelled connection is named with its label", result("codex", undefined, { key: "p1", label: "Work" }), "Today", { name: "Codex · Work" }],
    ["the fixed labels are shown through their messages", result("codex", undefined, { label: "Default profile" }), "Today", { name: "Codex · Default profile" }],
  ])("%s", (_what, entry, range, expected) => {
    const [row] = cost_rows([entry], range, en);
    for (const [key, value] of Object.entries(expected)) {
      if (typeof value === "number") expect(row[key as keyof CostRow], key).toBeCloseTo(value, 10);
      else expect(row[key as keyof CostRow], key).toEqual(value);
    }
  });

  it("keeps the unpriced models and the rate-table date of the window", () => {
    const report = history([day(march(1), 100, 0.1, 40, { b: 10, a: 30 }), day(march(2), 100, 0.1, 20, { b: 20 })]);
    const [row] = cost_rows([result("codex", report)], "30 Days", en);
    expect(row.unpriced_models).toEqual([
      { model: "a", tokens: 30 },
      { model: "b", tokens: 30 },
    ]);
    expect(row.rate_date).toBe("2026-02-01");
  });
});

describe("range days", () => {
  it.each<[CostRange, number, string[]]>([
    ["Today", 31, [march(31)]],
    ["Yesterday", 31, [march(30)]],
    ["Yesterday", 1, []],
    ["30 Days", 31, Array.from({ length: 30 }, (_, index) => march(index + 2))],
    ["30 Days", 3, [march(1), march(2), march(3)]],
  ])("%s of %i days", (range, count, dates) => {
    expect(range_days(history(month.slice(0, count)), range).map((entry) => entry.date)).toEqual(dates);
  });
});

describe("sample costs", () => {
  it("gives every sample card a priced row, whatever its history says", () => {
    const cards = [live_card("cursor", [], 0, { spendToday: 1.02 }), live_card("claude", [], 0, { spendToday: 4.26, history: history([]) })];
    const rows = sample_cost_rows(cards, (id) => (id === "cursor" ? [0.5, 0.6, 1.02] : [2.4, 4.26]), "Yesterday", en);
    expect(rows.map((row) => [row.name, row.cost, row.status, row.note])).toEqual([
      ["Cursor", 0.6, "Priced", undefined],
      ["Claude", 2.4, "Priced", undefined],
    ]);
  });
});

describe("the cost total", () => {
  const row = (cost: number | undefined, extra: Partial<CostRow> = {}): CostRow => ({
    provider: "codex",
    key: "codex",
    name: "Codex",
    cost,
    status: "",
    note: undefined,
    window_label: undefined,
    shorter: false,
    unpriced: 0,
    unpriced_models: [],
    rate_date: undefined,
    ...extra,
  });

  it.each<[string, CostRow[], boolean, boolean, number, string]>([
    ["one priced row and one without a cost", [row(1.5), row(undefined)], false, true, 1.5, "Total includes priced providers only."],
    ["priced rows that add up to nothing", [row(0), row(0)], false, true, 0, "No priced usage in this period."],
    ["sample data", [row(2), row(1.25)], true, true, 3.25, "Illustrative sample data"],
    ["recorded usage", [row(2), row(1.25)], false, true, 3.25, "From recorded token usage"],
    ["no cost at all", [row(undefined)], false, false, 0, "Total includes priced providers only."],
  ])("%s", (_what, rows, demo, priced, sum, caption) => {
    const total = cost_total(rows, "Today", demo, en);
    expect(total.priced).toBe(priced);
    expect(total.sum).toBeCloseTo(sum, 10);
    expect(total.caption).toBe(caption);
  });

  it.each<[CostRange, boolean, string]>([
    ["Today", false, "Today estimated API value: $3.25"],
    ["30 Days", true, "30\u00a0Days simulated costs: $3.25"],
  ])("labels the %s total", (range, demo, label) => {
    expect(cost_total([row(3.25)], range, demo, en).label).toBe(label);
  });

  it("adds the unpriced tokens, lists each rate-table date once and names windows only when one is shorter in 30 days", () => {
    const rows = [
      row(1, { unpriced: 1_200, rate_date: "2026-02-01", shorter: true }),
      row(2, { unpriced: 34, rate_date: "2026-02-01" }),
      row(undefined, { rate_date: "2026-01-15" }),
    ];
    expect(unpriced_total(rows)).toBe(1_234);
    expect(rate_dates(rows)).toEqual(["2026-02-01", "2026-01-15"]);
    expect([shows_window_labels(rows, "30 Days"), shows_window_labels(rows, "Today"), shows_window_labels([row(1)], "30 Days")]).toEqual([true, false, false]);
  });
});
