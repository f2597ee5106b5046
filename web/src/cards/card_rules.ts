// The text choices of a core provider card: its names and plan line, the status lines a card
// without windows shows, the cached notice, the reconnect row of the detail form, and the Claude
// extra-usage and Codex subscription blocks. The card components draw what these return.
import { active_language } from "../i18n/engine";
import type { Localizer, MessagePath } from "../i18n/localizer";
import { plan_text, type ClaudeExtraUsage, type CodexAccount, type ProviderCard } from "../scheduler/readings";
import type { Settings } from "../settings/record";
import { is_finite_number } from "../text";
import { day_shown } from "./history_rules";

type Loc = Localizer;

/** A connection label as shown: the two fixed English labels through their messages. */
export function account_label_text(label: string | undefined, loc: Loc = active_language()): string | undefined {
  if (label === undefined || label === "") return undefined;
  if (label === "Account token") return loc.t("connections.accountTokenLabel");
  if (label === "Default profile") return loc.t("panel.defaultProfile");
  return label;
}

/** The fold key of an overview card. */
export function core_fold_key(card: Pick<ProviderCard, "id" | "connectionKey">): string {
  return `core:${card.id}:${card.connectionKey ?? card.id}`;
}

export function additional_fold_key(id: string): string {
  return `additional:${id}`;
}

/** The card's name for its toggle: the provider, and the account when the card has one. */
export function card_name(card: Pick<ProviderCard, "name" | "accountLabel">, loc: Loc = active_language()): string {
  const account = account_label_text(card.accountLabel, loc);
  return account === undefined ? card.name : `${card.name} · ${account}`;
}

export function card_plan_text(card: Pick<ProviderCard, "id" | "plan">, loc: Loc = active_language()): string {
  if (card.plan === "Local history") return loc.t("panel.plan.localHistory");
  return loc.native_text(plan_text(card));
}

/** The toggle's label and tooltip. */
export function toggle_texts(name: string, collapsed: boolean, loc: Loc = active_language()): { label: string; title: string } {
  return {
    label: loc.t("provider.card.toggle", name, collapsed ? "collapsed" : "expanded"),
    title: loc.t(collapsed ? "provider.card.showFull" : "provider.card.compactRows"),
  };
}

export function is_rate_limited(card: Pick<ProviderCard, "quotaState">): boolean {
  return card.quotaState === "rate_limited";
}

/** A rate limit whose retry time still lies ahead. */
export function is_waiting(card: Pick<ProviderCard, "quotaState" | "retryAt">, now: number): boolean {
  return is_rate_limited(card) && is_finite_number(card.retryAt) && card.retryAt > now;
}

/** The line of a history-only card in the overview. */
export function local_history_line(
  card: Pick<ProviderCard, "history" | "historyLoading">,
  loc: Loc = active_language(),
): string {
  const history = card.history;
  if (history === undefined || history.available !== true) {
    return loc.t(card.historyLoading ? "provider.local.reading" : "provider.local.empty");
  }
  const shown = day_shown(history, history.today);
  if (shown.kind === "day") {
    const tokens = shown.day.totalTokens;
    return loc.t("provider.local.tokensToday", loc.compact_count(tokens), loc.compact_number(tokens));
  }
  return loc.t("provider.local.todayNotRecorded");
}

/** The line of an overview card that is not history-only and shows no windows. */
export function no_windows_line(card: Pick<ProviderCard, "history" | "quotaLoading">, loc: Loc = active_language()): string {
  if (card.quotaLoading) return loc.t("provider.limits.reading");
  return loc.t(card.history?.available === true ? "provider.limits.unavailableOpen" : "provider.limits.unavailable");
}

/** The cached notice of a cached card that still shows windows. */
export function cached_notice(
  card: Pick<ProviderCard, "quotaState" | "retryAt" | "fetchedAt">,
  settings: Pick<Settings, "timeFormat">,
  now: number,
  loc: Loc = active_language(),
): string {
  const time = loc.time_of_day(card.fetchedAt ?? 0, settings.timeFormat);
  const retry = is_waiting(card, now) ? loc.retry_duration(card.retryAt as number, now) : "";
  return loc.t("provider.limits.cachedNotice", is_rate_limited(card) ? "yes" : "no", time, retry);
}

