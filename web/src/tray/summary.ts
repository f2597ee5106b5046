// What the tray shows, computed on every render from the readings and the settings: the one
// reading on the icon, the readings side by side, the warnings and the tooltip text.
import { findCatalogEntry } from "../catalog";
import { active_language } from "../i18n/engine";
import { percent_left, type Localizer } from "../i18n/localizer";
import type { Settings, TrayPin } from "../settings/record";
import type { AdditionalResult } from "../scheduler/additional_usage";
import {
  additional_connection_prefix,
  connected_core_providers,
  live_claude,
  shown_additional_connections,
} from "../scheduler/connections";
import { interval_setting_ms, type CoreConnectionResult } from "../scheduler/core_usage";
import {
  amount_text,
  can_show_tray_value,
  provider_identities,
  visible_additional,
  visible_windows,
  type AdditionalSnapshot,
  type Amount,
  type Metric,
  type ProviderCard,
} from "../scheduler/readings";
import { is_core_provider } from "../settings/record";
import { connection_choices } from "./connection_choices";
import { amount_value, fit_items, fit_summary, is_accepted_status } from "./limits";

export interface TrayStatus {
  provider: string;
  remaining?: number;
  value?: string;
  cached: boolean;
  demo: boolean;
  warning: boolean;
}

export interface TrayItem {
  description: string;
  status: TrayStatus;
}

/** The view the panel shows: "overview", a core id with the selected account's connection key,
 * "additional:" and a catalogue id, or another page. */
export interface OpenPage {
  view: string;
  account?: string;
}

export interface TrayInputs {
  settings: Settings;
  /** The core cards in the user's provider order (demo: the sample cards). */
  cards: readonly ProviderCard[];
  core_results: readonly CoreConnectionResult[];
  /** The additional results in the user's order. */
  additional: readonly AdditionalResult[];
  now: number;
  page?: OpenPage;
}

export interface TraySummary {
  summary: string;
  status: TrayStatus | null;
  items?: TrayStatus[];
  more?: number;
}

export interface TrayComposition {
  args: TraySummary;
  /** Changes whenever the call's arguments would. */
  signature: string;
  /** The windows the pin can choose from (the settings page's pin menu). */
  pin_windows: Metric[];
}

export const no_window_value = "\u2014";
export const loading_value = "\u2026";
const low_left = 25;

type TrayMetric = Settings["trayMetric"];

/** Windows that can be shown as a share: a window without a finite share has nothing to show. */
function shown_windows(windows: readonly Metric[]): (Metric & { usedPercent: number })[] {
  return windows.filter((metric): metric is Metric & { usedPercent: number } => Number.isFinite(metric.usedPercent));
}

/** The window the tray reads: the most used, the first weekly one, or the session. */
export function choose_window(windows: readonly Metric[], choice: TrayMetric = "session"): (Metric & { usedPercent: number }) | undefined {
  const candidates = shown_windows(windows);
  if (candidates.length === 0) return undefined;
  if (choice === "lowest") {
    return candidates.reduce((best, metric) => (metric.usedPercent > best.usedPercent ? metric : best));
  }
  const found =
    choice === "weekly"
      ? candidates.find((metric) => metric.label.toLowerCase().includes("weekly"))
      : candidates.find((metric) => metric.label === "Session");
  return found ?? candidates[0];
}

/** The percentage on the badge: exact at 0 and 100, else rounded and kept within 1..99. */
export function shown_percentage(left: number): number {
  if (left === 0 || left === 100) return left;
  return Math.min(99, Math.max(1, Math.round(left)));
}

function limit_text(loc: Localizer, name: string, window: Metric & { usedPercent: number }): string {
  return loc.t("panel.tray.limit", name, loc.native_text(window.label), loc.percent_text(percent_left(window.usedPercent)));
}

function cached_suffix(loc: Localizer, cached: boolean | undefined): string {
  return cached === true ? loc.t("common.cachedSuffix") : "";
}

