// Fresh live readings: the only input of the desktop notices and the low-allowance list (the
// panel's alert lines, which need names and accounts, apply the same rules in usage_alerts). A
// cached, expired, history-only or demo value never counts.
import { percent_left } from "../i18n/localizer";
import type { Settings } from "../settings/record";
import type { AdditionalResult } from "../scheduler/additional_usage";
import { additional_connection_prefix, core_connections, live_claude } from "../scheduler/connections";
import { can_alert, type Metric, type ProviderCard } from "../scheduler/readings";
import { has_control_character, is_blank, is_finite_number } from "../text";

export interface FreshReading {
  label: string;
  usedPercent: number;
  resetAt: number | null;
  periodMinutes?: number;
  providerId: string;
  connection: string;
  fetchedAt: number;
}

export const max_fresh_readings = 512;
const max_label = 64;

/** How long a reading stays fresh: the refresh interval plus two minutes, at least ten minutes. */
export function freshness_window_ms(refresh_minutes: number): number {
  return Math.max(10, Math.max(5, refresh_minutes) + 2) * 60_000;
}

export function is_fresh(fetched_at: unknown, now: number, window_ms: number): fetched_at is number {
  return is_finite_number(fetched_at) && fetched_at <= now && now - fetched_at <= window_ms;
}

function usable_window(metric: Metric, now: number): boolean {
  const used = metric.usedPercent;
  if (!is_finite_number(used) || used < 0) return false;
  const label = metric.label;
  if (typeof label !== "string" || is_blank(label) || label.length > max_label || has_control_character(label)) return false;
  const reset = metric.resetAt ?? null;
  return reset === null || (is_finite_number(reset) && reset > now);
}

/** The windows of fresh live readings, core connections first, at most 512. */
export function fresh_readings(
  settings: Settings,
  cards: readonly ProviderCard[],
  additional: readonly AdditionalResult[],
  now: number,
): FreshReading[] {
  const window_ms = freshness_window_ms(settings.refreshMinutes);
  const connections = core_connections(settings);
  const claude_live = live_claude(settings);
  const readings: FreshReading[] = [];
  const add = (metrics: readonly Metric[], providerId: string, connection: string, fetchedAt: number) => {
    for (const metric of metrics) {
      if (!usable_window(metric, now)) continue;
      const reading: FreshReading = {
        label: metric.label,
        usedPercent: metric.usedPercent as number,
        resetAt: metric.resetAt ?? null,
        providerId,
        connection,
        fetchedAt,
      };
      if (metric.periodMinutes !== undefined) reading.periodMinutes = metric.periodMinutes;
      readings.push(reading);
    }
  };
  for (const card of cards) {
    const key = card.connectionKey ?? card.id;
    if (!connections.some((connection) => connection.id === card.id && connection.key === key)) continue;
    if ((card.id === "claude" && !claude_live) || card.cached === true || card.historyOnly === true) continue;
    if (card.quotaState !== undefined && card.quotaState !== "live") continue;
    if (!is_fresh(card.fetchedAt, now, window_ms)) continue;
    add(card.metrics, card.id, key, card.fetchedAt);
  }
  const alertable = new Set(
    (settings.additionalConnections ?? [])
      .filter((connection) => connection.enabled !== false && can_alert(connection.id))
      .map((connection) => connection.id),
  );
  for (const result of additional) {
    const snapshot = result.snapshot;
    if (!alertable.has(result.id) || snapshot === undefined || snapshot.cached || snapshot.warning === true) continue;
    if (result.error !== undefined || !is_fresh(snapshot.fetchedAt, now, window_ms)) continue;
    add(snapshot.metrics, result.id, additional_connection_prefix + result.id, snapshot.fetchedAt);
  }
  return readings.slice(0, max_fresh_readings);
}

const low_left = 25;

/** One reading per provider and connection whose percent left is 25 or less (the most used one),
 * lowest percent left first. */
export function low_allowances(readings: readonly FreshReading[]): FreshReading[] {
  const kept = new Map<string, { reading: FreshReading; index: number }>();
  readings.forEach((reading, index) => {
    if (percent_left(reading.usedPercent) > low_left) return;
    const group = JSON.stringify([reading.providerId, reading.connection]);
    const best = kept.get(group);
    if (best === undefined || reading.usedPercent > best.reading.usedPercent) kept.set(group, { reading, index });
  });
  return [...kept.values()]
    .sort((a, b) => percent_left(a.reading.usedPercent) - percent_left(b.reading.usedPercent) || a.index - b.index)
    .map(({ reading }) => reading);
}
