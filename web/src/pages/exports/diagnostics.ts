// The diagnostics report: the page's connection states and the recent lookup timing. It names
// providers and states only: no credential, account label, folder, message, response, quota
// value, token count or balance ever goes into it.
import { findCatalogEntry } from "../../catalog";
import { inside_shell, lookup_log, type LookupLogEntry } from "../../commands/bridge_client";
import { productBuildId, productVersion } from "../../product";
import type { AdditionalResult } from "../../scheduler/additional_usage";
import type { CoreConnectionResult } from "../../scheduler/core_usage";
import type { Settings } from "../../settings/record";
import { is_finite_number } from "../../text";

export const diagnostics_scope =
  "Local status and the last 20 frontend lookup attempts. No credentials, account labels, local paths, raw responses, quota values, token totals or balances.";
export const timing_scope =
  "Elapsed frontend lookup time, including waiting. A native reader may continue after a frontend timeout. No native HTTP or process timing is inferred.";

export type AgeSeconds = number | "future" | null;

export interface CoreDiagnostics {
  provider: string;
  pending: boolean;
  historyPending: boolean;
  quotaState: string;
  cached: boolean;
  ageSeconds: AgeSeconds;
  quotaWindows: number;
  expiredWindows: number;
  history: { available: boolean; partial: boolean; days: number } | null;
}

export interface AdditionalDiagnostics {
  provider: string;
  source: string;
  pending: boolean;
  failed: boolean;
  cached: boolean;
  warning: boolean;
  ageSeconds: AgeSeconds;
  quotaWindows: number;
  reportedAmountFields: number;
}

export interface Diagnostics {
  kind: "TallyvaneDiagnostics";
  formatVersion: 1;
  appVersion: string;
  buildId: string;
  generatedAt: string;
  runtime: "native" | "web-preview";
  platform: "macOS" | "Windows" | "other";
  scope: string;
  timingScope: string;
  settings: { refreshMinutes: number; historyDays: number; demo: boolean };
  core: CoreDiagnostics[];
  additional: AdditionalDiagnostics[];
  lookups: LookupLogEntry[];
}

export function age_seconds(fetched_at: unknown, now: number): AgeSeconds {
  if (!is_finite_number(fetched_at)) return null;
  if (fetched_at > now) return "future";
  return Math.floor((now - fetched_at) / 1000);
}

export function platform_name(user_agent: string): Diagnostics["platform"] {
  if (/mac/i.test(user_agent)) return "macOS";
  return user_agent.includes("Windows") ? "Windows" : "other";
}

function core_entry(result: CoreConnectionResult, now: number): CoreDiagnostics {
  const card = result.provider;
  const metrics = card?.metrics ?? [];
  const report = card?.history;
  return {
    provider: result.id,
    pending: result.loading,
    historyPending: result.historyLoading,
    quotaState: result.quotaFailure?.code ?? card?.quotaState ?? "unavailable",
    cached: card?.cached === true,
    ageSeconds: age_seconds(card?.fetchedAt, now),
    quotaWindows: metrics.length,
    expiredWindows: metrics.filter((metric) => is_finite_number(metric.resetAt) && metric.resetAt <= now).length,
    history: report === undefined ? null : { available: report.available === true, partial: report.partial === true, days: report.days.length },
  };
}

function additional_entry(result: AdditionalResult, now: number): AdditionalDiagnostics {
  const entry = findCatalogEntry(result.id);
  const snapshot = result.snapshot;
  return {
    provider: entry?.id ?? "unknown",
    source: entry?.source ?? "unknown",
    pending: result.loading,
    failed: result.error !== undefined,
    cached: snapshot?.cached === true,
    warning: snapshot?.warning === true,
    ageSeconds: age_seconds(snapshot?.fetchedAt, now),
    quotaWindows: snapshot?.metrics.length ?? 0,
    reportedAmountFields: snapshot?.amounts.length ?? 0,
  };
}

export interface DiagnosticsContext {
  now?: number;
  in_shell?: boolean;
  user_agent?: string;
  lookups?: LookupLogEntry[];
}

/** The report at the current time (or `context.now`). */
export function build_diagnostics(
  settings: Settings,
  core: readonly CoreConnectionResult[],
  additional: readonly AdditionalResult[],
  context: DiagnosticsContext = {},
): Diagnostics {
  const now = context.now ?? Date.now();
  return {
    kind: "TallyvaneDiagnostics",
    formatVersion: 1,
    appVersion: productVersion,
    buildId: productBuildId,
    generatedAt: new Date(now).toISOString(),
    runtime: (context.in_shell ?? inside_shell()) ? "native" : "web-preview",
    platform: platform_name(context.user_agent ?? globalThis.navigator?.userAgent ?? ""),
    scope: diagnostics_scope,
    timingScope: timing_scope,
    settings: { refreshMinutes: settings.refreshMinutes, historyDays: settings.historyDays, demo: settings.demo },
    core: core.map((result) => core_entry(result, now)),
    additional: additional.map((result) => additional_entry(result, now)),
    lookups: context.lookups ?? lookup_log(),
  };
}

export function diagnostics_text(report: Diagnostics): string {
  return JSON.stringify(report, null, 2);
}
