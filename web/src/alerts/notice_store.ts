// What the notification planner keeps in local storage: hashed receipts of the notices it asked
// for, the time of the last batch, and the pace state of every notified window. A record that is
// not exactly as written fails the read; the planner then pauses until the history is cleared.
import type { TextStorage } from "../settings/store";
import { is_finite_number, is_object } from "../text";
import type { PaceLevel, PaceState } from "./pace";

export const history_key = "tallyvane.notification-history.v1";
export const pace_key = "tallyvane.notification-pace.v1";
export const history_invalid = "Notification history is invalid.";
export const pace_invalid = "Notification pace history is invalid.";

export const max_receipts = 1_000;
export const max_pace_states = 512;
/** Stored entries further ahead than this are not believed. */
export const max_keep_ms = 31_708_800_000;

export interface RemovableStorage extends TextStorage {
  removeItem(key: string): void;
}

/** A failure of the planner's own storage (as opposed to a refusal of the back end). */
export class NoticeStorageError extends Error {}

export interface Receipt {
  id: string;
  until: number;
}

export interface NoticeHistory {
  receipts: Receipt[];
  lastQueued: number;
}

export interface StoredPaceState extends PaceState {
  id: string;
  until: number;
}

const digest_id = /^[0-9a-f]{64}$/;

function read_text(storage: TextStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch (error) {
    throw new NoticeStorageError(`${key} could not be read: ${String(error)}`);
  }
}

function parse(text: string, invalid: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new NoticeStorageError(invalid);
  }
}

const believed = (until: number, now: number) => until > now && until - now <= max_keep_ms;

export function read_history(storage: TextStorage, now: number): NoticeHistory {
  const text = read_text(storage, history_key);
  if (text === null) return { receipts: [], lastQueued: 0 };
  const value = parse(text, history_invalid);
  if (!is_object(value) || !Array.isArray(value.receipts) || value.receipts.length > max_receipts) {
    throw new NoticeStorageError(history_invalid);
  }
  if (!is_finite_number(value.lastQueued)) throw new NoticeStorageError(history_invalid);
  const receipts: Receipt[] = [];
  for (const receipt of value.receipts) {
    if (!is_object(receipt) || typeof receipt.id !== "string" || !digest_id.test(receipt.id) || !is_finite_number(receipt.until)) {
      throw new NoticeStorageError(history_invalid);
    }
    if (believed(receipt.until, now)) receipts.push({ id: receipt.id, until: receipt.until });
  }
  return { receipts, lastQueued: value.lastQueued };
}

function write_text(storage: TextStorage, key: string, value: unknown): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch (error) {
    throw new NoticeStorageError(`${key} could not be saved: ${String(error)}`);
  }
}

export function write_history(storage: TextStorage, history: NoticeHistory): void {
  write_text(storage, history_key, { receipts: history.receipts.slice(-max_receipts), lastQueued: history.lastQueued });
}

function is_level(value: unknown): value is PaceLevel {
  return value === 0 || value === 1 || value === 2;
}

export function read_pace_states(storage: TextStorage, now: number): StoredPaceState[] {
  const text = read_text(storage, pace_key);
  if (text === null) return [];
  const value = parse(text, pace_invalid);
  if (!Array.isArray(value) || value.length > max_pace_states) throw new NoticeStorageError(pace_invalid);
  const states: StoredPaceState[] = [];
  for (const entry of value) {
    const valid =
      is_object(entry) &&
      typeof entry.id === "string" &&
      digest_id.test(entry.id) &&
      is_level(entry.level) &&
      is_finite_number(entry.episode) &&
      is_finite_number(entry.until) &&
      Array.isArray(entry.pending) &&
      entry.pending.length <= 2 &&
      entry.pending.every((level: unknown) => level === 1 || level === 2);
    if (!valid) throw new NoticeStorageError(pace_invalid);
    const { id, level, episode, until } = entry as unknown as StoredPaceState;
    if (!believed(until, now) || episode > now) continue;
    const pending = [...new Set(entry.pending as (1 | 2)[])];
    states.push({ id, level, episode, pending, until });
  }
  return states;
}

export function write_pace_states(storage: TextStorage, states: readonly StoredPaceState[]): void {
  write_text(storage, pace_key, states.slice(0, max_pace_states));
}

/** Removes both records. */
export function clear_notice_records(storage: RemovableStorage): void {
  try {
    storage.removeItem(history_key);
    storage.removeItem(pace_key);
  } catch (error) {
    throw new NoticeStorageError(`the notification history could not be cleared: ${String(error)}`);
  }
}
