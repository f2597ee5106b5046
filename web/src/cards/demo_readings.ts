// The sample providers of demo mode (the browser preview): fixed readings timed from the page's
// start, and a fortnight of sample spend per provider.
import type { CoreProvider, Settings } from "../settings/record";
import { provider_identities, type HistoryDay, type HistoryReport, type Metric, type ProviderCard } from "../scheduler/readings";

const hour_ms = 3_600_000;

/** Sample spend in US dollars of the last 14 days, oldest first; the last is today's. */
export const sample_spend: Record<CoreProvider, readonly number[]> = {
  claude: [2.1, 2.9, 1.5, 3.7, 2.6, 4.3, 3.1, 1.7, 3.7, 2.9, 4.1, 3.3, 2.4, 4.26],
  codex: [1.4, 2.1, 1.2, 2.5, 2.9, 2.2, 1.5, 2.5, 1.6, 2.8, 1.8, 2.2, 2.7, 3.14],
  cursor: [0.4, 0.6, 0.8, 0.6, 1, 0.8, 1.1, 0.4, 0.9, 0.7, 1.1, 0.5, 0.8, 1.02],
};

/** A local date as year-month-day. */
export function local_day(time: number): string {
  const date = new Date(time);
  const pad = (value: number) => String(value).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The local dates of the `count` days ending on the day of `time`, oldest first. */
function days_ending(time: number, count: number): string[] {
  const end = new Date(time);
  const days: string[] = [];
  for (let back = count - 1; back >= 0; back -= 1) {
    // Calendar arithmetic, so a daylight-saving change never skips or repeats a date.
    const day = new Date(end.getFullYear(), end.getMonth(), end.getDate() - back, 12);
    days.push(local_day(day.getTime()));
  }
  return days;
}

/** The recorded history of the Claude sample. */
export function sample_history(started_at: number): HistoryReport {
  const spend = sample_spend.claude;
  const dates = days_ending(started_at, spend.length);
  const days: HistoryDay[] = spend.map((value, index) => {
    const totalTokens = Math.round(value * 240_000);
    const inputTokens = Math.round(totalTokens * 0.9);
    return {
      date: dates[index],
      inputTokens,
      cachedInputTokens: Math.round(totalTokens * 0.7),
      cacheWriteTokens: 0,
      outputTokens: totalTokens - inputTokens,
      totalTokens,
      unpricedTokens: 0,
      estimatedCostUsd: value,
      unpricedModels: {},
    };
  });
  const all_tokens = days.reduce((sum, day) => sum + day.totalTokens, 0);
  return {
    today: dates[dates.length - 1],
    days,
    models: [
      { name: "Sample model A", totalTokens: Math.round(all_tokens * 0.7) },
      { name: "Sample model B", totalTokens: Math.round(all_tokens * 0.3) },
    ],
    coverageStart: dates[0],
    rateTableDate: dates[dates.length - 1],
    recordCount: spend.length,
    scannedAt: started_at,
    periodDays: spend.length,
    available: true,
    partial: false,
  };
}

function window_of(label: string, used: number, hours: number, started_at: number): Metric {
  return { label, usedPercent: used, resetAt: started_at + Math.round(hours * hour_ms) };
}

function sample_card(id: CoreProvider, started_at: number): ProviderCard {
  const shared = {
    id,
    ...provider_identities[id],
    initials: "",
    spendToday: sample_spend[id][sample_spend[id].length - 1],
    historyLoading: false,
    tokenOnly: false,
    connectionKey: id,
    quotaLoading: false,
  };
  if (id === "claude") {
    return { ...shared, plan: "Local history", metrics: [], history: sample_history(started_at), historyOnly: true };
  }
  const metrics =
    id === "codex"
      ? [window_of("Session", 22, 3.65, started_at), window_of("Weekly", 47, 102, started_at)]
      : [window_of("Monthly", 76, 264, started_at)];
  return { ...shared, plan: "Pro", metrics, fetchedAt: started_at, quotaState: "live" };
}

/** The sample cards of the enabled providers, in the user's provider order. */
export function sample_cards(settings: Pick<Settings, "enabled" | "providerOrder">, started_at: number): ProviderCard[] {
  return settings.providerOrder.filter((id) => settings.enabled.includes(id)).map((id) => sample_card(id, started_at));
}
