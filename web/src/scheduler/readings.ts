// The reading records the back end answers, the page's provider identities, and the display rules
// every view, the tray and the alerts share: which windows of a cached reading still show, the
// plan and amount texts, and the check an additional reading must pass before the page keeps it.
import { findCatalogEntry } from "../catalog";
import type { ErrorCode } from "../commands/bridge_client";
import { active_language, t } from "../i18n/engine";
import type { Localizer } from "../i18n/localizer";
import { bind_units } from "../i18n/line_breaks";
import type { CoreProvider } from "../settings/record";
import { is_finite_number, is_object } from "../text";

/** One usage window. `usedPercent` is null when the back end had no finite value. */
export interface Metric {
  label: string;
  usedPercent: number | null;
  resetAt: number | null;
  periodMinutes?: number;
}

export interface CodexCredits {
  hasCredits: boolean | null;
  unlimited: boolean | null;
  balance: number | null;
}

export interface CodexAccount {
  credits?: CodexCredits | null;
  availableResets?: number | null;
  includedUsageAllowed?: boolean | null;
}

export interface ClaudeExtraUsage {
  spent: number | null;
  monthlyLimit: number | null;
  currency: string | null;
  decimalPlaces: number | null;
}

/** One reading of a core provider; `cached` is set by the page on the last good reading of a
 * failed lookup. */
export interface Snapshot {
  id: string;
  name: string;
  plan: string;
  color: string;
  initials: string;
  spendToday: number | null;
  metrics: Metric[];
  fetchedAt: number;
  codexAccount?: CodexAccount;
  claudeExtraUsage?: ClaudeExtraUsage;
  cached?: boolean;
}

export interface HistoryDay {
  date: string;
  inputTokens: number;
  cachedInputTokens: number;
  cacheWriteTokens: number;
  outputTokens: number;
  totalTokens: number;
  unpricedTokens: number;
  estimatedCostUsd: number | null;
  unpricedModels: Record<string, number>;
}

export interface HistoryReport {
  today: string;
  days: HistoryDay[];
  models: { name: string; totalTokens: number }[];
  coverageStart: string | null;
  rateTableDate: string;
  recordCount: number;
  scannedAt: number;
  periodDays: number;
  available: boolean;
  partial: boolean;
}

export interface Amount {
  label: string;
  value: number;
  currency: string | null;
  unit: string;
}

export interface AdditionalSnapshot {
  id: string;
  name: string;
  plan: string | null;
  metrics: Metric[];
  amounts: Amount[];
  fetchedAt: number;
  cached: boolean;
  notice: string | null;
  warning?: boolean;
}

export type QuotaState = ErrorCode | "live";

/** A core connection's reading as every view reads it (the snapshot members, or a card made from
 * the recorded history alone). */
export interface ProviderCard extends Omit<Snapshot, "id" | "fetchedAt"> {
  id: CoreProvider;
  /** Absent on a card made from the recorded history alone. */
  fetchedAt?: number;
  history?: HistoryReport;
  historyLoading: boolean;
  historyOnly?: boolean;
  tokenOnly: boolean;
  connectionKey?: string;
  accountLabel?: string;
  quotaState?: QuotaState;
  quotaLoading: boolean;
  retryAt?: number;
}

export const provider_identities: Record<CoreProvider, { name: string; color: string }> = {
  claude: { name: "Claude", color: "#515157" },
  codex: { name: "Codex", color: "#85858c" },
  cursor: { name: "Cursor", color: "#b8b8bf" },
};

const day_ms = 86_400_000;
const no_reset_grace_ms = 300_001;

/** The windows a core card shows at `now`: all of a live reading; of a cached one, nothing outside
 * the day after its fetch, and only windows that have not reset since (a window without a reset
 * time counts as resetting just over five minutes after the fetch). */
export function visible_windows(card: Pick<ProviderCard, "cached" | "fetchedAt" | "metrics">, now: number): Metric[] {
  if (card.cached !== true) return card.metrics;
  const fetched = card.fetchedAt ?? 0;
  if (now < fetched || now - fetched > day_ms) return [];
  return card.metrics.filter((metric) => (metric.resetAt ?? fetched + no_reset_grace_ms) > now);
}

/** When a cached additional reading stops being shown. */
export function additional_expiry(snapshot: Pick<AdditionalSnapshot, "id" | "fetchedAt">): number {
  const keep = snapshot.id === "kiro" ? 900_000 : snapshot.id === "jetbrains" ? day_ms : 300_000;
  return snapshot.fetchedAt + keep + 1;
}

