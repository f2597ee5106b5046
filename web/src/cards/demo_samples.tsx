// The sample sections of a detail card in demo mode: sample spending, a fortnight's trend and the
// model shares, marked as illustrative.
import { use_localizer } from "../i18n/use_language";
import type { ProviderCard } from "../scheduler/readings";
import { sample_spend } from "./demo_readings";
import { TrendChart } from "./history_panel";
import { StatList } from "./parts";
import { sample_cost, sample_trend_heights } from "./sample_rules";

const sample_models: Record<ProviderCard["id"], readonly [string, number][]> = {
  claude: [
    ["Opus", 62],
    ["Sonnet", 35],
    ["Haiku", 3],
  ],
  codex: [
    ["Codex", 78],
    ["Codex Mini", 22],
  ],
  cursor: [
    ["Auto", 72],
    ["Selected model", 28],
  ],
};

export function DemoSamples({ card }: { card: ProviderCard }) {
  const loc = use_localizer();
  const series = sample_spend[card.id];
  const usd = (value: number | undefined) => (value === undefined ? loc.t("common.unavailable") : loc.currency_text(value));
  const heights = sample_trend_heights(series);
  return (
    <section className="quick-history quick-samples">
      <StatList
        label={loc.t("provider.sample.spending", card.name)}
        rows={[
          { title: loc.t("panel.costs.today"), text: usd(card.spendToday ?? undefined) },
          { title: loc.t("panel.costs.yesterday"), text: usd(sample_cost(0, series, "Yesterday")) },
          { title: loc.t("common.lastDays", 30), text: usd(sample_cost(0, series, "30 Days")) },
        ]}
      />
      <TrendChart
        label={loc.t("provider.sample.trend", card.name)}
        bars={series.map((value, index) => ({ height: heights[index], title: loc.currency_text(value) }))}
      />
      <ul className="quick-models">
        {sample_models[card.id].map(([name, share]) => (
          <li key={name}>
            <span className="quick-model-name">{loc.native_text(name)}</span>
            <span className="tabular">{loc.t("provider.history.share", share)}</span>
          </li>
        ))}
      </ul>
      <p className="quick-caption">{loc.t("provider.sample.note")}</p>
    </section>
  );
}
