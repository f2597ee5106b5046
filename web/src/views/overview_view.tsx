// The overview: the low-allowance list, then one card per connection, or an invitation to choose
// providers when nothing is connected; in demo mode the sample spend leads to the costs view.
import { AdditionalProviderCard, CoreProviderCard } from "../cards";
import { use_localizer } from "../i18n/use_language";
import { use_panel } from "../panel_context/panel_context";
import { LowAllowances } from "./low_allowances";
import { low_allowance_rows, sample_spend_today } from "./overview";
import "./views.css";

export function OverviewView() {
  const loc = use_localizer();
  const panel = use_panel();
  const { settings, demo, core_cards } = panel;
  const rows = low_allowance_rows(settings, core_cards, panel.additional_results, panel.now);
  const empty = core_cards.length === 0 && panel.shown_additional.length === 0 && !panel.core.loading;
  const classes = settings.compactOverview === true ? "quick-providers is-compact" : "quick-providers";

  return (
    <div className="overview-view">
      {!demo && <LowAllowances rows={rows} />}
      {empty ? (
        <div className="overview-empty">
          <p>{loc.t("panel.overview.empty")}</p>
          <button type="button" className="button primary" onClick={() => panel.go_to_view("connections")}>
            {loc.t("panel.overview.chooseProviders")}
          </button>
        </div>
      ) : (
        <div className={classes}>
          {core_cards.map((card) => (
            <CoreProviderCard key={`${card.id}:${card.connectionKey ?? card.id}`} card={card} />
          ))}
          {panel.additional_results.map((result) => (
            <AdditionalProviderCard key={result.id} result={result} retry={() => panel.additional.refresh(result.id)} />
          ))}
        </div>
      )}
      {demo && core_cards.length > 0 && (
        <button type="button" className="button overview-sample-spend" onClick={() => panel.go_to_view("costs")}>
          {loc.t("panel.overview.sampleSpendToday")}{" "}
          <span className="tabular">{loc.currency_text(sample_spend_today(core_cards), "USD")}</span>
        </button>
      )}
    </div>
  );
}
