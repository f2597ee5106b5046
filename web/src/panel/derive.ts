// What the panel root derives from the settings and the schedulers' results on every render:
// the rail's entries and the fallbacks to the overview, the folds, the header's title and plan
// chip, the status text, the next moment the screen changes by itself, the
// footer's minutes and the status lines.
import { findCatalogEntry } from "../catalog";
import { freshness_window_ms } from "../alerts/fresh_readings";
import { sample_cards } from "../cards/demo_readings";
import type { Localizer } from "../i18n/localizer";
import type { AdditionalResult } from "../scheduler/additional_usage";
import { additional_order, sort_by_additional_order } from "../scheduler/additional_order";
import {
  account_label_text,
  connected_core_providers,
  shown_additional_connections,
} from "../scheduler/connections";
import { core_cards, interval_setting_ms, type CoreConnectionResult } from "../scheduler/core_usage";
import { additional_expiry, plan_text, provider_identities, visible_windows, type ProviderCard } from "../scheduler/readings";
import { is_core_provider, type AdditionalConnection, type CoreProvider, type Settings } from "../settings/record";
import type { PanelView } from "../panel_context/panel_context";

export const max_timer_ms = 2_147_483_647;
export const max_expanded_cards = 80;

export interface Connections {
  core_cards: ProviderCard[];
  connected_core: CoreProvider[];
  shown_additional: AdditionalConnection[];
  additional_results: AdditionalResult[];
  anything_connected: boolean;
}

export function derive_connections(
  settings: Settings,
  core_results: readonly CoreConnectionResult[],
  additional: readonly AdditionalResult[],
  started_at: number,
  locale?: string,
): Connections {
  const order = additional_order(settings, locale);
  const connected_core = connected_core_providers(settings);
  const shown_additional = sort_by_additional_order(shown_additional_connections(settings), order);
  return {
    core_cards: settings.demo ? sample_cards(settings, started_at) : core_cards(core_results, settings),
    connected_core,
    shown_additional,
    additional_results: sort_by_additional_order(additional, order),
    anything_connected: connected_core.length > 0 || shown_additional.length > 0,
  };
}

export const additional_view_prefix = "additional:";

export function additional_view_id(view: string): string | undefined {
  return view.startsWith(additional_view_prefix) ? view.slice(additional_view_prefix.length) : undefined;
}

/** The view to draw: the overview instead of a detail view whose connection went away, and
 * instead of the costs view once nothing is connected. */
export function fallback_view(view: PanelView, connections: Pick<Connections, "connected_core" | "shown_additional" | "anything_connected">): PanelView {
  if (is_core_provider(view) && !connections.connected_core.includes(view)) return "overview";
  const additional = additional_view_id(view);
  if (additional !== undefined && !connections.shown_additional.some((connection) => connection.id === additional)) return "overview";
  if (view === "costs" && !connections.anything_connected) return "overview";
  return view;
}

/** The list after a toggle: the key removed when present, else appended; the last 80 kept. */
export function toggle_fold_list(list: readonly string[], key: string): string[] {
  const next = list.includes(key) ? list.filter((item) => item !== key) : [...list, key];
  return next.slice(-max_expanded_cards);
}

export function view_title(view: PanelView, loc: Localizer): string {
  const additional = additional_view_id(view);
  if (additional !== undefined) return findCatalogEntry(additional)?.name ?? additional;
  if (is_core_provider(view)) return provider_identities[view].name;
  switch (view) {
    case "costs":
      return loc.t("panel.pages.cost");
    case "connections":
      return loc.t("panel.pages.connections");
    case "settings":
      return loc.t("panel.pages.settings");
    case "help":
      return loc.t("panel.pages.about");
    default:
      return loc.t("panel.pages.overview");
  }
}

/** The plan chip of a core detail view's shown card. */
export function core_plan_chip(card: ProviderCard, now: number, loc: Localizer): string {
  if (card.historyOnly === true) return loc.t("panel.plan.localHistory");
  if (visible_windows(card, now).length > 0) {
    return card.cached === true ? loc.t("panel.plan.cachedQuotas") : loc.native_text(plan_text(card));
  }
  if (card.quotaLoading) return loc.t("panel.plan.reading");
  if (card.quotaState === "rate_limited") return loc.t("panel.plan.rateLimited");
  if (card.quotaState === "sign_in_required") return loc.t("panel.plan.signIn");
  return loc.t("panel.plan.unavailable");
}

export interface StatusInputs {
  demo: boolean;
  view: PanelView;
  /** The card shown in a core detail view. */
  account?: ProviderCard;
  /** Its result. */
  account_result?: CoreConnectionResult;
  /** The result of an additional detail view. */
  additional_result?: AdditionalResult;
  core_updated_at: number | null;
  additional_results: readonly AdditionalResult[];
  anything_connected: boolean;
  loading: boolean;
  now: number;
  time_format: Settings["timeFormat"];
}

function latest(times: readonly (number | null | undefined)[]): number | undefined {
  let best: number | undefined;
  for (const time of times) if (typeof time === "number" && (best === undefined || time > best)) best = time;
  return best;
}