const sign_in_pattern = /sign.in|subscription|API.key|official.*CLI/i;

export type ReconnectButton = "connect" | "waiting" | "retry" | "none";

export interface ReconnectRow {
  text: string;
  button: ReconnectButton;
  /** Whether the button is disabled. */
  disabled: boolean;
}

/** The row under the placeholder meters of a detail card without windows. */
export function reconnect_row(
  card: Pick<ProviderCard, "name" | "quotaState" | "retryAt">,
  state: { running: boolean; busy: boolean; error?: string },
  now: number,
  loc: Loc = active_language(),
): ReconnectRow {
  const limited = is_rate_limited(card);
  const waiting = is_waiting(card, now);
  const error = state.error;
  const needs_sign_in = error === undefined || error === "" || sign_in_pattern.test(error);
  let text: string;
  if (limited) {
    text = waiting
      ? loc.t("provider.limits.paused", loc.retry_duration(card.retryAt as number, now))
      : loc.t("provider.limits.rateLimitedRequests");
  } else if (state.running) {
    text = loc.t("provider.limits.reading");
  } else if (needs_sign_in) {
    text = loc.t("provider.limits.renewSignIn", card.name);
  } else if (error.includes("lookup took too long")) {
    text = loc.t("provider.limits.tooLong");
  } else {
    text = loc.t("provider.limits.retryRefresh");
  }
  if (state.running) return { text, button: "none", disabled: true };
  if (!limited && needs_sign_in) return { text, button: "connect", disabled: waiting };
  if (waiting) return { text, button: "waiting", disabled: true };
  return { text, button: "retry", disabled: state.busy };
}

/** The placeholder windows of a detail card without windows. */
export function placeholder_windows(id: string): string[] {
  return id === "cursor" ? ["Monthly"] : ["Session", "Weekly"];
}

export function placeholder_caption(
  card: Pick<ProviderCard, "quotaState">,
  running: boolean,
  loc: Loc = active_language(),
): { state: string; reset?: string } {
  const state = is_rate_limited(card)
    ? loc.t("provider.limits.rateLimited")
    : loc.t(running ? "common.reading" : "common.unavailable");
  return running ? { state } : { state, reset: loc.t("provider.limits.resetUnavailable") };
}

/** The last-checked caption of a live Claude card, or undefined. */
export function last_checked(
  card: Pick<ProviderCard, "id" | "cached" | "fetchedAt">,
  windows: number,
  settings: Pick<Settings, "demo" | "timeFormat">,
  loc: Loc = active_language(),
): { text: string; title: string } | undefined {
  if (settings.demo || card.id !== "claude" || card.cached === true || windows === 0) return undefined;
  if (!is_finite_number(card.fetchedAt)) return undefined;
  return {
    text: loc.t("provider.limits.lastChecked", loc.time_of_day(card.fetchedAt, settings.timeFormat)),
    title: loc.date_time(card.fetchedAt, settings.timeFormat),
  };
}

const extra_usage_fresh_ms = 300_000;

/** Whether the Claude extra-usage block is drawn. */
export function shows_extra_usage(
  card: Pick<ProviderCard, "id" | "claudeExtraUsage" | "cached" | "historyOnly" | "fetchedAt">,
  demo: boolean,
  now: number,
): boolean {
  if (demo || card.id !== "claude" || card.claudeExtraUsage === undefined || card.claudeExtraUsage === null) return false;
  if (card.cached === true || card.historyOnly === true || !is_finite_number(card.fetchedAt)) return false;
  return now >= card.fetchedAt && now - card.fetchedAt <= extra_usage_fresh_ms;
}

const currency_code = /^[A-Z]{3}$/;

