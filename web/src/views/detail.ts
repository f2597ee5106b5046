// The accounts of a core detail view and its account picker.
import { account_label_text } from "../cards/card_rules";
import { t } from "../i18n/engine";
import { live_claude } from "../scheduler/connections";
import type { CoreConnectionResult } from "../scheduler/core_usage";
import { provider_identities, type ProviderCard } from "../scheduler/readings";
import type { CoreProvider, Settings } from "../settings/record";

/** An account as the picker lists it: its label, "Default profile" without one. */
export function account_option_label(card: Pick<ProviderCard, "accountLabel">): string {
  return account_label_text(card.accountLabel) ?? t("panel.defaultProfile");
}

/** The accounts of a core detail view: the provider's cards, and outside demo mode a placeholder
 * for every result of that provider that has no card but an error. */
export function detail_accounts(
  provider: CoreProvider,
  cards: readonly ProviderCard[],
  results: readonly CoreConnectionResult[],
  settings: Settings,
): ProviderCard[] {
  const accounts = cards.filter((card) => card.id === provider);
  if (settings.demo) return accounts;
  for (const result of results) {
    if (result.id !== provider || result.provider !== undefined || result.error === undefined) continue;
    const history_only = provider === "claude" && !live_claude(settings);
    const placeholder: ProviderCard = {
      id: provider,
      ...provider_identities[provider],
      plan: "",
      initials: "",
      spendToday: null,
      metrics: [],
      historyLoading: result.historyLoading,
      tokenOnly: result.key.startsWith("token-"),
      connectionKey: result.key,
      quotaLoading: result.quotaLoading,
    };
    if (history_only) placeholder.historyOnly = true;
    else placeholder.quotaState = result.quotaFailure?.code ?? "unavailable";
    if (result.quotaFailure?.retryAt !== undefined) placeholder.retryAt = result.quotaFailure.retryAt;
    if (result.label !== undefined) placeholder.accountLabel = result.label;
    accounts.push(placeholder);
  }
  return accounts;
}

/** The selected account, else the first. */
export function shown_account(accounts: readonly ProviderCard[], selected: string): ProviderCard | undefined {
  return accounts.find((card) => (card.connectionKey ?? card.id) === selected) ?? accounts[0];
}

export function result_of(card: ProviderCard | undefined, results: readonly CoreConnectionResult[]): CoreConnectionResult | undefined {
  if (card === undefined) return undefined;
  const key = card.connectionKey ?? card.id;
  return results.find((result) => result.id === card.id && result.key === key);
}
