// The costs view: the range tabs, the total of the priced rows, the rows by provider and the notes
// on what the estimate covers.
import { active_language, t } from "../i18n/engine";
import { UnpricedModelList } from "../cards";
import { sample_spend } from "../cards/demo_readings";
import { use_localizer } from "../i18n/use_language";
import { use_panel } from "../panel_context/panel_context";
import { Icon } from "../ui/icons";
import { ProviderBrand } from "../ui/marks";
import { cost_ranges, cost_rows, cost_total, rate_dates, sample_cost_rows, shows_window_labels, unpriced_total, type CostRow } from "./costs";
import "./views.css";

function RowAmount({ row }: { row: CostRow }) {
  const loc = active_language();
  if (row.cost === undefined) return <span className="costs-row-status">{row.status}</span>;
  return <span className="costs-row-amount tabular">{loc.currency_text(row.cost, "USD")}</span>;
}

export function CostsView() {
  const loc = use_localizer();
  const panel = use_panel();
  const { demo, cost_range } = panel;
  const rows = demo
    ? sample_cost_rows(panel.core_cards, (id) => sample_spend[id], cost_range, loc)
    : cost_rows(panel.core.results, cost_range, loc);
  const total = cost_total(rows, cost_range, demo, loc);
  const window_labels = shows_window_labels(rows, cost_range);
  const unpriced = demo ? 0 : unpriced_total(rows);

  return (
    <div className="costs-view" aria-label={t("panel.costs.label")}>
      <div className="costs-ranges" role="group" aria-label={t("panel.costs.ranges")}>
        {cost_ranges.map((range) => (
          <button
            key={range}
            type="button"
            className={range === cost_range ? "costs-range is-current" : "costs-range"}
            aria-pressed={range === cost_range}
            onClick={() => panel.set_cost_range(range)}
          >
            {loc.cost_range_name(range)}
          </button>
        ))}
      </div>

      {total.priced ? (
        <section className="costs-total" aria-label={total.label}>
          <p className="quick-section-label">
            {t(demo ? "panel.costs.sampleSpending" : "panel.costs.estimatedValue")} <span className="costs-currency">USD</span>
          </p>
          <p className="quick-cost-total">{loc.currency_text(total.sum, "USD")}</p>
          <p className="quick-caption">{total.caption}</p>
        </section>
      ) : (
        <div className="costs-empty">
          <Icon name="info" />
          {demo ? (
            <p>{t("panel.costs.previewEmpty")}</p>
          ) : (
            <div>
              <p>{t("panel.costs.noValueYet")}</p>
              <p className="quick-caption">{t("panel.costs.needsPrices")}</p>
            </div>
          )}
        </div>
      )}

      {rows.length > 0 && (
        <section className="costs-providers" aria-labelledby="costs-by-provider">
          <h2 id="costs-by-provider" className="quick-section-label">
            {t("panel.costs.byProvider")}
          </h2>
          <ul className="costs-rows">
            {rows.map((row) => (
              <li key={`${row.provider}:${row.key}`} className="costs-row">
                <ProviderBrand id={row.provider} size={22} />
                <div className="costs-row-name">
                  <span>{row.name}</span>
                  {row.note !== undefined && <span className="quick-caption">{row.note}</span>}
                  {window_labels && row.window_label !== undefined && <span className="quick-caption">{row.window_label}</span>}
                </div>
                <RowAmount row={row} />
              </li>
            ))}
          </ul>
        </section>
      )}

      <div className="costs-notes">
        <p className="quick-caption">{t(demo ? "panel.costs.sampleDisclaimer" : "panel.costs.disclaimer")}</p>
        {panel.shown_additional.length > 0 && <p className="quick-caption">{t("panel.costs.additionalNote")}</p>}
        {unpriced > 0 && <p className="quick-caption">{t("panel.costs.excludesUnpriced", unpriced)}</p>}
        {rows.map((row) => (
          <UnpricedModelList key={`${row.provider}:${row.key}`} models={row.unpriced_models} account={row.name} />
        ))}
        {rate_dates(rows).map((date) => (
          <p key={date} className="quick-caption">
            {t("provider.history.ratesUpdated", loc.calendar_date(date, true))}
          </p>
        ))}
      </div>
    </div>
  );
}