/** An extra-usage amount in its own currency with exactly its decimal places, else "Unavailable". */
export function extra_amount(value: number | null, extra: ClaudeExtraUsage, loc: Loc = active_language()): string {
  const places = extra.decimalPlaces;
  const currency = extra.currency;
  if (!is_finite_number(value) || value < 0) return loc.t("common.unavailable");
  if (typeof currency !== "string" || !currency_code.test(currency)) return loc.t("common.unavailable");
  if (!Number.isInteger(places) || (places as number) < 0 || (places as number) > 6) return loc.t("common.unavailable");
  const digits = places as number;
  return loc.currency_text(value, currency, { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

export interface ExtraUsageRows {
  spent: string;
  monthlyLimit: string;
  note: string;
}

export function extra_usage_rows(extra: ClaudeExtraUsage, loc: Loc = active_language()): ExtraUsageRows {
  return {
    spent: extra_amount(extra.spent, extra, loc),
    monthlyLimit:
      extra.monthlyLimit === null || extra.monthlyLimit === undefined
        ? loc.t("provider.claudeExtra.notReported")
        : extra_amount(extra.monthlyLimit, extra, loc),
    note: loc.t("provider.claudeExtra.note", extra.spent === null || extra.spent === undefined ? "unknown" : "known"),
  };
}

export function codex_credits_text(account: CodexAccount | undefined, loc: Loc = active_language()): string {
  const credits = account?.credits;
  if (credits === undefined || credits === null) return loc.t("common.unavailable");
  if (credits.unlimited === true) return loc.t("provider.codex.unlimited");
  if (is_finite_number(credits.balance) && credits.balance >= 0) {
    return loc.t("provider.codex.credits", Math.round(credits.balance * 100) / 100);
  }
  if (credits.hasCredits === false) return loc.t("provider.codex.noCredits");
  if (credits.hasCredits === true) return loc.t("provider.codex.balanceUnknown");
  return loc.t("common.unavailable");
}

export interface DetailRow {
  title: string;
  text: string;
}

export interface CodexDetails {
  label: string;
  /** No account value is known: the rows go inside the disclosure. */
  compact: boolean;
  rows: DetailRow[];
  summary: string;
  inner: DetailRow[];
  note: string;
}

const present = (value: unknown) => value !== undefined && value !== null;

export function codex_details(
  card: Pick<ProviderCard, "id" | "plan" | "codexAccount" | "cached" | "tokenOnly" | "fetchedAt">,
  settings: Pick<Settings, "timeFormat">,
  loc: Loc = active_language(),
): CodexDetails {
  const account = card.codexAccount;
  const cached = card.cached === true;
  const included = account?.includedUsageAllowed;
  const resets = account?.availableResets;
  const rows: DetailRow[] = [
    {
      title: loc.t("provider.codex.includedUsage"),
      text: loc.t(
        included === true ? "provider.codex.available" : included === false ? "provider.codex.notAvailable" : "common.unavailable",
      ),
    },
    {
      title: loc.t("provider.codex.resets"),
      text:
        Number.isSafeInteger(resets) && (resets as number) >= 0
          ? loc.t("provider.codex.resetsAvailable", resets as number)
          : loc.t("common.unavailable"),
    },
    { title: loc.t("provider.codex.creditsHeading"), text: codex_credits_text(account, loc) },
  ];
  const compact = !(present(account?.credits) || present(resets) || present(included));
  let summary = loc.t(cached ? "provider.codex.cachedDetails" : "provider.codex.details");
  if (compact) summary += loc.t("provider.codex.unavailableSuffix");
  const plan = card.plan === "Local history" ? "" : loc.native_text(plan_text(card));
  const inner: DetailRow[] = [
    { title: loc.t("provider.codex.plan"), text: plan === "" ? loc.t("common.unavailable") : plan },
    {
      title: loc.t("provider.codex.connection"),
      text: loc.t(card.tokenOnly ? "provider.codex.accountToken" : "provider.codex.localSignIn"),
    },
  ];
  if (is_finite_number(card.fetchedAt)) {
    inner.push({
      title: loc.t(cached ? "provider.codex.cachedAt" : "provider.codex.updated"),
      text: loc.date_time(card.fetchedAt, settings.timeFormat),
    });
  }
  return {
    label: loc.t(cached ? "provider.codex.cachedLabel" : "provider.codex.label"),
    compact,
    rows,
    summary,
    inner,
    note: loc.t("provider.codex.note"),
  };
}

/** The line of a detail card whose history could not be shown. */
export function history_missing_line(loading: boolean, error: string | undefined, loc: Loc = active_language()): string {
  let path: MessagePath = "provider.history.noActivity";
  if (loading) path = "provider.history.readingLocal";
  else if (error?.includes("history could not be read") === true) path = "provider.history.unreadable";
  return loc.t(path);
}
