// The schedulers as the panel root uses them: call once per render with the current settings.
import { useCallback, useEffect, useRef, useSyncExternalStore } from "react";
import type { Settings } from "../settings/record";
import { additional_plan, additional_results, type AdditionalResult } from "./additional_usage";
import {
  core_plan,
  core_results,
  core_updated_at,
  interval_setting_ms,
  type CoreConnectionResult,
  type HistoryEntry,
  type QuotaEntry,
  type QuotaValue,
} from "./core_usage";
import type { AdditionalSnapshot, HistoryReport } from "./readings";
import { RefreshScheduler, type ScheduleEntry } from "./refresh_scheduler";

export interface CoreUsage {
  results: CoreConnectionResult[];
  updatedAt: number | null;
  nextRefreshAt: number | null;
  loading: boolean;
  recheck(): void;
  /** Forces a read of one connection (its connection key) or of all. */
  refresh(connection?: string): void;
  /** Reads every connection of a provider again at once, after its connection changed. */
  tokenChanged(provider_id: string): void;
}

export interface AdditionalUsage {
  results: AdditionalResult[];
  nextRefreshAt: number | null;
  loading: boolean;
  recheck(): void;
  refresh(provider_id?: string): void;
  tokenChanged(provider_id: string): void;
}

function earlier(a: number | null, b: number | null): number | null {
  if (a === null) return b;
  if (b === null) return a;
  return Math.min(a, b);
}

/** A scheduler that lives as long as the component, runs while it is mounted, gets this render's
 * entries after every render, and renders the component again when a state changes. */
function use_scheduler<V>(entries: readonly ScheduleEntry<V>[], interval_ms: number): RefreshScheduler<V> {
  const ref = useRef<RefreshScheduler<V> | null>(null);
  if (ref.current === null) ref.current = new RefreshScheduler<V>();
  const scheduler = ref.current;
  useSyncExternalStore(
    (listener) => scheduler.subscribe(listener),
    () => scheduler.snapshot_version(),
  );
  useEffect(() => scheduler.set_entries(entries, interval_ms));
  useEffect(() => {
    scheduler.start();
    return () => scheduler.stop();
  }, [scheduler]);
  return scheduler;
}

export function use_core_usage(settings: Settings): CoreUsage {
  const plans = core_plan(settings);
  const interval_ms = interval_setting_ms(settings);
  const quota = use_scheduler<QuotaValue>(
    plans.flatMap((plan) => (plan.quota ? [plan.quota] : [])),
    interval_ms,
  );
  const history = use_scheduler<HistoryReport>(
    plans.flatMap((plan) => (plan.history ? [plan.history] : [])),
    interval_ms,
  );
  const latest_plans = useRef(plans);
  latest_plans.current = plans;
  const results = core_results(plans, {
    quota: (entry: QuotaEntry) => quota.get(entry),
    history: (entry: HistoryEntry) => history.get(entry),
  });
  const recheck = useCallback(() => {
    quota.recheck();
    history.recheck();
  }, [quota, history]);
  const refresh = useCallback(
    (connection?: string) => {
      quota.refresh(connection);
      history.refresh(connection);
    },
    [quota, history],
  );
  const tokenChanged = useCallback(
    (provider_id: string) => {
      for (const { connection } of latest_plans.current) {
        if (connection.id !== provider_id) continue;
        quota.invalidate(connection.key);
        history.invalidate(connection.key);
      }
    },
    [quota, history],
  );
  return {
    results,
    updatedAt: core_updated_at(results),
    nextRefreshAt: earlier(quota.next_refresh_at(), history.next_refresh_at()),
    loading: results.some((result) => result.loading),
    recheck,
    refresh,
    tokenChanged,
  };
}

export function use_additional_usage(settings: Settings): AdditionalUsage {
  const plans = additional_plan(settings);
  const scheduler = use_scheduler<AdditionalSnapshot>(
    plans.map((plan) => plan.entry),
    interval_setting_ms(settings),
  );
  const results = additional_results(plans, (entry) => scheduler.get(entry));
  const recheck = useCallback(() => scheduler.recheck(), [scheduler]);
  const refresh = useCallback((provider_id?: string) => scheduler.refresh(provider_id), [scheduler]);
  const tokenChanged = useCallback((provider_id: string) => scheduler.invalidate(provider_id), [scheduler]);
  return {
    results,
    nextRefreshAt: scheduler.next_refresh_at(),
    loading: results.some((result) => result.loading),
    recheck,
    refresh,
    tokenChanged,
  };
}
