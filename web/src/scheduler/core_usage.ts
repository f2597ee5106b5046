// The two schedules of the core connections (live quotas, recorded history) and the per-connection
// results the views, the tray and the alerts read.
import { call_with_deadline, normalize_provider_error, type ProviderError } from "../commands/bridge_client";
import type { Settings } from "../settings/record";
import { is_finite_number, is_object } from "../text";
import { core_connections, live_claude, scheduling_allowed, type CoreConnection } from "./connections";
import { provider_identities, type HistoryReport, type ProviderCard, type Snapshot } from "./readings";
import type { ReadOutcome, ReadState, ScheduleEntry } from "./refresh_scheduler";

export const history_unreadable = "Recorded local history could not be read.";

/** A quota read's value: the reading (live, or the last good one marked cached) and the failure. */
export interface QuotaValue {
  provider?: Snapshot;
  failure?: ProviderError;
}

export type QuotaEntry = ScheduleEntry<QuotaValue>;
export type HistoryEntry = ScheduleEntry<HistoryReport>;

export interface CorePlan {
  connection: CoreConnection;
  quota?: QuotaEntry;
  history?: HistoryEntry;
}

export interface CoreConnectionResult {
  id: CoreConnection["id"];
  key: string;
  label?: string;
  provider?: ProviderCard;
  error?: string;
  quotaFailure?: ProviderError;
  historyLoading: boolean;
  quotaLoading: boolean;
  loading: boolean;
  attemptedAt?: number;
  lastSuccessAt?: number;
  nextRefreshAt?: number;
}

/** The interval setting: never shorter than five minutes. */
export function interval_setting_ms(settings: Pick<Settings, "refreshMinutes">): number {
  return Math.max(5, settings.refreshMinutes) * 60_000;
}

/** Live Claude is read every 30 s while its session is close to the limit, else every 60 s; after
 * a rate limit, and for the other providers, the interval setting applies. */
export function quota_interval(id: string, value: QuotaValue | undefined, setting_ms: number): number {
  if (id !== "claude" || value?.failure?.code === "rate_limited") return setting_ms;
  const session = value?.provider?.metrics.find((metric) => metric.label === "Session");
  const used = session?.usedPercent;
  return is_finite_number(used) && used >= 75 && used < 100 ? 30_000 : 60_000;
}

// Only what the cards read without checking again: the windows and the plan text.
function as_snapshot(value: unknown): Snapshot | undefined {
  return is_object(value) && Array.isArray(value.metrics) && typeof value.plan === "string"
    ? (value as unknown as Snapshot)
    : undefined;
}

async function read_quota(connection: CoreConnection, force: boolean): Promise<ReadOutcome<QuotaValue>> {
  const args: Record<string, unknown> = {
    providerId: connection.id,
    configDirectory: connection.directory,
    forceRefresh: force,
  };
  if (connection.id === "claude") args.claudeLive = true;
  if (connection.tokenMode) args.tokenMode = true;
  let rejection: unknown;
  try {
    const reply = await call_with_deadline("refresh_provider", args);
    const snapshot = as_snapshot(reply);
    if (snapshot !== undefined) {
      return { value: { provider: snapshot }, ...(is_finite_number(snapshot.fetchedAt) ? { succeededAt: snapshot.fetchedAt } : {}) };
    }
    // A reply without windows is no reading; it fails like an unreadable rejection.
    rejection = undefined;
  } catch (error) {
    rejection = error;
  }
  const failure = normalize_provider_error(rejection);
  const last = failure.lastSnapshot === undefined ? undefined : ({ ...failure.lastSnapshot, cached: true } as Snapshot);
  const outcome: ReadOutcome<QuotaValue> = { value: { failure, ...(last ? { provider: last } : {}) }, error: failure.message };
  if (failure.retryAt !== undefined) outcome.retryAt = failure.retryAt;
  if (last !== undefined && is_finite_number(last.fetchedAt)) outcome.succeededAt = last.fetchedAt;
  return outcome;
}

async function read_history(connection: CoreConnection, days: number): Promise<ReadOutcome<HistoryReport>> {
  try {
    const reply = await call_with_deadline("read_usage_history", {
      providerId: connection.id,
      configDirectory: connection.directory,
      days,
    });
    if (is_object(reply) && Array.isArray(reply.days)) {
      const report = reply as unknown as HistoryReport;
      return { value: report, ...(is_finite_number(report.scannedAt) ? { succeededAt: report.scannedAt } : {}) };
    }
  } catch {
    // The back end's text is not shown: the page has its own.
  }
  return { error: history_unreadable };
}

