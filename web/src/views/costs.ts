// The costs view's rules: one row per core connection with the estimated API value of its recorded
// tokens in the chosen range, the total over the priced rows, and the notes below them.
import { account_label_text } from "../cards/card_rules";
import { window_summary, type ModelTokens } from "../cards/history_rules";
import { sample_cost } from "../cards/sample_rules";
import type { Localizer } from "../i18n/localizer";
import type { CostRange } from "../panel_context/panel_context";
import type { CoreConnectionResult } from "../scheduler/core_usage";
import { provider_identities, type HistoryDay, type HistoryReport, type ProviderCard } from "../scheduler/readings";
import type { CoreProvider } from "../settings/record";

export const cost_ranges: readonly CostRange[] = ["Today", "Yesterday", "30 Days"];

export interface CostRow {
  provider: CoreProvider;
  /** The connection key (the provider id for a sample card). */
  key: string;
  name: string;
  cost: number | undefined;
  status: string;
  /** Only for a row without a cost. */
  note: string | undefined;
  window_label: string | undefined;
  shorter: boolean;
  unpriced: number;
  unpriced_models: ModelTokens[];
  rate_date: string | undefined;
}

/** The days of a history a range covers: the history's today, its second-to-last day, or its
 * last 30 days. */
export function range_days(history: Pick<HistoryReport, "today" | "days">, range: CostRange): HistoryDay[] {
  const { days } = history;
  if (range === "Today") return days.filter((day) => day.date === history.today);
  if (range === "Yesterday") return days.length >= 2 ? [days[days.length - 2]] : [];
  return days.slice(-30);
}

function row_name(provider: CoreProvider, label: string | undefined, loc: Localizer): string {
  const name = provider_identities[provider].name;
  const account = account_label_text(label, loc);
  return account === undefined ? name : `${name} · ${account}`;
}

interface RowSource {
  provider: CoreProvider;
  key: string;
  label?: string;
  history?: HistoryReport;
  history_loading: boolean;
  error?: string;
}

function cost_row(source: RowSource, range: CostRange, loc: Localizer): CostRow {
  const history = source.history?.available === true ? source.history : undefined;
  const window = history === undefined ? undefined : window_summary(history, range_days(history, range), loc);
  const recorded = window !== undefined && window.recorded.length > 0;
  const recorded_text = recorded ? loc.t("panel.costs.recordedTokens", loc.compact_count(window.total), loc.compact_number(window.total)) : undefined;
  const cost = window?.cost;
  let status: string;
  let note: string | undefined;
  if (cost !== undefined) {
    status = loc.t("panel.costs.priced");
  } else {
    if (recorded_text !== undefined) status = loc.t("panel.costs.notPriced");
    else if (source.history_loading) status = loc.t("common.reading");
    else status = loc.t("common.unavailable");
    if (recorded_text !== undefined) note = recorded_text;
    else if (source.history_loading) note = loc.t("panel.costs.readingUsage");
    else if (source.error?.includes("history could not be read") === true) note = loc.t("panel.costs.historyUnreadable");
    else note = loc.t("panel.costs.noHistory");
  }
  return {
    provider: source.provider,
    key: source.key,
    name: row_name(source.provider, source.label, loc),
    cost,
    status,
    note,
    window_label: recorded ? window.label : undefined,
    shorter: window?.shorter === true,
    unpriced: window?.unpriced ?? 0,
    unpriced_models: window?.unpricedModels ?? [],
    rate_date: history?.rateTableDate,
  };
}

/** One row per core result, in result order. */
export function cost_rows(
  results: readonly CoreConnectionResult[],
  range: CostRange,
  loc: Localizer,
): CostRow[] {
  return results.map((result) =>
    cost_row(
      {
        provider: result.id,
        key: result.key,
        label: result.label,
        history: result.provider?.history,
        history_loading: result.historyLoading,
        error: result.error,
      },
      range,
      loc,
    ),
  );
}

/** One row per sample card; the cost comes from the card's sample spend. */
export function sample_cost_rows(
  cards: readonly ProviderCard[],
  series: (provider: CoreProvider) => readonly number[],
  range: CostRange,
  loc: Localizer,
): CostRow[] {
  return cards.map((card) => {
    const row = cost_row(
      { provider: card.id, key: card.connectionKey ?? card.id, label: card.accountLabel, history: card.history, history_loading: false },
      range,
      loc,
    );
    const cost = sample_cost(card.spendToday ?? 0, series(card.id), range);
    if (cost === undefined) return row;
    return { ...row, cost, status: loc.t("panel.costs.priced"), note: undefined };
  });
}

export interface CostTotal {
  /** Some row has a cost. */
  priced: boolean;
  sum: number;
  caption: string;
  /** The total block's accessible label. */
  label: string;
}

export function cost_total(rows: readonly CostRow[], range: CostRange, demo: boolean, loc: Localizer): CostTotal {
  const costs = rows.flatMap((row) => (row.cost === undefined ? [] : [row.cost]));
  const sum = costs.reduce((total, cost) => total + cost, 0);
  let caption: string;
  if (costs.length < rows.length) caption = loc.t("panel.costs.pricedOnly");
  else if (sum === 0) caption = loc.t("panel.costs.noPricedUsage");
  else if (demo) caption = loc.t("panel.costs.illustrative");
  else caption = loc.t("panel.costs.fromTokens");
  const amount = loc.currency_text(sum, "USD");
  const range_name = loc.cost_range_name(range);
  return {
    priced: costs.length > 0,
    sum,
    caption,
    label: demo ? loc.t("panel.costs.simulatedTotal", range_name, amount) : loc.t("panel.costs.estimatedTotal", range_name, amount),
  };
}

/** The rows' unpriced tokens together (shown outside demo mode). */
export function unpriced_total(rows: readonly CostRow[]): number {
  return rows.reduce((total, row) => total + row.unpriced, 0);
}

/** Each rate-table date once, in row order. */
export function rate_dates(rows: readonly CostRow[]): string[] {
  return [...new Set(rows.flatMap((row) => (row.rate_date === undefined ? [] : [row.rate_date])))];
}

/** In the 30-day range, when some row covers a shorter window, every row names its window. */
export function shows_window_labels(rows: readonly CostRow[], range: CostRange): boolean {
  return range === "30 Days" && rows.some((row) => row.shorter);
}
