// The account picker of a core detail view.
import { account_label_text } from "../cards/card_rules";
import { t } from "../i18n/engine";
import type { ProviderCard } from "../scheduler/readings";

/** An account as the picker lists it: its label, "Default profile" without one. */
export function account_option_label(card: Pick<ProviderCard, "accountLabel">): string {
  return account_label_text(card.accountLabel) ?? t("panel.defaultProfile");
}
