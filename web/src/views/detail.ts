// The accounts of a core provider's detail view: its cards and, outside demo mode, a stand-in card
// for every connection that failed before it had one, so that the error and its actions show.
import { t } from "../i18n/engine";
import type { CoreConnectionResult } from "../scheduler/core_usage";
import { account_label_text } from "../scheduler/connections";
import { provider_identities, type ProviderCard } from "../scheduler/readings";
import type { CoreProvider } from "../settings/record";

export interface DetailAccount {
  card: ProviderCard;
  /** The connection's result; absent for the sample cards of demo mode. */
  result?: CoreConnectionResult;
}

function placeholder_card(result: CoreConnectionResult, claude_live: boolean): ProviderCard {
  const history_only = result.id === "claude" && !claude_live;
  const card: ProviderCard = {
    id: result.id,
    ...provider_identities[result.id],
    plan: "",
    initials: "",
    spendToday: null,
    metrics: [],
    historyLoading: result.historyLoading,
    quotaLoading: false,
    tokenOnly: result.key.startsWith("token-"),
    connectionKey: result.key,
  };
  if (history_only) card.historyOnly = true;
  else card.quotaState = result.quotaFailure?.code ?? "unavailable";
  if (result.quotaFailure?.retryAt !== undefined) card.retryAt = result.quotaFailure.retryAt;
  if (result.label !== undefined) card.accountLabel = result.label;
  return card;
}

/** The provider's accounts in card order, stand-ins after the cards of their schedule. */
export function detail_accounts(
  provider: CoreProvider,
  cards: readonly ProviderCard[],
  results: readonly CoreConnectionResult[],
  options: { demo: boolean; claude_live: boolean },
): DetailAccount[] {
  const own = cards.filter((card) => card.id === provider);
  if (options.demo) return own.map((card) => ({ card }));
  const accounts: DetailAccount[] = own.map((card) => {
    const key = card.connectionKey ?? card.id;
    return { card, result: results.find((result) => result.id === provider && result.key === key) };
  });
  for (const result of results) {
    if (result.id !== provider || result.provider !== undefined || result.error === undefined) continue;
    accounts.push({ card: placeholder_card(result, options.claude_live), result });
  }
  return accounts;
}

/** The account shown: the selected connection key, else the first. */
export function shown_account(accounts: readonly DetailAccount[], selected: string): DetailAccount | undefined {
  return accounts.find((account) => account.card.connectionKey === selected && selected !== "") ?? accounts[0];
}

/** The account picker's entry text: the account label, "Default profile" without one. */
export function account_option_label(card: Pick<ProviderCard, "accountLabel">): string {
  return account_label_text(card.accountLabel) ?? t("panel.defaultProfile");
}
