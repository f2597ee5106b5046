// Which notices are due: the planning pass over the fresh readings and the batch that goes to the
// back end, at most three notices (one per window) and at most one batch a minute. Every notice
// asked for is remembered as a hashed receipt until its window resets, so none is sent twice.
import type { NotificationPreferences, UsageAlertRule } from "../settings/record";
import type { TextStorage } from "../settings/store";
import type { FreshReading } from "./fresh_readings";
import {
  read_history,
  read_pace_states,
  write_history,
  write_pace_states,
  type StoredPaceState,
} from "./notice_store";
import { pace_level, pace_projection, step_pace, type PaceState } from "./pace";

export type NoticeKind = "low" | "threshold" | "pace_close" | "pace_risk" | "reset";

export interface NoticeEvent {
  meter: string;
  key: string;
  providerId: string;
  metricLabel: string;
  kind: NoticeKind;
  until: number;
}

export interface UsageNotice {
  id: string;
  providerId: string;
  metricLabel: string;
  kind: NoticeKind;
}

export const kind_priority: Record<NoticeKind, number> = { low: 5, pace_risk: 4, threshold: 3, reset: 2, pace_close: 1 };
export const batch_size = 3;
export const batch_gap_ms = 60_000;
const day_ms = 86_400_000;
const max_until_ms = 31_622_400_000;

/** The identity of one window until it resets: provider, connection, label and reset minute. */
export function meter_id(reading: Pick<FreshReading, "providerId" | "connection" | "label" | "resetAt">): string {
  const reset = reading.resetAt === null ? null : Math.round(reading.resetAt / 60_000);
  return JSON.stringify([reading.providerId, reading.connection, reading.label, reset]);
}

/** The lower-case hexadecimal SHA-256 of a text's UTF-8 bytes. */
export async function sha256_hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

function event(reading: FreshReading, meter: string, kind: NoticeKind, qualifier: string, now: number): NoticeEvent {
  const until = Math.min(reading.resetAt === null ? now + day_ms : reading.resetAt + 60_000, now + max_until_ms);
  return {
    meter,
    key: `${kind}:${qualifier}:${meter}`,
    providerId: reading.providerId,
    metricLabel: reading.label,
    kind,
    until,
  };
}

/** The pace memory of the meters, kept between passes. */
export type PaceMemory = Map<string, PaceState>;

/** The events of one pass, in reading order; updates the pace memory when pace notices are on. */
export function plan_events(
  readings: readonly FreshReading[],
  preferences: NotificationPreferences,
  rules: readonly UsageAlertRule[],
  memory: PaceMemory,
  now: number,
): NoticeEvent[] {
  const meters = readings.map(meter_id);
  const listed = new Set(meters);
  for (const meter of [...memory.keys()]) if (!listed.has(meter)) memory.delete(meter);
  const events: NoticeEvent[] = [];
  readings.forEach((reading, index) => {
    const meter = meters[index];
    const used = reading.usedPercent;
    if (preferences.low && used > 90 && used < 100) events.push(event(reading, meter, "low", "", now));
    if (preferences.thresholds) {
      for (const rule of rules) {
        if (!rule.enabled || rule.providerId !== reading.providerId) continue;
        if (rule.connection !== undefined && rule.connection !== reading.connection) continue;
        if (rule.threshold <= used) events.push(event(reading, meter, "threshold", `${rule.key}:${rule.threshold}`, now));
      }
    }
    if (preferences.pace) {
      const projection = used < 100 ? pace_projection(reading, now) : undefined;
      if (projection !== undefined) {
        const step = step_pace(memory.get(meter), pace_level(projection.projected), now);
        memory.set(meter, step.state);
        for (const level of step.notify) {
          events.push(event(reading, meter, level === 2 ? "pace_risk" : "pace_close", String(step.state.episode), now));
        }
      }
    }
    const reset_ms = preferences.resetMinutes * 60_000;
    if (reset_ms > 0 && reading.resetAt !== null && used < 100 && reading.resetAt - now <= reset_ms) {
      events.push(event(reading, meter, "reset", String(preferences.resetMinutes), now));
    }
  });
  return events;
}

/** Takes over stored pace states for windows this page has no memory of. */
export async function restore_pace(
  storage: TextStorage,
  readings: readonly FreshReading[],
  memory: PaceMemory,
  now: number,
): Promise<void> {
  const stored = new Map(read_pace_states(storage, now).map((state) => [state.id, state]));
  for (const reading of readings) {
    if (reading.resetAt === null) continue;
    const meter = meter_id(reading);
    if (memory.has(meter)) continue;
    const state = stored.get(await sha256_hex(meter));
    if (state !== undefined) memory.set(meter, { level: state.level, episode: state.episode, pending: [...state.pending] });
  }
}

/** Replaces the stored pace states with those of this pass's windows that have a reset time. */
export async function save_pace(
  storage: TextStorage,
  readings: readonly FreshReading[],
  memory: PaceMemory,
  now: number,
): Promise<void> {
  const states: StoredPaceState[] = [];
  for (const reading of readings) {
    const meter = meter_id(reading);
    const state = memory.get(meter);
    if (reading.resetAt === null || state === undefined) continue;
    states.push({
      id: await sha256_hex(meter),
      ...state,
      until: Math.min(reading.resetAt + 60_000, now + max_until_ms),
    });
  }
  write_pace_states(storage, states);
}

export interface BatchHooks {
  /** False once the pass may no longer write or send. */
  valid(): boolean;
  /** The back end's `queue_usage_notification`; its rejection ends the pass. */
  send(notices: UsageNotice[]): Promise<unknown>;
  /** The window label as the user reads it. */
  label(text: string): string;
}

/** Sends the most important due notices, one per window, recording them first. Returns the
 * notices sent (empty when nothing was due or the last batch was under a minute ago). */
export async function queue_batch(
  storage: TextStorage,
  events: readonly NoticeEvent[],
  now: number,
  hooks: BatchHooks,
): Promise<UsageNotice[]> {
  const history = read_history(storage, now);
  if (now >= history.lastQueued && now - history.lastQueued < batch_gap_ms) return [];
  const sent = new Set(history.receipts.map((receipt) => receipt.id));
  const hashed: (NoticeEvent & { id: string })[] = [];
  for (const item of events) {
    const id = await sha256_hex(item.key);
    if (!sent.has(id)) hashed.push({ ...item, id });
  }
  const ordered = hashed
    .map((item, index) => ({ item, index }))
    .sort((a, b) => kind_priority[b.item.kind] - kind_priority[a.item.kind] || a.index - b.index)
    .map(({ item }) => item);
  const taken: (NoticeEvent & { id: string })[] = [];
  const taken_meters = new Set<string>();
  for (const item of ordered) {
    if (taken.length === batch_size) break;
    if (taken_meters.has(item.meter)) continue;
    taken.push(item);
    taken_meters.add(item.meter);
  }
  if (taken.length === 0 || !hooks.valid()) return [];
  // Every due event of a notified window counts as sent, so a lesser notice never follows.
  const receipts = [...history.receipts];
  const recorded = new Set<string>();
  for (const item of hashed) {
    if (!taken_meters.has(item.meter) || recorded.has(item.id)) continue;
    recorded.add(item.id);
    receipts.push({ id: item.id, until: item.until });
  }
  write_history(storage, { receipts, lastQueued: now });
  const notices = taken.map((item) => ({
    id: item.id,
    providerId: item.providerId,
    metricLabel: hooks.label(item.metricLabel),
    kind: item.kind,
  }));
  await hooks.send(notices);
  return notices;
}