/** The metrics and amounts of an additional reading shown at `now`. */
export function visible_additional(
  snapshot: AdditionalSnapshot,
  now: number,
): { metrics: Metric[]; amounts: Amount[] } {
  if (!snapshot.cached) return { metrics: snapshot.metrics, amounts: snapshot.amounts };
  if (snapshot.fetchedAt > now || now >= additional_expiry(snapshot)) return { metrics: [], amounts: [] };
  return {
    metrics: snapshot.metrics.filter((metric) => metric.resetAt === null || metric.resetAt > now),
    amounts: snapshot.amounts,
  };
}

const codex_plans: Record<string, string> = {
  free: "Free",
  go: "Go",
  plus: "Plus",
  pro: "Pro",
  prolite: "Pro 5x",
  promax: "Pro Max",
  team: "Team",
  business: "Business",
  self_serve_business_prolite: "Business Premium",
  enterprise: "Enterprise",
  edu: "Edu",
};

/** The plan text of a core reading, in English; views pass it through `native_text`. */
export function plan_text(reading: { id: string; plan: string }): string {
  if (reading.id !== "codex") return reading.plan;
  const plan = reading.plan.toLowerCase();
  if (plan === "unknown") return t("common.subscriptionPlan");
  return Object.hasOwn(codex_plans, plan) ? codex_plans[plan] : reading.plan.replaceAll("_", " ");
}

const tiny_amount = 0.000001;

/** An amount in the page's locale: "USD 12.50", "1,250 credits". */
export function amount_text(amount: Amount, localizer: Localizer = active_language()): string {
  const digits = { min: amount.currency === null ? 0 : 2, max: 6 };
  const { value } = amount;
  let number: string;
  if (value !== 0 && Math.abs(value) < tiny_amount) {
    number = (value > 0 ? "<" : ">-") + localizer.number_text(tiny_amount, digits);
  } else {
    number = localizer.number_text(value, digits);
  }
  const currency = amount.currency === null ? "" : `${amount.currency} `;
  const unit = amount.unit === "" ? "" : ` ${amount.unit}`;
  return localizer.isolate(bind_units(currency + number + unit));
}

/** Its windows can raise alerts and notices: quota readings that do not come from local files. */
export function can_alert(provider_id: string): boolean {
  const entry = findCatalogEntry(provider_id);
  return entry?.readingKind === "quota" && entry.source !== "local";
}

/** It can show a value in the tray: a window share or an amount. */
export function can_show_tray_value(provider_id: string): boolean {
  const kind = findCatalogEntry(provider_id)?.readingKind;
  return kind === "quota" || kind === "amount";
}

function is_text(value: unknown, max: number): value is string {
  return typeof value === "string" && value.length <= max;
}

function nullable_text(value: unknown, max: number): boolean {
  return value === null || is_text(value, max);
}

const currency_code = /^[A-Z]{3}$/;

function is_metric(value: unknown): boolean {
  if (!is_object(value) || !is_text(value.label, 100)) return false;
  if (!is_finite_number(value.usedPercent) || value.usedPercent < 0) return false;
  return value.resetAt === null || is_finite_number(value.resetAt);
}

function is_amount(value: unknown): boolean {
  if (!is_object(value) || !is_text(value.label, 100) || !is_finite_number(value.value)) return false;
  if (!is_text(value.unit, 32)) return false;
  return value.currency === null || (typeof value.currency === "string" && currency_code.test(value.currency));
}

/** Whether a value is an additional reading of `provider_id` the page can show. Every member is
 * checked; null must be written out where it is allowed. */
export function accept_additional_snapshot(value: unknown, provider_id: string): value is AdditionalSnapshot {
  if (!is_object(value) || value.id !== provider_id) return false;
  if (!is_text(value.name, 120) || !nullable_text(value.plan, 120) || !nullable_text(value.notice, 1000)) return false;
  if (!is_finite_number(value.fetchedAt) || value.fetchedAt < 0 || typeof value.cached !== "boolean") return false;
  if (value.warning !== undefined && typeof value.warning !== "boolean") return false;
  const { metrics, amounts } = value;
  if (!Array.isArray(metrics) || !Array.isArray(amounts)) return false;
  if (metrics.length > 32 || amounts.length > 64 || metrics.length + amounts.length === 0) return false;
  return metrics.every(is_metric) && amounts.every(is_amount);
}
