import { describe, expect, it } from "vitest";
import type { HistoryDay, HistoryReport } from "../../scheduler/readings";
import { live_card } from "../../test_support/cards";
import { can_export_csv, csv_cell, usage_export_csv, usage_export_json } from "./usage_export";

function day(date: string, extra: Partial<HistoryDay> = {}): HistoryDay {
  return {
    date,
    inputTokens: 600,
    cachedInputTokens: 100,
    cacheWriteTokens: 0,
    outputTokens: 400,
    totalTokens: 1000,
    unpricedTokens: 0,
    estimatedCostUsd: 0.25,
    unpricedModels: {},
    ...extra,
  };
}

function report(days: HistoryDay[], extra: Partial<HistoryReport> = {}): HistoryReport {
  return {
    today: days.at(-1)?.date ?? "2026-03-12",
    days,
    models: [],
    coverageStart: days[0]?.date ?? null,
    rateTableDate: "2026-01-15",
    recordCount: days.length,
    scannedAt: 1_000,
    periodDays: 30,
    available: true,
    partial: false,
    ...extra,
  };
}

const march = (n: number) => `2026-03-${String(n).padStart(2, "0")}`;
const now = Date.UTC(2026, 2, 12, 9, 30, 0, 5);

type ExportedDay = Record<string, unknown>;
const exported = (text: string) =>
  JSON.parse(text) as { providers: { history: { days: ExportedDay[]; coverageStart: unknown } | null }[] } & Record<string, unknown>;

describe("the JSON usage export", () => {
  it("writes the header members in order and one provider per card", () => {
    const claude = live_card("claude", [], 900, { history: report([day(march(12))]), accountLabel: "Work", historyOnly: true });
    const cursor = live_card("cursor", [{ label: "Monthly", usedPercent: 40, resetAt: 5_000 }], 800, { quotaState: "live" });
    const text = usage_export_json([claude, cursor], false, now);
    const json = JSON.parse(text);
    expect(Object.keys(json)).toEqual(["formatVersion", "appVersion", "exportedAt", "mode", "scope", "notes", "providers"]);
    expect(json).toMatchObject({ formatVersion: 2, appVersion: "0.1.5", exportedAt: "2026-03-12T09:30:00.005Z", mode: "live" });
    expect(Object.keys(json.providers[1])).toEqual([
      "provider", "account", "quotas", "fetchedAt", "cached", "quotaState", "retryAt", "metrics", "history", "historyNote",
    ]);
    expect(json.providers.map((p: Record<string, unknown>) => [p.provider, p.account, p.quotas])).toEqual([
      ["claude", "Work", "none"],
      ["cursor", "Default local profile", "unofficial"],
    ]);
    expect(json.providers[1]).toMatchObject({ cached: false, retryAt: null, history: null });
    expect(json.providers[1].historyNote).toBe("Cursor token history is not recorded locally. Only the monthly allowance is available.");
    expect(text.split("\n")[1]).toBe('  "formatVersion": 2,');
    expect(JSON.parse(usage_export_json([], true, now)).mode).toBe("demo");
  });

  it("marks the days before the coverage start as not recorded", () => {
    const days = Array.from({ length: 12 }, (_, index) => day(march(index + 1)));
    const card = live_card("codex", [], 900, { history: report(days, { coverageStart: march(10) }) });
    const history = exported(usage_export_json([card], false, now)).providers[0].history!;
    expect(history.coverageStart).toBe(march(10));
    expect(history.days.map((entry) => entry.recorded)).toEqual([...Array(9).fill(false), true, true, true]);
    expect(history.days[0]).toEqual({
      date: march(1),
      recorded: false,
      inputTokens: null,
      cachedInputTokens: null,
      cacheWriteTokens: null,
      outputTokens: null,
      totalTokens: null,
      estimatedCostUsd: null,
      unpricedTokens: null,
    });
    expect(Object.keys(history.days[11])).toEqual([...Object.keys(day(march(12))), "recorded"]);
  });

  it.each([
    ["coverageStart present", { coverageStart: march(2) }, [false, true]],
    ["coverageStart null", { coverageStart: null }, [false, false]],
    ["no coverageStart: the first day", { coverageStart: undefined }, [true, true]],
  ])("takes the coverage start from %s", (_, extra, recorded) => {
    const base = report([day(march(1)), day(march(2))], extra as Partial<HistoryReport>);
    if (extra.coverageStart === undefined) delete (base as Partial<HistoryReport>).coverageStart;
    const history = exported(usage_export_json([live_card("codex", [], 1, { history: base })], false, now)).providers[0].history!;
    expect(history.days.map((entry) => entry.recorded)).toEqual(recorded);
  });

  it.each([
    ["all tokens unpriced, a cost of 0 given", { totalTokens: 1000, unpricedTokens: 1000, estimatedCostUsd: 0 }, null, 1000],
    ["priced", { estimatedCostUsd: 1.5 }, 1.5, 0],
    ["no cost given", { estimatedCostUsd: null }, null, 0],
    ["no tokens and a cost of 0", { totalTokens: 0, unpricedTokens: 0, estimatedCostUsd: 0 }, 0, 0],
    ["unpriced tokens missing", { unpricedTokens: undefined }, 0.25, 0],
  ])("writes the value of a recorded day: %s", (_, extra, cost, unpriced) => {
    const history = exported(usage_export_json([live_card("claude", [], 1, { history: report([day(march(3), extra as Partial<HistoryDay>)]) })], false, now))
      .providers[0].history!;
    expect(history.days[0]).toMatchObject({ estimatedCostUsd: cost, unpricedTokens: unpriced, recorded: true });
  });

  it("writes numbers in their shortest form", () => {
    const card = live_card("codex", [{ label: "Session", usedPercent: 1e-7, resetAt: 1e21 }], 0.5);
    const text = usage_export_json([card], false, now);
    expect(text).toContain('"usedPercent": 1e-7');
    expect(text).toContain('"fetchedAt": 0.5');
  });
});

