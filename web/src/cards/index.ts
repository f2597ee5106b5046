// The provider cards and the unpriced-model list the views place.
//
// - CoreProviderCard {card: ProviderCard, detailed?, detail?: {result (health times), error, busy,
//   retry, reconnect}, foldable? (default true)}: overview form (folds by "core:<id>:<connectionKey>")
//   or, with `detailed`, the detail form. Reads settings, now, in_shell and the folds from use_panel().
// - AdditionalProviderCard {result: AdditionalResult, detailed?, retry, foldable?}: the same for an
//   additional connection (fold key "additional:<id>").
// - UnpricedModelList {models: {model, tokens}[], account?}: the unpriced-model disclosure.
// The costs view takes the history rules it shares with the cards from history_rules.ts.
import "./cards.css";

export { AdditionalProviderCard } from "./additional_card";
export { CoreProviderCard } from "./core_card";
export { UnpricedModelList } from "./history_panel";
