// One read state per entry key and one timer, armed for the earliest due entry. The entry list is
// handed over again on every render (so `interval` and `read` always see the current settings);
// a state lives as long as its key stays listed.

export interface ReadOutcome<V> {
  value?: V;
  error?: string;
  retryAt?: number;
  succeededAt?: number;
}

export interface ScheduleEntry<V> {
  key: string;
  connection: string;
  /** Milliseconds from one read to the next, given the last value. */
  interval(value: V | undefined): number;
  /** Never fails by contract; a rejection still becomes an error outcome. */
  read(force: boolean): Promise<ReadOutcome<V>>;
}

export interface ReadState<V> extends ReadOutcome<V> {
  loading: boolean;
  attemptedAt: number;
  finishedAt?: number;
  lastSuccessAt?: number;
  nextRefreshAt?: number;
}

/** Where focus and visibility changes come from (the window and the document by default). */
export interface WakeSources {
  window?: Pick<EventTarget, "addEventListener" | "removeEventListener">;
  document?: Pick<EventTarget, "addEventListener" | "removeEventListener"> & { visibilityState?: string };
}

export const read_failed = "Usage could not be read. Try refreshing.";
export const max_timer_ms = 2_147_483_647;
const retry_margin_ms = 1_000;

function outcome_members<V>(outcome: ReadOutcome<V>): ReadOutcome<V> {
  const members: ReadOutcome<V> = {};
  if (outcome.value !== undefined) members.value = outcome.value;
  if (outcome.error !== undefined) members.error = outcome.error;
  if (outcome.retryAt !== undefined) members.retryAt = outcome.retryAt;
  if (outcome.succeededAt !== undefined) members.succeededAt = outcome.succeededAt;
  return members;
}

