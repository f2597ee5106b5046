// What a recorded token history says over a run of its days: which days count as recorded (none
// before the first recorded date), the totals and the estimated API value, and the chart, totals,
// model and note texts the history panel draws. Used by the cards and the costs view.
import { active_language } from "../i18n/engine";
import type { Localizer } from "../i18n/localizer";
import type { HistoryDay, HistoryReport } from "../scheduler/readings";
import { is_finite_number } from "../text";

export interface ModelTokens {
  model: string;
  tokens: number;
}

export interface WindowSummary {
  /** The first recorded date, or undefined. */
  start?: string;
  recorded: HistoryDay[];
  /** The window begins before the first recorded date. */
  shorter: boolean;
  total: number;
  unpriced: number;
  unpricedModels: ModelTokens[];
  priced: boolean;
  /** The estimated API value in US dollars; undefined when it cannot be given. */
  cost?: number;
  label: string;
}

export function history_start(history: Pick<HistoryReport, "coverageStart" | "days">): string | undefined {
  return history.coverageStart ?? history.days[0]?.date;
}

function is_recorded(day: HistoryDay, start: string | undefined): boolean {
  return start !== undefined && day.date >= start;
}

/** A day's estimated value: none for a day whose every token is of an unpriced model. */
export function day_value(day: HistoryDay): number | undefined {
  if (day.totalTokens > 0 && day.totalTokens === day.unpricedTokens) return undefined;
  return is_finite_number(day.estimatedCostUsd) ? day.estimatedCostUsd : undefined;
}

function is_priced(day: HistoryDay): boolean {
  return day.totalTokens > 0 && day_value(day) !== undefined;
}

function add_models(days: readonly HistoryDay[]): ModelTokens[] {
  const sums = new Map<string, number>();
  for (const day of days) {
    for (const [model, tokens] of Object.entries(day.unpricedModels ?? {})) {
      if (is_finite_number(tokens)) sums.set(model, (sums.get(model) ?? 0) + tokens);
    }
  }
  return [...sums]
    .map(([model, tokens]) => ({ model, tokens }))
    .sort((a, b) => b.tokens - a.tokens || (a.model < b.model ? -1 : a.model > b.model ? 1 : 0));
}

/** The summary of `days` (all days of the history by default). */
export function window_summary(
  history: HistoryReport,
  days: readonly HistoryDay[] = history.days,
  loc: Localizer = active_language(),
): WindowSummary {
  const start = history_start(history);
  const recorded = days.filter((day) => is_recorded(day, start));
  const first = days[0];
  const shorter = start !== undefined && first !== undefined && start > first.date;
  const total = recorded.reduce((sum, day) => sum + day.totalTokens, 0);
  const unpriced = recorded.reduce((sum, day) => sum + day.unpricedTokens, 0);
  const priced = recorded.some(is_priced);
  const all_known = recorded.every((day) => is_finite_number(day.estimatedCostUsd) || day.totalTokens === day.unpricedTokens);
  const zero_window =
    recorded.length > 0 && total === 0 && recorded.every((day) => day.estimatedCostUsd === 0) && history.days.some(is_priced);
  const summary: WindowSummary = {
    recorded,
    shorter,
    total,
    unpriced,
    unpricedModels: add_models(recorded),
    priced,
    label:
      start !== undefined && shorter
        ? loc.t("common.since", loc.calendar_date(start))
        : loc.t("common.lastDays", days.length),
  };
  if (start !== undefined) summary.start = start;
  if (all_known && (priced || zero_window)) {
    summary.cost = recorded.reduce((sum, day) => sum + (day_value(day) ?? 0), 0);
  }
  return summary;
}

export type DayShown = { kind: "none" } | { kind: "not_recorded" } | { kind: "day"; day: HistoryDay };

/** The day a history shows for a date. */
export function day_shown(history: HistoryReport, date: string | undefined): DayShown {
  const day = date === undefined ? undefined : history.days.find((entry) => entry.date === date);
  if (day === undefined) return { kind: "none" };
  if (!is_recorded(day, history_start(history))) return { kind: "not_recorded" };
  return { kind: "day", day };
}

export interface ChartBucket {
  label: string;
  days: number;
  recorded: number;
  total: number;
  /** Bar height in percent of the largest bucket; undefined for a bucket without recorded days. */
  height?: number;
  title: string;
}

/** The chart's buckets: a week each for histories longer than 90 days, else a day each. */
export function chart_buckets(history: HistoryReport, loc: Localizer = active_language()): ChartBucket[] {
  const start = history_start(history);
  const size = history.days.length > 90 ? 7 : 1;
  const groups: HistoryDay[][] = [];
  for (let at = 0; at < history.days.length; at += size) groups.push(history.days.slice(at, at + size));
  const made = groups.map((group) => {
    const recorded = group.filter((day) => is_recorded(day, start));
    const first = loc.calendar_date(group[0].date);
    const label = group.length > 1 ? `${first} – ${loc.calendar_date(group[group.length - 1].date)}` : first;
    return { label, days: group.length, recorded: recorded.length, total: recorded.reduce((sum, day) => sum + day.totalTokens, 0) };
  });
  const largest = Math.max(1, ...made.map((bucket) => bucket.total));
  return made.map((bucket) => {
    if (bucket.recorded === 0) return { ...bucket, title: loc.t("provider.history.barNotRecorded", bucket.label) };
    const partly = bucket.recorded < bucket.days;
    return {
      ...bucket,
      height: (bucket.total / largest) * 100,
      title: loc.t(
        "provider.history.bar",
        bucket.days,
        bucket.label,
        loc.t("common.units.tokens", bucket.total, loc.whole_number(bucket.total)),
        partly ? bucket.recorded : "",
      ),
    };
  });
}