export function core_tray_line(card: ProviderCard, window: Metric & { usedPercent: number }, loc: Localizer): string {
  return limit_text(loc, card.name, window) + cached_suffix(loc, card.cached);
}

export function additional_tray_line(
  snapshot: AdditionalSnapshot,
  window: (Metric & { usedPercent: number }) | undefined,
  amount: Amount | undefined,
  loc: Localizer,
): string {
  let reading: string;
  if (window !== undefined) reading = limit_text(loc, "", window).replace(/^\s/, "");
  else if (amount !== undefined) reading = `${loc.native_text(amount.label)}: ${amount_text(amount, loc)}`;
  else reading = loc.t("panel.tray.usageUnavailable");
  return `${snapshot.name} · ${reading}${cached_suffix(loc, snapshot.cached)}`;
}

function window_status(
  provider: string,
  window: Metric & { usedPercent: number },
  flags: { cached: boolean; demo: boolean },
): TrayStatus {
  const left = percent_left(window.usedPercent);
  return {
    provider,
    remaining: shown_percentage(left),
    cached: flags.cached,
    demo: flags.demo,
    warning: !flags.demo && left <= low_left,
  };
}

function pinned_card(cards: readonly ProviderCard[], pin: TrayPin): ProviderCard | undefined {
  return cards.find(
    (card) => card.id === pin.provider && (card.connectionKey ?? card.id) === pin.connection && card.historyOnly !== true,
  );
}

/** The pinned reading and the windows it can choose from. */
export function pinned_status(
  pin: TrayPin,
  inputs: TrayInputs,
  loc: Localizer = active_language(),
): { item: TrayItem; windows: Metric[] } {
  const { settings, now } = inputs;
  const choice = connection_choices(settings).find(
    (candidate) => candidate.connection === pin.connection && candidate.provider === pin.provider,
  );
  let windows: Metric[] = [];
  let cached = false;
  if (choice !== undefined) {
    const card = pinned_card(inputs.cards, pin);
    if (card !== undefined) {
      windows = visible_windows(card, now);
      cached = card.cached === true;
    } else if (pin.connection === additional_connection_prefix + pin.provider) {
      const snapshot = inputs.additional.find((result) => result.id === pin.provider)?.snapshot;
      if (snapshot !== undefined) {
        windows = visible_additional(snapshot, now).metrics;
        cached = snapshot.cached;
      }
    }
    windows = windows.filter((metric) => metric.resetAt === null || metric.resetAt > now);
  }
  const window =
    pin.metric !== undefined
      ? shown_windows(windows).find((metric) => metric.label === pin.metric)
      : choose_window(windows, settings.trayMetric);
  const name =
    choice?.name ??
    findCatalogEntry(pin.provider)?.name ??
    (is_core_provider(pin.provider) ? provider_identities[pin.provider].name : pin.provider);
  let status: TrayStatus;
  let description: string;
  if (window !== undefined) {
    status = { ...window_status(pin.provider, window, { cached, demo: false }), warning: percent_left(window.usedPercent) <= low_left };
    description = limit_text(loc, name, window);
  } else {
    status = { provider: pin.provider, value: no_window_value, cached, demo: false, warning: false };
    description = [name, loc.native_text(pin.metric), loc.t("panel.tray.usageUnavailable")]
      .filter((part): part is string => part !== undefined && part !== "")
      .join(" · ");
  }
  return { item: { description: description + cached_suffix(loc, cached), status }, windows };
}