/** The core connections with their quota and history entries; empty unless lookups may run. */
export function core_plan(settings: Settings, in_shell?: boolean): CorePlan[] {
  if (!scheduling_allowed(settings, in_shell)) return [];
  const setting_ms = interval_setting_ms(settings);
  const claude_live = live_claude(settings);
  return core_connections(settings).map((connection) => {
    const plan: CorePlan = { connection };
    const { id, key, directory } = connection;
    if (id !== "claude" || claude_live) {
      plan.quota = {
        key: JSON.stringify([id, key, directory]),
        connection: key,
        interval: (value) => quota_interval(id, value, setting_ms),
        read: (force) => read_quota(connection, force),
      };
    }
    if (!connection.tokenMode && id !== "cursor") {
      const days = settings.historyDays;
      plan.history = {
        key: JSON.stringify([id, key, directory, days]),
        connection: key,
        interval: () => setting_ms,
        read: () => read_history(connection, days),
      };
    }
    return plan;
  });
}

export interface CoreStates {
  quota(entry: QuotaEntry): ReadState<QuotaValue> | undefined;
  history(entry: HistoryEntry): ReadState<HistoryReport> | undefined;
}

function card_for(
  plan: CorePlan,
  quota: ReadState<QuotaValue> | undefined,
  history: ReadState<HistoryReport> | undefined,
  loading: { quota: boolean; history: boolean },
): ProviderCard | undefined {
  const { connection } = plan;
  const reading = quota?.value?.provider;
  const report = history?.value;
  const failure = quota?.value?.failure;
  const identity = provider_identities[connection.id];
  const shared = {
    history: report,
    historyLoading: loading.history,
    tokenOnly: connection.tokenMode,
    connectionKey: connection.key,
    accountLabel: connection.label,
    quotaLoading: loading.quota && quota?.value === undefined && quota?.error === undefined,
    retryAt: failure?.retryAt,
  };
  let card: ProviderCard;
  if (reading !== undefined) {
    card = { ...reading, ...identity, id: connection.id, ...shared } as ProviderCard;
  } else if (report !== undefined && (plan.quota === undefined || report.available === true)) {
    card = {
      id: connection.id,
      ...identity,
      initials: "",
      plan: "Local history",
      metrics: [],
      spendToday: null,
      ...shared,
      ...(plan.quota === undefined ? { historyOnly: true } : {}),
    };
  } else {
    return undefined;
  }
  if (plan.quota !== undefined) card.quotaState = failure?.code ?? (quota?.error !== undefined ? "unavailable" : "live");
  for (const key of ["history", "accountLabel", "retryAt"] as const) if (card[key] === undefined) delete card[key];
  return card;
}

/** One result per core connection, in connection order. */
export function core_results(plans: readonly CorePlan[], states: CoreStates): CoreConnectionResult[] {
  return plans.map((plan) => {
    const quota = plan.quota === undefined ? undefined : states.quota(plan.quota);
    const history = plan.history === undefined ? undefined : states.history(plan.history);
    const quota_loading = plan.quota !== undefined && (quota === undefined || quota.loading);
    const history_loading = plan.history !== undefined && (history === undefined || history.loading);
    const { connection } = plan;
    const result: CoreConnectionResult = {
      id: connection.id,
      key: connection.key,
      historyLoading: history_loading,
      quotaLoading: quota_loading,
      loading: quota_loading || history_loading,
    };
    if (connection.label !== undefined) result.label = connection.label;
    const card = card_for(plan, quota, history, { quota: quota_loading, history: history_loading });
    if (card !== undefined) result.provider = card;
    const errors = [quota?.error, history?.error].filter((error): error is string => error !== undefined);
    if (errors.length > 0) result.error = errors.join(" ");
    if (quota?.value?.failure !== undefined) result.quotaFailure = quota.value.failure;
    const times = plan.quota !== undefined ? quota : history;
    for (const key of ["attemptedAt", "lastSuccessAt", "nextRefreshAt"] as const) {
      if (times?.[key] !== undefined) result[key] = times[key];
    }
    return result;
  });
}

/** The cards of the results in the user's provider order; one provider's cards keep the schedule's
 * order (default profile or token first, then the profiles). */
export function core_cards(results: readonly CoreConnectionResult[], settings: Pick<Settings, "providerOrder">): ProviderCard[] {
  const place = (id: string) => {
    const index = (settings.providerOrder as readonly string[]).indexOf(id);
    return index < 0 ? settings.providerOrder.length : index;
  };
  return results
    .flatMap((result, index) => (result.provider === undefined ? [] : [{ card: result.provider, index }]))
    .sort((a, b) => place(a.card.id) - place(b.card.id) || a.index - b.index)
    .map(({ card }) => card);
}

/** When the core readings were last updated: the latest success, else the latest history scan. */
export function core_updated_at(results: readonly CoreConnectionResult[]): number | null {
  const latest = (times: (number | undefined)[]) =>
    times.reduce<number | null>((best, time) => (time !== undefined && (best === null || time > best) ? time : best), null);
  return (
    latest(results.map((result) => result.lastSuccessAt)) ??
    latest(results.map((result) => result.provider?.history?.scannedAt))
  );
}
