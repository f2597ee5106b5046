// The schedule of the additional connections and their results.
import { call_with_deadline } from "../commands/bridge_client";
import type { Settings } from "../settings/record";
import { is_finite_number, is_object } from "../text";
import { scheduled_additional_connections, scheduling_allowed } from "./connections";
import { interval_setting_ms } from "./core_usage";
import { accept_additional_snapshot, type AdditionalSnapshot } from "./readings";
import { read_failed, type ReadOutcome, type ReadState, type ScheduleEntry } from "./refresh_scheduler";

export const unsupported_snapshot = "The provider returned an unsupported usage snapshot.";

export type AdditionalEntry = ScheduleEntry<AdditionalSnapshot>;

export interface AdditionalPlan {
  id: string;
  label: string;
  entry: AdditionalEntry;
}

export interface AdditionalResult {
  id: string;
  label: string;
  snapshot?: AdditionalSnapshot;
  loading: boolean;
  error?: string;
  retryAt?: number;
  attemptedAt?: number;
  lastSuccessAt?: number;
  nextRefreshAt?: number;
}

function rejection_outcome(provider_id: string, rejection: unknown): ReadOutcome<AdditionalSnapshot> {
  let message = read_failed;
  if (is_object(rejection) && typeof rejection.message === "string") message = rejection.message;
  else if (typeof rejection === "string") message = rejection;
  const outcome: ReadOutcome<AdditionalSnapshot> = { error: message };
  if (!is_object(rejection)) return outcome;
  if (is_finite_number(rejection.retryAt)) outcome.retryAt = rejection.retryAt;
  if (accept_additional_snapshot(rejection.lastSnapshot, provider_id)) {
    outcome.value = { ...rejection.lastSnapshot, cached: true };
    outcome.succeededAt = rejection.lastSnapshot.fetchedAt;
  }
  return outcome;
}

export async function read_additional(provider_id: string, force: boolean): Promise<ReadOutcome<AdditionalSnapshot>> {
  let reply: unknown;
  try {
    reply = await call_with_deadline("refresh_additional_provider", { providerId: provider_id, forceRefresh: force });
  } catch (rejection) {
    return rejection_outcome(provider_id, rejection);
  }
  if (!accept_additional_snapshot(reply, provider_id)) return { error: unsupported_snapshot };
  return { value: reply, succeededAt: reply.fetchedAt };
}

/** One entry per additional connection that is read; empty unless lookups may run. */
export function additional_plan(settings: Settings, in_shell?: boolean): AdditionalPlan[] {
  if (!scheduling_allowed(settings, in_shell)) return [];
  const setting_ms = interval_setting_ms(settings);
  return scheduled_additional_connections(settings).map((connection) => ({
    id: connection.id,
    label: connection.label,
    entry: {
      key: connection.id,
      connection: connection.id,
      interval: () => setting_ms,
      read: (force) => read_additional(connection.id, force),
    },
  }));
}

export function additional_results(
  plans: readonly AdditionalPlan[],
  state_of: (entry: AdditionalEntry) => ReadState<AdditionalSnapshot> | undefined,
): AdditionalResult[] {
  return plans.map(({ id, label, entry }) => {
    const state = state_of(entry);
    const result: AdditionalResult = { id, label, loading: state === undefined || state.loading };
    if (state?.value !== undefined) result.snapshot = state.value;
    for (const key of ["error", "retryAt", "attemptedAt", "lastSuccessAt", "nextRefreshAt"] as const) {
      if (state?.[key] !== undefined) (result as unknown as Record<string, unknown>)[key] = state[key];
    }
    return result;
  });
}