/** The readings of a several-provider display: one per provider, core cards first. */
export function tray_items(inputs: TrayInputs, loc: Localizer = active_language()): TrayItem[] {
  const { settings, now } = inputs;
  const items: TrayItem[] = [];
  const has_item = (provider: string) => items.some((item) => item.status.provider === provider);
  for (const card of inputs.cards) {
    if (card.historyOnly === true || has_item(card.id)) continue;
    const window = choose_window(visible_windows(card, now), settings.trayMetric);
    if (window === undefined) continue;
    items.push({
      description: core_tray_line(card, window, loc),
      status: window_status(card.id, window, { cached: card.cached === true, demo: settings.demo }),
    });
  }
  for (const result of inputs.additional) {
    const snapshot = result.snapshot;
    if (snapshot === undefined || !can_show_tray_value(result.id) || has_item(result.id)) continue;
    const visible = visible_additional(snapshot, now);
    const window = choose_window(visible.metrics, settings.trayMetric);
    const amount = visible.amounts[0];
    if (window !== undefined) {
      items.push({
        description: additional_tray_line(snapshot, window, undefined, loc),
        status: window_status(result.id, window, { cached: snapshot.cached, demo: false }),
      });
    } else if (amount !== undefined) {
      // An amount too long for the tray leaves its provider out of the display.
      const value = amount_value(amount, loc);
      if (value === undefined) continue;
      items.push({
        description: additional_tray_line(snapshot, undefined, amount, loc),
        status: { provider: result.id, value, cached: snapshot.cached, demo: false, warning: false },
      });
    }
  }
  return items;
}

function reading_warnings(
  reading: { cached?: boolean; fetchedAt?: number; metrics: readonly Metric[] },
  now: number,
  interval_ms: number,
  loc: Localizer,
): string[] {
  const warnings: string[] = [];
  if (reading.cached === true) warnings.push(loc.t("provider.warnings.cached"));
  const fetched = reading.fetchedAt;
  if (fetched !== undefined && Number.isFinite(fetched)) {
    if (now < fetched) warnings.push(loc.t("provider.warnings.future"));
    if (now - fetched > 2 * interval_ms) warnings.push(loc.t("provider.warnings.outOfDate"));
  }
  for (const metric of reading.metrics) {
    if (metric.resetAt !== null && metric.resetAt <= now) {
      warnings.push(loc.t("provider.warnings.resetDue", loc.native_text(metric.label)));
    }
  }
  return warnings;
}

function exhausted(windows: readonly Metric[], loc: Localizer): string[] {
  return windows
    .filter((metric) => metric.usedPercent !== null && metric.usedPercent >= 100)
    .map((metric) => loc.t("provider.warnings.exhausted", loc.native_text(metric.label)));
}

function failure_warning(error: string, usage_failed: boolean, loc: Localizer): string {
  if (error.startsWith("Saved connection is locked.")) return loc.t("connections.keychain.unlockSaved");
  return usage_failed ? loc.t("provider.warnings.usageFailed") : loc.t("provider.warnings.historyFailed");
}

/** Every warning of the readings, each once, first occurrence first. */
export function tray_warnings(
  inputs: Pick<TrayInputs, "core_results" | "additional" | "now" | "settings">,
  extra: ProviderCard | undefined,
  loc: Localizer = active_language(),
): string[] {
  const { now } = inputs;
  const interval_ms = interval_setting_ms(inputs.settings);
  const warnings: string[] = [];
  const add = (name: string, texts: string[]) => {
    for (const text of texts) warnings.push(loc.t("provider.warnings.named", name, text));
  };
  for (const result of inputs.core_results) {
    const name = provider_identities[result.id].name;
    if (result.error !== undefined) add(name, [failure_warning(result.error, result.quotaFailure !== undefined, loc)]);
    if (result.provider !== undefined) add(name, exhausted(visible_windows(result.provider, now), loc));
  }
  for (const result of inputs.additional) {
    const snapshot = result.snapshot;
    const name = snapshot?.name ?? result.label;
    if (result.error !== undefined) add(name, [failure_warning(result.error, true, loc)]);
    if (snapshot === undefined) continue;
    add(name, reading_warnings(snapshot, now, interval_ms, loc));
    if (snapshot.warning === true) add(name, [loc.t("provider.warnings.providerWarning")]);
    add(name, exhausted(visible_additional(snapshot, now).metrics, loc));
  }
  if (extra !== undefined) add(extra.name, reading_warnings(extra, now, interval_ms, loc));
  return [...new Set(warnings)];
}

