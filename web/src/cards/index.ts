// The provider cards and the history pieces the views place.
//
// - CoreProviderCard {card: ProviderCard, detailed?, detail?: {result (health times), error, busy,
//   retry, reconnect}, foldable? (default true)}: overview form (folds by "core:<id>:<connectionKey>")
//   or, with `detailed`, the detail form. Reads settings, now, in_shell and the folds from use_panel().
// - AdditionalProviderCard {result: AdditionalResult, detailed?, retry, foldable?}: the same for an
//   additional connection (fold key "additional:<id>").
// - HistoryPanel {history, provider ("claude" | "codex"), time_format}: chart, totals, models, note.
// - UsageHistoryChart {history}: the usage trend chart alone.
// - UnpricedModelList {models: {model, tokens}[], account?}: the unpriced-model disclosure.
// - window_summary(history, days?) and day_shown(history, date): the history rules the costs view
//   shares with the cards.
// None but the two cards needs the panel context.
import "./cards.css";

export { AdditionalProviderCard, type AdditionalProviderCardProps } from "./additional_card";
export { CoreProviderCard, type CoreCardDetail, type CoreProviderCardProps } from "./core_card";
export { HistoryPanel, UnpricedModelList, UsageHistoryChart } from "./history_panel";
export { additional_fold_key, core_fold_key } from "./card_rules";
export { day_shown, day_value, window_summary, type DayShown, type ModelTokens, type WindowSummary } from "./history_rules";