function base_status(inputs: StatusInputs, retry_at: number | undefined, loc: Localizer): string {
  const { account, view } = inputs;
  const time = (at: number) => loc.time_of_day(at, inputs.time_format);
  if (inputs.demo) return loc.t("panel.status.sampleDataOnly");
  if (account?.historyOnly === true) {
    return account.history !== undefined ? loc.t("panel.status.scanned", time(account.history.scannedAt)) : loc.t("panel.status.recordedLocalHistory");
  }
  const core_detail = is_core_provider(view);
  const additional_detail = additional_view_id(view) !== undefined;
  const last_success = core_detail
    ? inputs.account_result?.lastSuccessAt
    : additional_detail
      ? inputs.additional_result?.lastSuccessAt
      : latest([inputs.core_updated_at, ...inputs.additional_results.map((result) => result.lastSuccessAt)]);
  if (last_success !== undefined) {
    if (!core_detail && !additional_detail) return loc.t("panel.status.updated", time(last_success));
    const cached = core_detail ? account?.cached === true : inputs.additional_result?.snapshot?.cached === true;
    return cached ? loc.t("panel.status.cachedFrom", time(last_success)) : loc.t("panel.status.fetched", time(last_success));
  }
  if (account?.quotaState === "rate_limited" || retry_at !== undefined) return loc.t("panel.status.usageRateLimited");
  if (account?.history !== undefined) return loc.t("panel.status.scanned", time(account.history.scannedAt));
  if (inputs.anything_connected) return inputs.loading ? loc.t("panel.tray.readingUsage") : loc.t("panel.tray.usageUnavailable");
  return loc.t("panel.status.connectToRefresh");
}

/** The footer's status text, with the retry duration while a retry time lies ahead. */
export function status_text(inputs: StatusInputs, loc: Localizer): string {
  const retry = inputs.account?.retryAt ?? inputs.additional_result?.retryAt;
  const retry_at = retry !== undefined && retry > inputs.now ? retry : undefined;
  const status = base_status(inputs, retry_at, loc);
  if (inputs.demo || retry_at === undefined) return status;
  return loc.t("panel.status.withRetry", status, loc.retry_duration(retry_at, inputs.now));
}

/** The next moment something on screen changes by itself: a reset, a reading going stale or
 * leaving the screen. Undefined when nothing is due (and always in demo mode). */
export function next_change_at(
  settings: Pick<Settings, "demo" | "refreshMinutes">,
  cards: readonly ProviderCard[],
  additional: readonly AdditionalResult[],
  now: number,
): number | undefined {
  if (settings.demo) return undefined;
  const interval = interval_setting_ms(settings);
  const fresh_limit = freshness_window_ms(settings.refreshMinutes);
  const candidates: number[] = [];
  const common = (fetched: number, resets: readonly (number | null)[]) => {
    for (const reset of resets) if (reset !== null) candidates.push(reset);
    candidates.push(fetched, fetched + 2 * interval + 1);
  };
  for (const card of cards) {
    const fetched = card.fetchedAt;
    if (typeof fetched !== "number") continue;
    common(fetched, card.metrics.map((metric) => metric.resetAt));
    if (card.cached === true) {
      if (visible_windows(card, now).length > 0) {
        candidates.push(fetched + 86_400_001);
        if (card.metrics.some((metric) => metric.resetAt === null)) candidates.push(fetched + 300_001);
      }
    } else {
      candidates.push(fetched + fresh_limit + 1);
      if (card.claudeExtraUsage !== undefined) candidates.push(fetched + 300_001);
    }
  }
  for (const result of additional) {
    const snapshot = result.snapshot;
    if (snapshot === undefined || typeof snapshot.fetchedAt !== "number") continue;
    common(snapshot.fetchedAt, snapshot.metrics.map((metric) => metric.resetAt));
    if (snapshot.cached) candidates.push(additional_expiry(snapshot));
    else candidates.push(snapshot.fetchedAt + fresh_limit + 1);
  }
  const later = candidates.filter((time) => Number.isFinite(time) && time > now);
  return later.length === 0 ? undefined : Math.min(...later);
}

/** The delay of the one timer for `at`, capped to what a timer can hold. */
export function timer_delay(at: number, now: number): number {
  return Math.min(max_timer_ms, Math.max(0, at - now));
}

/** The footer's "Next update in {minutes}m". */
export function next_update_minutes(
  settings: Pick<Settings, "demo" | "refreshMinutes">,
  next_refresh_at: number | null,
  last_manual_refresh: number,
  now: number,
): number {
  const minutes_until = (at: number) => Math.max(1, Math.ceil((at - now) / 60_000));
  if (settings.demo) {
    const interval = interval_setting_ms(settings);
    const passed = Math.max(0, now - last_manual_refresh);
    return minutes_until(last_manual_refresh + (Math.floor(passed / interval) + 1) * interval);
  }
  if (next_refresh_at !== null) return minutes_until(next_refresh_at);
  return Math.max(5, settings.refreshMinutes);
}

/** The lines below a view: the core results of the view that are still loading without a card
 * or that failed. */
export function status_lines(
  view: PanelView,
  results: readonly CoreConnectionResult[],
  shown: ProviderCard | undefined,
  demo: boolean,
  loc: Localizer,
): string[] {
  if (demo) return [];
  let belonging: readonly CoreConnectionResult[];
  if (view === "overview") belonging = results;
  else if (is_core_provider(view)) {
    const shown_key = shown === undefined ? undefined : (shown.connectionKey ?? shown.id);
    belonging = results.filter((result) => result.id === view && result.key !== shown_key);
  } else return [];
  const lines: string[] = [];
  for (const result of belonging) {
    const label = account_label_text(result.label);
    const name = provider_identities[result.id].name + (label === undefined ? "" : ` · ${label}`);
    if (result.loading && result.provider === undefined) lines.push(loc.t("panel.readingProvider", name));
    else if (result.error !== undefined) lines.push(loc.t("panel.providerFailed", name, loc.native_text(result.error)));
  }
  return lines;
}
