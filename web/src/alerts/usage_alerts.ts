// In-panel usage alerts: one line per fresh live window that crossed a rule's threshold.
import { active_language } from "../i18n/engine";
import type { Localizer } from "../i18n/localizer";
import type { UsageAlertRule } from "../settings/record";
import type { AdditionalResult } from "../scheduler/additional_usage";
import { account_label_text, additional_connection_prefix } from "../scheduler/connections";
import { can_alert, type Metric, type ProviderCard, type QuotaState } from "../scheduler/readings";
import { is_finite_number } from "../text";
import { freshness_window_ms, is_fresh } from "./fresh_readings";

export interface UsageAlert {
  key: string;
  message: string;
}

export interface AlertInputs {
  rules: readonly UsageAlertRule[];
  cards: readonly ProviderCard[];
  additional: readonly AdditionalResult[];
  now: number;
  demo: boolean;
  refreshMinutes: number;
  /** Dismissed alert keys. */
  dismissed?: readonly string[];
}

interface Candidate {
  id: string;
  name: string;
  connection: string;
  account?: string;
  cached: boolean;
  historyOnly: boolean;
  quotaState?: QuotaState;
  fetchedAt?: number;
  metrics: readonly Metric[];
}

function candidates(cards: readonly ProviderCard[], additional: readonly AdditionalResult[]): Candidate[] {
  const core: Candidate[] = cards.map((card) => ({
    id: card.id,
    name: card.name,
    connection: card.connectionKey ?? card.id,
    account: account_label_text(card.accountLabel),
    cached: card.cached === true,
    historyOnly: card.historyOnly === true,
    quotaState: card.quotaState,
    fetchedAt: card.fetchedAt,
    metrics: card.metrics,
  }));
  const extra = additional.flatMap((result): Candidate[] => {
    const snapshot = result.snapshot;
    if (!can_alert(result.id) || snapshot === undefined || result.error !== undefined || snapshot.warning === true) return [];
    return [
      {
        id: result.id,
        name: snapshot.name,
        connection: additional_connection_prefix + result.id,
        account: result.label === snapshot.name ? undefined : result.label,
        cached: snapshot.cached,
        historyOnly: false,
        quotaState: "live",
        fetchedAt: snapshot.fetchedAt,
        metrics: snapshot.metrics,
      },
    ];
  });
  return [...core, ...extra];
}

export function alert_key(rule: UsageAlertRule, connection: string, metric: Metric): string {
  const reset = metric.resetAt == null ? "unknown" : String(Math.round(metric.resetAt / 60_000));
  return `${rule.key}:${connection}:${metric.label}:${reset}`;
}

export function usage_alerts(inputs: AlertInputs, loc: Localizer = active_language()): UsageAlert[] {
  if (inputs.demo) return [];
  const { now } = inputs;
  const window_ms = freshness_window_ms(inputs.refreshMinutes);
  const dismissed = new Set(inputs.dismissed ?? []);
  const all = candidates(inputs.cards, inputs.additional);
  const alerts: UsageAlert[] = [];
  for (const rule of inputs.rules) {
    if (!rule.enabled) continue;
    for (const candidate of all) {
      if (candidate.id !== rule.providerId) continue;
      if (rule.connection !== undefined && candidate.connection !== rule.connection) continue;
      if (candidate.cached || candidate.historyOnly) continue;
      if (candidate.quotaState !== undefined && candidate.quotaState !== "live") continue;
      if (!is_fresh(candidate.fetchedAt, now, window_ms)) continue;
      const name = candidate.account === undefined ? candidate.name : `${candidate.name} · ${candidate.account}`;
      for (const metric of candidate.metrics) {
        const used = metric.usedPercent;
        if (!is_finite_number(used) || used < rule.threshold) continue;
        const reset = metric.resetAt ?? null;
        if (reset !== null && !(reset > now)) continue;
        const key = alert_key(rule, candidate.connection, metric);
        if (dismissed.has(key)) continue;
        const percent = loc.number_text(used, { max: 1 });
        alerts.push({ key, message: loc.t("settings.alerts.message", name, loc.native_text(metric.label), percent, rule.threshold) });
      }
    }
  }
  return alerts;
}
