// The recorded token history of a profile: the usage trend chart, the totals of today, yesterday
// and the window, the unpriced share, the models and the data note.
import { use_localizer } from "../i18n/use_language";
import type { HistoryReport } from "../scheduler/readings";
import {
  chart_buckets,
  chart_label,
  data_note,
  model_shares,
  total_rows,
  window_summary,
  type ModelTokens,
} from "./history_rules";
import { StatList } from "./parts";

const shown_models = 5;

/** Bars of a chart; `height` is percent of the chart, undefined for a bucket without records. */
export interface TrendBar {
  height?: number;
  title: string;
}

/** The dates under a chart's two ends: its first day and its last. */
export interface TrendEnds {
  first: string;
  last: string;
}

// Time runs in the reading direction: in a right-to-left language the first day is drawn at the
// right, as the page mirrors, and the dates under both ends say which end is today.
export function TrendChart({ bars, label, ends }: { bars: readonly TrendBar[]; label: string; ends?: TrendEnds }) {
  const loc = use_localizer();
  return (
    <div className="quick-trend-section">
      <h3 className="quick-section-label">{loc.t("provider.usageTrend")}</h3>
      <div className={bars.length > 31 ? "quick-trend is-dense" : "quick-trend"} role="img" aria-label={label}>
        {bars.map((bar, index) =>
          bar.height === undefined ? (
            <span className="quick-trend-bar unrecorded" key={index} title={bar.title} />
          ) : (
            <span className="quick-trend-bar" key={index} title={bar.title} style={{ height: `${bar.height}%` }} />
          ),
        )}
      </div>
      {ends !== undefined && (
        <div className="quick-trend-ends" aria-hidden="true">
          <span>{ends.first}</span>
          <span>{ends.last}</span>
        </div>
      )}
    </div>
  );
}

/** The usage trend of a history: a bar a day, or a week for histories longer than 90 days. */
export function UsageHistoryChart({ history }: { history: HistoryReport }) {
  const loc = use_localizer();
  const summary = window_summary(history, history.days, loc);
  const first = history.days[0]?.date;
  const last = history.days.at(-1)?.date;
  const ends = first === undefined || last === undefined ? undefined : { first: loc.calendar_date(first), last: loc.calendar_date(last) };
  return <TrendChart bars={chart_buckets(history, loc)} label={chart_label(history, summary, loc)} ends={ends} />;
}

/** The tokens of models without a known price; nothing when there are none. */
export function UnpricedModelList({ models, account }: { models: readonly ModelTokens[]; account?: string }) {
  const loc = use_localizer();
  if (models.length === 0) return null;
  const summary = loc.t("provider.history.unpricedModels") + (account === undefined ? "" : ` · ${account}`);
  return (
    <details className="quick-data-note quick-unpriced-models">
      <summary>{summary}</summary>
      <ul>
        {models.map((entry) => (
          <li key={entry.model}>
            {loc.native_text(entry.model)} · {loc.t("common.units.tokens", entry.tokens, loc.number_text(entry.tokens))}
          </li>
        ))}
      </ul>
    </details>
  );
}

function ModelList({ history, total }: { history: HistoryReport; total: number }) {
  const loc = use_localizer();
  const shares = model_shares(history, total, loc);
  if (shares.length === 0) return <p className="quick-caption">{loc.t("provider.history.noModels")}</p>;
  const row = (share: (typeof shares)[number], index: number) => (
    <li key={index} title={share.tooltip}>
      <span className="quick-model-name">{share.name}</span>
      <span className="tabular">{share.share}</span>
    </li>
  );
  const rest = shares.slice(shown_models);
  return (
    <>
      <ul className="quick-models">{shares.slice(0, shown_models).map(row)}</ul>
      {rest.length > 0 && (
        <details className="quick-more-models">
          <summary>{loc.t("provider.history.moreModels", rest.length)}</summary>
          <ul className="quick-models">{rest.map((share, index) => row(share, index + shown_models))}</ul>
        </details>
      )}
    </>
  );
}

export interface HistoryPanelProps {
  history: HistoryReport;
  /** "claude" or "codex": the note names the provider's rates. */
  provider: string;
  time_format: "auto" | "12" | "24";
}

export function HistoryPanel({ history, provider, time_format }: HistoryPanelProps) {
  const loc = use_localizer();
  const summary = window_summary(history, history.days, loc);
  const note = data_note(history, summary, provider, time_format, loc);
  return (
    <section className="quick-history" aria-label={loc.t("provider.history.label")}>
      <UsageHistoryChart history={history} />
      <StatList rows={total_rows(history, summary, loc)} />
      {summary.unpriced > 0 && (
        <>
          <p className="quick-caption">{loc.t("provider.history.excludesUnpriced", summary.unpriced)}</p>
          <UnpricedModelList models={summary.unpricedModels} />
        </>
      )}
      <div className="quick-history-models">
        <h3 className="quick-section-label">{loc.t("provider.history.models")}</h3>
        <ModelList history={history} total={summary.total} />
      </div>
      <details className="quick-data-note">
        <summary>{note.summary}</summary>
        <p>{note.text}</p>
      </details>
    </section>
  );
}
