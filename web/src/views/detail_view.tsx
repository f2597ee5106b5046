// The detail views: one core provider's accounts (with a picker when there are several) drawn as a
// full card, and one additional connection's card.
import { findCatalogEntry } from "../catalog";
import { AdditionalProviderCard, CoreProviderCard } from "../cards";
import { use_localizer } from "../i18n/use_language";
import { use_panel } from "../panel_context/panel_context";
import type { CoreProvider } from "../settings/record";
import { AppSelect } from "../ui/select";
import { account_option_label, detail_accounts, result_of, shown_account } from "./detail";
import "./views.css";

export function CoreDetailView({ provider }: { provider: CoreProvider }) {
  const loc = use_localizer();
  const panel = use_panel();
  const accounts = detail_accounts(provider, panel.core_cards, panel.core.results, panel.settings);
  const card = shown_account(accounts, panel.selected_account);

  if (card === undefined) {
    if (panel.core.loading) return null;
    return (
      <div className="detail-view detail-empty">
        <p>{loc.t("panel.notConnected")}</p>
        <button type="button" className="button primary" onClick={() => panel.go_to_view("connections")}>
          {loc.t("panel.connectionOptions")}
        </button>
      </div>
    );
  }

  const result = result_of(card, panel.core.results);
  const key = card.connectionKey ?? card.id;
  const busy = card.historyOnly === true ? result?.historyLoading === true : result?.quotaLoading === true;
  return (
    <div className="detail-view">
      {accounts.length > 1 && (
        <div className="detail-account">
          <span id="detail-account-label">{loc.t("panel.localAccount")}</span>
          <AppSelect
            labelledBy="detail-account-label"
            options={accounts.map((account) => ({ value: account.connectionKey ?? account.id, label: account_option_label(account) }))}
            value={key}
            onChange={(value) => panel.set_selected_account(value)}
          />
        </div>
      )}
      <CoreProviderCard
        key={key}
        card={card}
        detailed
        detail={{
          ...(result === undefined ? {} : { result }),
          ...(result?.error === undefined ? {} : { error: result.error }),
          busy,
          retry: () => panel.core.refresh(key),
          reconnect: () => panel.go_to_view("connections"),
        }}
      />
    </div>
  );
}

export function AdditionalDetailView({ id }: { id: string }) {
  const loc = use_localizer();
  const panel = use_panel();
  const result = panel.additional_results.find((entry) => entry.id === id);
  if (result !== undefined) {
    return (
      <div className="detail-view">
        <AdditionalProviderCard result={result} detailed retry={() => panel.additional.refresh(id)} />
      </div>
    );
  }
  const connection = panel.shown_additional.find((entry) => entry.id === id);
  const name = connection?.label ?? findCatalogEntry(id)?.name ?? id;
  return (
    <div className="detail-view">
      <article className="quick-provider quick-detail" aria-label={loc.t("provider.additional.usage", name)} aria-busy="true">
        <p className="quick-caption" role="status">
          {loc.t("provider.additional.reading", name)}
        </p>
      </article>
    </div>
  );
}
