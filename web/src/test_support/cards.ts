// A live core card as the schedulers make it, for the tests of what reads cards.
import { provider_identities, type Metric, type ProviderCard } from "../scheduler/readings";

export function live_card(
  id: ProviderCard["id"],
  metrics: Metric[],
  fetchedAt: number,
  extra: Partial<ProviderCard> = {},
): ProviderCard {
  return {
    id,
    ...provider_identities[id],
    plan: "",
    initials: "",
    spendToday: null,
    metrics,
    fetchedAt,
    historyLoading: false,
    tokenOnly: false,
    connectionKey: id,
    quotaLoading: false,
    quotaState: "live",
    ...extra,
  };
}