interface MainAdditional {
  result: AdditionalResult;
  snapshot: AdditionalSnapshot;
  window?: Metric & { usedPercent: number };
  amount?: Amount;
  /** The amount text, when the reading shows an amount rather than a window. */
  amount_text?: string;
  /** That amount as the tray takes it; undefined when it is too long. */
  amount_value?: string;
}

function main_core_card(inputs: TrayInputs): ProviderCard | undefined {
  const { cards, now, page } = inputs;
  const shows = (card: ProviderCard | undefined) =>
    card !== undefined && card.historyOnly !== true && shown_windows(visible_windows(card, now)).length > 0;
  if (page !== undefined && is_core_provider(page.view)) {
    const accounts = cards.filter((card) => card.id === page.view);
    const selected = accounts.find((card) => card.connectionKey === page.account) ?? accounts[0];
    if (shows(selected)) return selected;
  }
  return cards.find(shows);
}

function main_additional(inputs: TrayInputs, core_found: boolean, loc: Localizer): MainAdditional | undefined {
  const { additional, now, page, settings } = inputs;
  const open_id = page?.view.startsWith(additional_connection_prefix) ? page.view.slice(additional_connection_prefix.length) : undefined;
  const open = additional.filter((result) => result.id === open_id);
  const candidates = core_found ? open : [...open, ...additional.filter((result) => result.id !== open_id)];
  for (const result of candidates) {
    const snapshot = result.snapshot;
    if (snapshot === undefined || !can_show_tray_value(result.id)) continue;
    const visible = visible_additional(snapshot, now);
    if (visible.metrics.length + visible.amounts.length === 0) continue;
    const window = choose_window(visible.metrics, settings.trayMetric);
    const amount = visible.amounts[0];
    const shows_amount = window === undefined && amount !== undefined;
    return {
      result,
      snapshot,
      window,
      amount,
      amount_text: shows_amount ? amount_text(amount, loc) : undefined,
      amount_value: shows_amount ? amount_value(amount, loc) : undefined,
    };
  }
  return undefined;
}

function loading_provider(inputs: TrayInputs): string | undefined {
  const { settings, core_results, additional, page } = inputs;
  const claude_live = live_claude(settings);
  const loading: string[] = connected_core_providers(settings).filter(
    (id) =>
      (id !== "claude" || claude_live) && core_results.some((result) => result.id === id && result.quotaLoading),
  );
  for (const connection of shown_additional_connections(settings)) {
    const result = additional.find((candidate) => candidate.id === connection.id);
    if (can_show_tray_value(connection.id) && result?.loading === true) loading.push(connection.id);
  }
  const open = page === undefined ? undefined : page.view.startsWith(additional_connection_prefix) ? page.view.slice(additional_connection_prefix.length) : page.view;
  if (open !== undefined && loading.includes(open)) return open;
  return loading[0];
}

function fallback_text(inputs: TrayInputs, loc: Localizer): string {
  const { cards, settings, core_results, additional } = inputs;
  const history =
    cards.some((card) => card.historyOnly === true || card.history?.available === true) ||
    additional.some((result) => result.snapshot !== undefined && !can_show_tray_value(result.id));
  if (history) return loc.t("panel.tray.recordedLocalHistory");
  if (core_results.some((result) => result.loading) || additional.some((result) => result.loading)) {
    return loc.t("panel.tray.readingUsage");
  }
  if (connected_core_providers(settings).length > 0 || shown_additional_connections(settings).length > 0) {
    return loc.t("panel.tray.usageUnavailable");
  }
  return loc.t("panel.tray.chooseProviders");
}

const join_parts = (parts: readonly (string | undefined)[]) =>
  parts.filter((part): part is string => part !== undefined && part !== "").join(" · ");