export function history_period(history: HistoryReport): number {
  return is_finite_number(history.periodDays) ? history.periodDays : history.days.length;
}

export function not_recorded_count(history: HistoryReport, summary: WindowSummary): number {
  return history.days.length - summary.recorded.length;
}

/** The chart's accessible label. */
export function chart_label(history: HistoryReport, summary: WindowSummary, loc: Localizer = active_language()): string {
  const period = history_period(history);
  if (summary.start === undefined) return loc.t("provider.history.chartEmpty", period);
  const tokens = loc.t("common.units.tokens", loc.compact_count(summary.total), loc.compact_number(summary.total));
  if (summary.shorter) {
    return loc.t("provider.history.chartSince", not_recorded_count(history, summary), loc.calendar_date(summary.start), tokens);
  }
  return loc.t("provider.history.chartOver", period, tokens);
}

export interface TotalRow {
  title: string;
  text: string;
  tooltip?: string;
}

function day_row(title: string, shown: DayShown, summary: WindowSummary, loc: Localizer): TotalRow {
  if (shown.kind === "none") return { title, text: loc.t("common.unavailable") };
  if (shown.kind === "not_recorded") return { title, text: loc.t("provider.history.notRecorded") };
  const { day } = shown;
  const count = day.totalTokens;
  const rounded = loc.compact_count(count);
  const tokens = loc.compact_number(count);
  const value = day_value(day);
  const text =
    summary.priced && value !== undefined
      ? loc.t("provider.history.withCost", rounded, loc.currency_text(value), tokens)
      : loc.t("common.units.tokens", rounded, tokens);
  return { title, text, tooltip: loc.t("provider.history.recordedTokens", count) };
}

/** Today, yesterday (the second-to-last day of the list) and the whole window. */
export function total_rows(history: HistoryReport, summary: WindowSummary, loc: Localizer = active_language()): TotalRow[] {
  const yesterday = history.days.length >= 2 ? history.days[history.days.length - 2].date : undefined;
  const rows = [
    day_row(loc.t("panel.costs.today"), day_shown(history, history.today), summary, loc),
    day_row(loc.t("panel.costs.yesterday"), day_shown(history, yesterday), summary, loc),
  ];
  if (summary.start === undefined) {
    rows.push({ title: summary.label, text: loc.t("provider.history.noRecords") });
    return rows;
  }
  const count = summary.total;
  const rounded = loc.compact_count(count);
  const tokens = loc.compact_number(count);
  if (summary.priced && summary.cost !== undefined) {
    const cost = loc.currency_text(summary.cost);
    rows.push({
      title: summary.label,
      text: loc.t("provider.history.withCost", rounded, cost, tokens),
      tooltip: loc.t("provider.history.recordedTokensValue", count, cost),
    });
  } else {
    rows.push({
      title: summary.label,
      text: loc.t("common.units.tokens", rounded, tokens),
      tooltip: loc.t("provider.history.recordedTokens", count),
    });
  }
  return rows;
}

export interface ModelShare {
  name: string;
  share: string;
  tooltip: string;
}

/** A model's share of the recorded total, as "{share}%". */
export function share_text(tokens: number, total: number, loc: Localizer = active_language()): string {
  if (total <= 0) return loc.t("provider.history.share", loc.number_text(0));
  const share = (tokens / total) * 100;
  if (share < 0.1) return loc.t("provider.history.share", `<${loc.number_text(0.1, { max: 1 })}`);
  return loc.t("provider.history.share", loc.number_text(share, { max: 1 }));
}

/** Every model of the history with its share of the recorded `total`. */
export function model_shares(history: HistoryReport, total: number, loc: Localizer = active_language()): ModelShare[] {
  return history.models.map((model) => ({
    name: loc.native_text(model.name),
    share: share_text(model.totalTokens, total, loc),
    tooltip: loc.t("common.units.tokens", model.totalTokens, loc.number_text(model.totalTokens)),
  }));
}

/** The summary line and the sentences of the history's data note. */
export function data_note(
  history: HistoryReport,
  summary: WindowSummary,
  provider: string,
  time_format: "auto" | "12" | "24",
  loc: Localizer = active_language(),
): { summary: string; text: string } {
  let head = loc.t(summary.priced ? "provider.history.estimatedThisDevice" : "provider.history.recordedThisDevice");
  if (summary.shorter) head += ` · ${summary.label}`;
  if (history.partial) head += ` · ${loc.t("provider.history.partial")}`;
  const missing = not_recorded_count(history, summary);
  const claude = provider === "claude";
  const text = loc.join([
    loc.t("provider.history.noteIntro"),
    history.partial && loc.t("provider.history.notePartial"),
    missing > 0 && loc.t("provider.history.noteUnrecorded", missing),
    claude && loc.t("provider.history.claudeRetention"),
    loc.t("provider.history.noteDollars"),
    typeof history.rateTableDate === "string" &&
      history.rateTableDate !== "" &&
      loc.t("provider.history.ratesUpdated", loc.calendar_date(history.rateTableDate, true)),
    loc.t(provider === "codex" ? "provider.history.noteCodexRates" : "provider.history.noteClaudeRates"),
    loc.t("provider.history.noteExcluded"),
    claude && loc.t("provider.history.noteCacheWrites"),
    loc.t("provider.history.noteUnpriced"),
    is_finite_number(history.scannedAt) && loc.t("provider.history.scanned", loc.time_of_day(history.scannedAt, time_format)),
  ]);
  return { summary: head, text };
}
