import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import type { HistoryDay, HistoryReport } from "../scheduler/readings";
import {
  chart_buckets,
  chart_label,
  data_note,
  day_shown,
  model_shares,
  share_text,
  total_rows,
  window_summary,
} from "./history_rules";

const en = new Localizer("en", "en-US", false);

function date_of(offset: number): string {
  const date = new Date(2026, 0, 1 + offset);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function day(offset: number, tokens: number, cost: number | null, unpriced = 0, models: Record<string, number> = {}): HistoryDay {
  return {
    date: date_of(offset),
    inputTokens: tokens,
    cachedInputTokens: 0,
    cacheWriteTokens: 0,
    outputTokens: 0,
    totalTokens: tokens,
    unpricedTokens: unpriced,
    estimatedCostUsd: cost,
    unpricedModels: models,
  };
}

function report(days: HistoryDay[], extra: Partial<HistoryReport> = {}): HistoryReport {
  return {
    today: days[days.length - 1]?.date ?? date_of(0),
    days,
    models: [],
    coverageStart: days[0]?.date ?? null,
    rateTableDate: "2026-01-01",
    recordCount: days.length,
    scannedAt: new Date(2026, 0, 20, 9, 5).getTime(),
    periodDays: days.length,
    available: true,
    partial: false,
    ...extra,
  };
}

describe("window summary", () => {
  it.each<[string, HistoryDay[], Partial<HistoryReport>, { total: number; unpriced: number; priced: boolean; cost: number | undefined }]>([
    ["priced days add up", [day(0, 100, 1.5), day(1, 200, 2.25)], {}, { total: 300, unpriced: 0, priced: true, cost: 3.75 }],
    [
      "a day of unpriced models only counts in the total but adds no value",
      [day(0, 100, 1), day(1, 50, 0.4, 50)],
      {},
      { total: 150, unpriced: 50, priced: true, cost: 1 },
    ],
    [
      "every day unpriced: no cost",
      [day(0, 100, null, 100), day(1, 40, 0, 40)],
      {},
      { total: 140, unpriced: 140, priced: false, cost: undefined },
    ],
    [
      "a day without a price among priced ones: no cost",
      [day(0, 100, 1), day(1, 50, null, 10)],
      {},
      { total: 150, unpriced: 10, priced: true, cost: undefined },
    ],
    [
      "days before the first recorded date are left out",
      [day(0, 900, 9), day(1, 100, 1), day(2, 100, 1)],
      { coverageStart: date_of(1) },
      { total: 200, unpriced: 0, priced: true, cost: 2 },
    ],
    [
      "no recorded date: nothing recorded",
      [],
      { coverageStart: null },
      { total: 0, unpriced: 0, priced: false, cost: undefined },
    ],
  ])("%s", (_what, days, extra, expected) => {
    const summary = window_summary(report(days, extra), undefined, en);
    expect({ total: summary.total, unpriced: summary.unpriced, priced: summary.priced, cost: summary.cost }).toEqual(expected);
  });

  it("gives an idle window a zero value when other days of the history were priced", () => {
    const history = report([day(0, 500, 5), day(1, 0, 0), day(2, 0, 0)]);
    expect(window_summary(history, history.days.slice(1), en).cost).toBe(0);
    const never_priced = report([day(0, 0, 0), day(1, 0, 0)]);
    expect(window_summary(never_priced, never_priced.days, en).cost).toBeUndefined();
  });

  it("labels a window by its length, or by its start when recording began inside it", () => {
    const days = [day(0, 1, 0), day(1, 1, 0), day(2, 1, 0)];
    expect(window_summary(report(days), undefined, en)).toMatchObject({ shorter: false, label: "Last 3\u00a0days" });
    expect(window_summary(report(days.slice(0, 1)), undefined, en).label).toBe("Last 1\u00a0day");
    const late = window_summary(report(days, { coverageStart: date_of(2) }), undefined, en);
    expect(late).toMatchObject({ shorter: true, label: `Since ${en.calendar_date(date_of(2))}` });
  });

  it("adds unpriced models up over the recorded days, largest first, ties by name", () => {
    const history = report(
      [day(0, 10, 0, 10, { gone: 99 }), day(1, 30, 0, 30, { beta: 10, alpha: 10 }), day(2, 30, 0, 30, { zeta: 5, beta: 5 })],
      { coverageStart: date_of(1) },
    );
    expect(window_summary(history, undefined, en).unpricedModels).toEqual([
      { model: "beta", tokens: 15 },
      { model: "alpha", tokens: 10 },
      { model: "zeta", tokens: 5 },
    ]);
  });
});

describe("day shown", () => {
  const history = report([day(0, 1, 0), day(1, 2, 0), day(2, 3, 0)], { coverageStart: date_of(1) });
  it.each([
    ["a date the history does not hold", date_of(5), "none"],
    ["a day before the first recorded date", date_of(0), "not_recorded"],
    ["a recorded day", date_of(2), "day"],
  ])("%s", (_what, date, kind) => {
    expect(day_shown(history, date).kind).toBe(kind);
  });
});

describe("usage chart", () => {
  const long = (count: number) => report(Array.from({ length: count }, (_, i) => day(i, i + 1, 0)));

  it.each([
    [365, 53, 1],
    [91, 13, 7],
    [90, 90, 1],
    [30, 30, 1],
  ])("a %d-day history draws %d bars, the last of %d days", (count, bars, last) => {
    const buckets = chart_buckets(long(count), en);
    expect(buckets).toHaveLength(bars);
    expect(buckets[buckets.length - 1].days).toBe(last);
  });

  it("scales bars to the largest bucket and marks buckets without recorded days", () => {
    const history = report([day(0, 0, 0), day(1, 50, 0), day(2, 200, 0), day(3, 100, 0)], { coverageStart: date_of(1) });
    const buckets = chart_buckets(history, en);
    expect(buckets.map((bucket) => bucket.height)).toEqual([undefined, 25, 100, 50]);
    expect(buckets[0].title).toBe(`${en.calendar_date(date_of(0))}: Not recorded`);
    expect(buckets[2].title).toBe(`${en.calendar_date(date_of(2))}: 200\u00a0tokens`);
  });

  it("keeps a history of idle days flat instead of dividing by zero", () => {
    const buckets = chart_buckets(report([day(0, 0, 0), day(1, 0, 0)]), en);
    expect(buckets.map((bucket) => bucket.height)).toEqual([0, 0]);
  });

  it("names a week by its first and last day and says how many of its days were recorded", () => {
    const days = Array.from({ length: 98 }, (_, i) => day(i, 10, 0));
    const buckets = chart_buckets(report(days, { coverageStart: date_of(3) }), en);
    expect(buckets[0].label).toBe(`${en.calendar_date(date_of(0))} – ${en.calendar_date(date_of(6))}`);
    expect(buckets[0].title).toBe(`${buckets[0].label}: 40\u00a0tokens (4\u00a0of 7\u00a0days recorded)`);
    expect(buckets[1].title).toBe(`${buckets[1].label}: 70\u00a0tokens`);
  });

  it.each<[string, Partial<HistoryReport>, string]>([
    ["nothing recorded", { coverageStart: null, days: [] }, "No token usage recorded in the last 30\u00a0days"],
    ["recording began inside the window", { coverageStart: date_of(28) }, `Recorded token usage since ${en.calendar_date(date_of(28))}: 2K\u00a0tokens; 28\u00a0earlier days not recorded`],
    ["the whole window", {}, "Recorded token usage over 30\u00a0days: 15.2K\u00a0tokens"],
  ])("label: %s", (_what, extra, text) => {
    const base = report(Array.from({ length: 30 }, (_, i) => day(i, i * 35, 0)), { periodDays: 30 });
    const history = { ...base, ...extra };
    expect(chart_label(history, window_summary(history, undefined, en), en)).toBe(text);
  });
});

describe("history totals", () => {
  it.each<[string, HistoryReport, string[]]>([
    [
      "priced days carry their value",
      report([day(0, 1200, 0.5), day(1, 3400, 1.25)]),
      ["~$1.25 · 3.4K\u00a0tokens", "~$0.50 · 1.2K\u00a0tokens", "~$1.75 · 4.6K\u00a0tokens"],
    ],
    [
      "an unpriced day shows tokens only",
      report([day(0, 1200, 0.5), day(1, 100, null, 100)]),
      ["100\u00a0tokens", "~$0.50 · 1.2K\u00a0tokens", "~$0.50 · 1.3K\u00a0tokens"],
    ],
    [
      "yesterday before the first record, today missing",
      report([day(0, 10, 0), day(1, 10, null)], { coverageStart: date_of(1), today: date_of(9) }),
      ["Unavailable", "Not recorded", "10\u00a0tokens"],
    ],
    ["nothing recorded", report([], { coverageStart: null }), ["Unavailable", "Unavailable", "No records"]],
  ])("%s", (_what, history, texts) => {
    const rows = total_rows(history, window_summary(history, undefined, en), en);
    expect(rows.map((row) => row.text)).toEqual(texts);
  });

  it("gives full digits in the tooltips", () => {
    const history = report([day(0, 1234567, 2)]);
    const rows = total_rows(history, window_summary(history, undefined, en), en);
    expect(rows[0].tooltip).toBe("1,234,567\u00a0recorded tokens");
    expect(rows[2].tooltip).toBe("1,234,567\u00a0recorded tokens; estimated API value $2.00");
  });
});

describe("model shares", () => {
  it.each([
    [50, 200, "25%"],
    [1, 3, "33.3%"],
    [1, 10_000, "<0.1%"],
    [0, 0, "0%"],
  ])("%d of %d tokens is %s", (tokens, total, text) => {
    expect(share_text(tokens, total, en)).toBe(text);
  });

  it("translates model names through the native-text table", () => {
    const history = report([day(0, 100, 1)], { models: [{ name: "Unknown model", totalTokens: 100 }] });
    expect(model_shares(history, window_summary(history, undefined, en).total, en)).toEqual([
      { name: "Unknown model", share: "100%", tooltip: "100\u00a0tokens" },
    ]);
  });
});

describe("data note", () => {
  it("names what is priced, what is partial and what was not recorded", () => {
    const history = report([day(0, 10, 1), day(1, 10, 1), day(2, 10, 1)], { coverageStart: date_of(1), partial: true });
    const note = data_note(history, window_summary(history, undefined, en), "claude", "24", en);
    expect(note.summary).toBe(`Est. API value · This device · Since ${en.calendar_date(date_of(1))} · Partial`);
    expect(note.text).toContain("totals may be low.");
    expect(note.text).toContain("1\u00a0day has no local logs;");
    expect(note.text).toContain("Claude Code deletes session transcripts");
    expect(note.text).toContain("Anthropic's published API rates.");
    expect(note.text).toContain("Cache writes are priced");
    expect(note.text).toContain("Rate table updated Jan 1, 2026.");
    expect(note.text.endsWith("Scanned 09:05.")).toBe(true);
  });

  it("leaves the Claude sentences out of a Codex note and joins without blanks in Japanese", () => {
    const history = report([day(0, 10, null, 10)]);
    const note = data_note(history, window_summary(history, undefined, en), "codex", "auto", en);
    expect(note.summary).toBe("Recorded on this device");
    expect(note.text).toContain("OpenAI's published API rates.");
    expect(note.text).not.toContain("Claude Code");
    expect(note.text).not.toContain("no local logs");
    const ja = new Localizer("ja", "ja-JP", false);
    expect(data_note(history, window_summary(history, undefined, ja), "codex", "auto", ja).text).toContain("not included.Dollar values");
  });
});