/** The whole tray summary of one render. */
export function compose_tray(inputs: TrayInputs, loc: Localizer = active_language()): TrayComposition {
  const { settings, now, cards } = inputs;
  const demo = settings.demo;
  const pin = settings.trayPin;

  const core = main_core_card(inputs);
  const core_window = core === undefined ? undefined : choose_window(visible_windows(core, now), settings.trayMetric);
  const core_remaining = core_window === undefined ? undefined : shown_percentage(percent_left(core_window.usedPercent));
  const extra_reading = main_additional(inputs, core !== undefined, loc);
  const warning_window = extra_reading !== undefined ? extra_reading.window : core_window;
  const warning_flag = !demo && warning_window !== undefined && percent_left(warning_window.usedPercent) <= low_left;
  const loading =
    warning_window === undefined && extra_reading?.amount_text === undefined && !demo ? loading_provider(inputs) : undefined;

  let status: TrayStatus | null = null;
  if (extra_reading !== undefined) {
    const base = { provider: extra_reading.result.id, cached: extra_reading.snapshot.cached, demo: false, warning: warning_flag };
    status =
      extra_reading.window !== undefined
        ? { ...base, remaining: shown_percentage(percent_left(extra_reading.window.usedPercent)) }
        : { ...base, value: extra_reading.amount_value ?? no_window_value };
  } else if (core !== undefined && core_window !== undefined) {
    status = {
      provider: core.id,
      remaining: core_remaining ?? 0,
      cached: core.cached === true,
      demo,
      warning: warning_flag,
    };
  } else if (loading !== undefined) {
    status = { provider: loading, value: loading_value, cached: false, demo: false, warning: false };
  }
  const pinned = pin === undefined ? undefined : pinned_status(pin, inputs, loc);
  if (pinned !== undefined && !demo) status = pinned.item.status;
  if (status !== null && !is_accepted_status(status)) status = null;

  const args: TraySummary = { summary: "", status };
  const shown = settings.trayProviders ?? 1;
  if (shown === 3 || shown === 5) {
    let items = tray_items(inputs, loc);
    if (pinned !== undefined) items = [pinned.item, ...items.filter((item) => item.status.provider !== pin?.provider)];
    const fitted = fit_items(items.map((item) => item.status), shown);
    args.items = fitted.items;
    args.more = fitted.more;
  }

  const extra_card = pin !== undefined ? pinned_card(cards, pin) : core;
  const warnings = demo ? [] : tray_warnings(inputs, extra_card, loc);
  const warning_text = warnings.join("; ");

  const core_lines = cards.flatMap((card) => {
    if (card.historyOnly === true) return [];
    const window = choose_window(visible_windows(card, now), settings.trayMetric);
    return window === undefined ? [] : [core_tray_line(card, window, loc)];
  });
  const core_summary =
    (demo ? loc.t("panel.tray.demoPrefix") : "") + (core_lines.length > 0 ? core_lines.join(" · ") : fallback_text(inputs, loc));
  let main_text: string;
  if (loading !== undefined) main_text = loc.t("panel.tray.readingUsage");
  else if (extra_reading !== undefined) {
    main_text = additional_tray_line(extra_reading.snapshot, extra_reading.window, extra_reading.amount, loc);
  } else main_text = core_summary;

  // In demo mode the icon shows a sample reading, whatever the pin: the summary says so first.
  const summary =
    pinned !== undefined
      ? (demo ? loc.t("panel.tray.demoPrefix") : "") + join_parts([pinned.item.description, warning_text])
      : join_parts([warning_text, main_text]);
  args.summary = fit_summary(summary);

  const signature = JSON.stringify({
    args,
    core: core === undefined ? null : [core.id, core_remaining ?? null, core.cached === true],
    additional: extra_reading === undefined ? null : [extra_reading.result.id, extra_reading.snapshot.cached, extra_reading.window?.usedPercent ?? null],
    amount: extra_reading?.amount_text ?? null,
    warning: warning_flag,
    demo,
    loading: loading ?? null,
    pinned: pinned?.item ?? null,
  });
  return { args, signature, pin_windows: pinned?.windows ?? [] };
}