export class RefreshScheduler<V> {
  private entries: ScheduleEntry<V>[] = [];
  private interval_setting = 0;
  private signature = "";
  private readonly states = new Map<string, ReadState<V>>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running = false;
  private detach: (() => void) | undefined;
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly sources: WakeSources = default_sources()) {}

  /** The entries of this render and the interval setting; re-checks when either changed. */
  set_entries(entries: readonly ScheduleEntry<V>[], interval_setting: number): void {
    this.entries = [...entries];
    const signature = JSON.stringify([this.entries.map((entry) => entry.key).sort(), interval_setting]);
    const changed = signature !== this.signature || interval_setting !== this.interval_setting;
    this.signature = signature;
    this.interval_setting = interval_setting;
    if (changed && this.running) this.reconcile();
  }

  /** Starts reading and listening for focus and visibility. */
  start(): void {
    if (this.running) return;
    this.running = true;
    const on_focus = () => this.recheck();
    const on_visibility = () => {
      if (this.sources.document?.visibilityState !== "hidden") this.recheck();
    };
    this.sources.window?.addEventListener("focus", on_focus);
    this.sources.document?.addEventListener("visibilitychange", on_visibility);
    this.detach = () => {
      this.sources.window?.removeEventListener("focus", on_focus);
      this.sources.document?.removeEventListener("visibilitychange", on_visibility);
    };
    this.reconcile();
  }

  /** Drops every state (reads under way are dropped when they end) and removes timer and listeners. */
  stop(): void {
    this.running = false;
    this.clear_timer();
    this.detach?.();
    this.detach = undefined;
    if (this.states.size > 0) {
      this.states.clear();
      this.changed();
    }
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Grows on every state change; a render snapshot for React. */
  snapshot_version(): number {
    return this.version;
  }

  /** The entry's state with its next refresh time, or undefined. */
  get(entry: Pick<ScheduleEntry<V>, "key">): ReadState<V> | undefined {
    const state = this.states.get(entry.key);
    if (state === undefined) return undefined;
    const listed = this.entry_for(entry.key);
    if (state.loading || listed === undefined) return { ...state };
    return { ...state, nextRefreshAt: this.due_time(listed, state) };
  }

  /** Forces a read of every entry of `connection`, or of every entry. */
  refresh(connection?: string): void {
    if (!this.running) return;
    for (const entry of this.unique_entries()) {
      if (connection === undefined || entry.connection === connection) this.start_read(entry, true);
    }
    this.due_check();
  }

  /** Forgets the states of `connection`'s entries; they are read again at once. */
  invalidate(connection: string): void {
    let dropped = false;
    for (const entry of this.entries) {
      if (entry.connection === connection && this.states.delete(entry.key)) dropped = true;
    }
    if (dropped) {
      this.changed();
      if (this.running) this.reconcile();
    }
  }

  recheck(): void {
    if (this.running) this.due_check();
  }

  /** The earliest next refresh time of all entries, or null. */
  next_refresh_at(): number | null {
    let earliest: number | null = null;
    for (const entry of this.unique_entries()) {
      const next = this.get(entry)?.nextRefreshAt;
      if (next !== undefined && (earliest === null || next < earliest)) earliest = next;
    }
    return earliest;
  }

  private unique_entries(): ScheduleEntry<V>[] {
    const seen = new Set<string>();
    return this.entries.filter((entry) => !seen.has(entry.key) && seen.add(entry.key));
  }

  private entry_for(key: string): ScheduleEntry<V> | undefined {
    return this.entries.find((entry) => entry.key === key);
  }

  private due_time(entry: ScheduleEntry<V>, state: ReadState<V>): number {
    if (state.retryAt !== undefined && state.retryAt > state.attemptedAt) return state.retryAt + retry_margin_ms;
    return Math.max(
      state.attemptedAt + entry.interval(state.value),
      (state.finishedAt ?? state.attemptedAt) + retry_margin_ms,
    );
  }

  /** Drops states of keys no longer listed, starts the first read of new entries, then checks. */
  private reconcile(): void {
    const listed = new Set(this.entries.map((entry) => entry.key));
    let dropped = false;
    for (const key of [...this.states.keys()]) {
      if (!listed.has(key)) dropped = this.states.delete(key) || dropped;
    }
    if (dropped) this.changed();
    for (const entry of this.unique_entries()) if (!this.states.has(entry.key)) this.start_read(entry, false);
    this.due_check();
  }

  private start_read(entry: ScheduleEntry<V>, force: boolean): boolean {
    const previous = this.states.get(entry.key);
    const now = Date.now();
    if (previous?.loading) return false;
    if (previous?.retryAt !== undefined && previous.retryAt > now) return false;
    // States never keep a next refresh time; `get` computes it.
    const started: ReadState<V> = { ...previous, attemptedAt: now, loading: true };
    this.states.set(entry.key, started);
    this.changed();
    let read: Promise<ReadOutcome<V>>;
    try {
      read = Promise.resolve(entry.read(force));
    } catch {
      read = Promise.resolve({ error: read_failed });
    }
    read
      .catch((): ReadOutcome<V> => ({ error: read_failed }))
      .then((outcome) => this.finish_read(entry.key, started, outcome));
    return true;
  }

  private finish_read(key: string, started: ReadState<V>, outcome: ReadOutcome<V>): void {
    // An invalidated, dropped or stopped entry has another state (or none) by now.
    if (this.states.get(key) !== started) return;
    const members = outcome_members(outcome);
    const finished: ReadState<V> = {
      ...members,
      loading: false,
      attemptedAt: started.attemptedAt,
      finishedAt: Date.now(),
    };
    const last_success = members.succeededAt ?? started.lastSuccessAt;
    if (last_success !== undefined) finished.lastSuccessAt = last_success;
    this.states.set(key, finished);
    this.changed();
    if (this.running) this.reconcile();
  }

  private due_check(): void {
    this.clear_timer();
    if (!this.running) return;
    const now = Date.now();
    let earliest: number | undefined;
    for (const entry of this.unique_entries()) {
      const state = this.states.get(entry.key);
      if (state === undefined || state.loading) continue;
      let due = this.due_time(entry, state);
      const clock_set_back = now < state.attemptedAt && (state.retryAt === undefined || state.retryAt <= now);
      if (due <= now || clock_set_back) {
        if (this.start_read(entry, false)) continue;
        // Refused: a retry time still ahead. Wait for it rather than spinning.
        due = Math.max(due, (state.retryAt ?? now) + retry_margin_ms);
      }
      if (earliest === undefined || due < earliest) earliest = due;
    }
    if (earliest === undefined) return;
    const delay = Math.min(Math.max(1, earliest - now), max_timer_ms);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.due_check();
    }, delay);
  }

  private clear_timer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }
}

function default_sources(): WakeSources {
  return {
    window: typeof window === "undefined" ? undefined : window,
    document: typeof document === "undefined" ? undefined : document,
  };
}
