// The usage export: the recorded token history and the quota readings of the panel's core cards,
// as JSON (every member of each reading and report) or as CSV (one row per day).
import { productVersion } from "../../product";
import type { HistoryDay, HistoryReport, ProviderCard } from "../../scheduler/readings";

export type ExportFormat = "csv" | "json";

export const default_account = "Default local profile";
export const export_scope = "Recorded activity in selected local profiles on this device; not account-wide billing.";
export const export_notes =
  "Days with recorded=false have no local logs (for example, Claude Code deletes transcripts after 30 days by default); they are not zero-usage days. estimatedCostUsd is an API-value estimate for priced tokens only, not a bill; unpricedTokens are excluded from it.";
export const cursor_history_note = "Cursor token history is not recorded locally. Only the monthly allowance is available.";
export const csv_scope = "Selected local profile on this device; not account-wide billing";

/** The first day the report's logs cover: its `coverageStart` when it has that member (even
 * null), else its first day's date, else none. */
export function coverage_start(report: Pick<HistoryReport, "days"> & { coverageStart?: string | null }): string | null {
  if (Object.hasOwn(report, "coverageStart")) return report.coverageStart ?? null;
  return report.days[0]?.date ?? null;
}

export function is_recorded(day: Pick<HistoryDay, "date">, coverage: string | null): boolean {
  // Year-month-day texts compare as dates.
  return coverage !== null && day.date >= coverage;
}

/** The day's estimated API value, or none when it has tokens and none of them is priced. */
export function priced_value(day: Partial<HistoryDay>): number | undefined {
  const total = day.totalTokens;
  if (typeof total === "number" && total > 0 && total === day.unpricedTokens) return undefined;
  return typeof day.estimatedCostUsd === "number" ? day.estimatedCostUsd : undefined;
}

function export_day(day: HistoryDay, coverage: string | null): Record<string, unknown> {
  if (!is_recorded(day, coverage)) {
    return {
      date: day.date,
      recorded: false,
      inputTokens: null,
      cachedInputTokens: null,
      cacheWriteTokens: null,
      outputTokens: null,
      totalTokens: null,
      estimatedCostUsd: null,
      unpricedTokens: null,
    };
  }
  // Existing members keep their places; `recorded` comes after them.
  const copy: Record<string, unknown> = { ...day };
  copy.estimatedCostUsd = priced_value(day) ?? null;
  copy.unpricedTokens = day.unpricedTokens ?? 0;
  copy.recorded = true;
  return copy;
}

function export_history(report: HistoryReport): Record<string, unknown> {
  const coverage = coverage_start(report);
  const copy: Record<string, unknown> = { ...report };
  if (Object.hasOwn(report, "coverageStart")) copy.coverageStart = coverage;
  copy.days = report.days.map((day) => export_day(day, coverage));
  return copy;
}

function quotas(card: ProviderCard): string {
  if (card.historyOnly === true) return "none";
  return card.id === "cursor" ? "unofficial" : "official";
}

function export_provider(card: ProviderCard): Record<string, unknown> {
  const provider: Record<string, unknown> = {
    provider: card.id,
    account: card.accountLabel ?? default_account,
    quotas: quotas(card),
    fetchedAt: card.fetchedAt ?? null,
    cached: card.cached ?? false,
    quotaState: card.quotaState ?? null,
    retryAt: card.retryAt ?? null,
    metrics: card.metrics,
    history: card.history === undefined ? null : export_history(card.history),
  };
  if (card.id === "cursor") provider.historyNote = cursor_history_note;
  return provider;
}

/** The JSON form, indented by two spaces. Numbers are written in their shortest round-trip form. */
export function usage_export_json(cards: readonly ProviderCard[], demo: boolean, now: number): string {
  return JSON.stringify(
    {
      formatVersion: 2,
      appVersion: productVersion,
      exportedAt: new Date(now).toISOString(),
      mode: demo ? "demo" : "live",
      scope: export_scope,
      notes: export_notes,
      providers: cards.map(export_provider),
    },
    null,
    2,
  );
}

const csv_header = [
  "mode",
  "provider",
  "account",
  "date",
  "recorded",
  "input_tokens",
  "cached_input_tokens",
  "cache_write_tokens",
  "output_tokens",
  "total_tokens",
  "unpriced_tokens",
  "estimated_api_value_usd",
  "partial",
  "scope",
];

// A spreadsheet reads a cell that starts like this as a formula.
const formula_start = /^(\s*[=+\-@]|[\t\r\n])/;

/** One CSV cell: always quoted, quotes doubled, and a text that a spreadsheet would run as a
 * formula defused with a leading apostrophe. */
export function csv_cell(value: unknown): string {
  let text: string;
  if (value === undefined || value === null) text = "";
  else if (typeof value === "boolean") text = value ? "true" : "false";
  else if (typeof value === "number") text = Number.isFinite(value) ? JSON.stringify(value) : "";
  else text = String(value);
  if (formula_start.test(text)) text = `'${text}`;
  return `"${text.replaceAll('"', '""')}"`;
}

function csv_row(cells: readonly unknown[]): string {
  return `${cells.map(csv_cell).join(",")}\r\n`;
}

/** The CSV form: a byte order mark, the header, then every day of every available report. */
export function usage_export_csv(cards: readonly ProviderCard[], demo: boolean): string {
  const mode = demo ? "demo" : "live";
  let text = `\ufeff${csv_row(csv_header)}`;
  for (const card of cards) {
    const report = card.history;
    if (report?.available !== true) continue;
    const coverage = coverage_start(report);
    const account = card.accountLabel ?? default_account;
    for (const day of report.days) {
      const recorded = is_recorded(day, coverage);
      const counts = recorded
        ? [day.inputTokens, day.cachedInputTokens, day.cacheWriteTokens, day.outputTokens, day.totalTokens, day.unpricedTokens ?? 0, priced_value(day)]
        : [undefined, undefined, undefined, undefined, undefined, undefined, undefined];
      text += csv_row([mode, card.id, account, day.date, recorded, ...counts, report.partial, csv_scope]);
    }
  }
  return text;
}

/** CSV needs at least one card with an available history report. */
export function can_export_csv(cards: readonly ProviderCard[]): boolean {
  return cards.some((card) => card.history?.available === true);
}

export function usage_export_text(cards: readonly ProviderCard[], demo: boolean, format: ExportFormat, now: number): string {
  return format === "csv" ? usage_export_csv(cards, demo) : usage_export_json(cards, demo, now);
}