describe("the CSV usage export", () => {
  const header =
    '"mode","provider","account","date","recorded","input_tokens","cached_input_tokens","cache_write_tokens","output_tokens","total_tokens","unpriced_tokens","estimated_api_value_usd","partial","scope"';

  it("starts with the byte order mark and the quoted header, and ends every row with CR LF", () => {
    const text = usage_export_csv([live_card("codex", [], 1, { history: report([day(march(4))]) })], false);
    expect(text.startsWith(`\ufeff${header}\r\n`)).toBe(true);
    expect(text.endsWith("\r\n")).toBe(true);
    expect(text.split("\r\n")).toHaveLength(3);
    expect(text.split("\r\n")[1]).toBe(
      '"live","codex","Default local profile","2026-03-04","true","600","100","0","400","1000","0","0.25","false","Selected local profile on this device; not account-wide billing"',
    );
  });

  it("leaves the counts of days that were not recorded and the value of unpriced days empty", () => {
    const days = [day(march(1)), day(march(2), { unpricedTokens: 1000, estimatedCostUsd: 0 })];
    const text = usage_export_csv([live_card("claude", [], 1, { history: report(days, { coverageStart: march(2), partial: true }), accountLabel: "Home" })], true);
    const [, first, second] = text.split("\r\n");
    expect(first).toBe('"demo","claude","Home","2026-03-01","false","","","","","","","","true","Selected local profile on this device; not account-wide billing"');
    expect(second.split(",").slice(4, 13)).toEqual(['"true"', '"600"', '"100"', '"0"', '"400"', '"1000"', '"1000"', '""', '"true"']);
  });

  it("writes rows only for cards with an available report, card by card", () => {
    const cards = [
      live_card("codex", [], 1, { history: report([day(march(1)), day(march(2))]) }),
      live_card("cursor", [], 1),
      live_card("claude", [], 1, { history: report([day(march(1))], { available: false }) }),
      live_card("claude", [], 1, { history: report([day(march(5))]), accountLabel: "Second" }),
    ];
    const rows = usage_export_csv(cards, false).split("\r\n").slice(1, -1);
    expect(rows.map((row) => row.split(",").slice(1, 4).join(","))).toEqual([
      '"codex","Default local profile","2026-03-01"',
      '"codex","Default local profile","2026-03-02"',
      '"claude","Second","2026-03-05"',
    ]);
    expect(can_export_csv(cards)).toBe(true);
    expect(can_export_csv(cards.slice(1, 3))).toBe(false);
  });

  it.each([
    ["=SUM(A1)", `"'=SUM(A1)"`],
    ["  -5 + 1", `"'  -5 + 1"`],
    ["+1", `"'+1"`],
    ["@cmd", `"'@cmd"`],
    ["\tTabbed", `"'\tTabbed"`],
    ["\nline", `"'\nline"`],
    ['Say "hi"', `"Say ""hi"""`],
    ['="x"', `"'=""x"""`],
    ["Work - main", `"Work - main"`],
    ["", `""`],
  ])("writes the text %j as the cell %s", (value, cell) => {
    expect(csv_cell(value)).toBe(cell);
  });

  it.each([
    [true, '"true"'],
    [false, '"false"'],
    [null, '""'],
    [undefined, '""'],
    [12.5, '"12.5"'],
    [1e-7, '"1e-7"'],
  ])("writes the value %j as the cell %s", (value, cell) => {
    expect(csv_cell(value)).toBe(cell);
  });
});
