import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { max_timer_ms, read_failed, RefreshScheduler, type ReadOutcome, type ScheduleEntry } from "./refresh_scheduler";

const start_time = 10_000_000;
const minute = 60_000;

/** An entry whose reads wait until the test answers them. */
class Probe {
  readonly reads: { force: boolean; answer: (outcome: ReadOutcome<number>) => void; fail: () => void }[] = [];
  interval_ms = 5 * minute;

  constructor(
    readonly key: string,
    readonly connection = key,
  ) {}

  entry(): ScheduleEntry<number> {
    return {
      key: this.key,
      connection: this.connection,
      interval: () => this.interval_ms,
      read: (force) =>
        new Promise((resolve, reject) => this.reads.push({ force, answer: resolve, fail: () => reject(new Error("boom")) })),
    };
  }

  async answer(outcome: ReadOutcome<number> = { value: 1 }): Promise<void> {
    const read = this.reads.at(-1);
    if (read === undefined) throw new Error(`no read of ${this.key} is waiting`);
    read.answer(outcome);
    await vi.advanceTimersByTimeAsync(0);
  }
}

function wake_sources() {
  const window = new EventTarget();
  const document = Object.assign(new EventTarget(), { visibilityState: "visible" });
  return { window, document };
}

let scheduler: RefreshScheduler<number>;
let sources: ReturnType<typeof wake_sources>;

function start(probes: Probe[], interval_setting = 5 * minute): void {
  scheduler.set_entries(
    probes.map((probe) => probe.entry()),
    interval_setting,
  );
  scheduler.start();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(start_time);
  sources = wake_sources();
  scheduler = new RefreshScheduler<number>(sources);
});

afterEach(() => {
  scheduler.stop();
  vi.useRealTimers();
});

describe("RefreshScheduler", () => {
  it("reads every new entry at once and keeps one timer for the earliest due entry", async () => {
    const a = new Probe("a");
    const b = new Probe("b");
    b.interval_ms = 2 * minute;
    start([a, b]);
    expect(scheduler.get(a.entry())).toEqual({ attemptedAt: start_time, loading: true });
    expect([a.reads.length, b.reads.length]).toEqual([1, 1]);
    await a.answer({ value: 7, succeededAt: 123 });
    await b.answer();
    expect(scheduler.get(a.entry())).toEqual({
      value: 7,
      succeededAt: 123,
      loading: false,
      attemptedAt: start_time,
      finishedAt: start_time,
      lastSuccessAt: 123,
      nextRefreshAt: start_time + 5 * minute,
    });
    expect(vi.getTimerCount()).toBe(1);
    expect(scheduler.next_refresh_at()).toBe(start_time + 2 * minute);
    await vi.advanceTimersByTimeAsync(2 * minute - 1);
    expect(b.reads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect([a.reads.length, b.reads.length]).toEqual([1, 2]);
    expect(b.reads[1].force).toBe(false);
  });

  it("replaces the outcome members as a whole but keeps the last success time", async () => {
    const a = new Probe("a");
    start([a]);
    await a.answer({ value: 1, error: "old", retryAt: start_time - 1, succeededAt: 50 });
    await vi.advanceTimersByTimeAsync(5 * minute);
    await a.answer({ error: "new" });
    expect(scheduler.get(a.entry())).toMatchObject({ error: "new", lastSuccessAt: 50 });
    const state = scheduler.get(a.entry());
    expect(state && ["value" in state, "retryAt" in state, "succeededAt" in state]).toEqual([false, false, false]);
  });

  it("keeps the previous value visible while a read runs", async () => {
    const a = new Probe("a");
    start([a]);
    await a.answer({ value: 4, error: "partly" });
    scheduler.refresh();
    expect(scheduler.get(a.entry())).toMatchObject({ value: 4, error: "partly", loading: true });
    expect(scheduler.get(a.entry())?.nextRefreshAt).toBeUndefined();
  });

  it.each([
    ["a read that takes longer than its interval is due 1 s after it ended", 30_000, 40_000, 41_000],
    ["a quick read is due one interval after it started", 30_000, 2_000, 30_000],
  ])("%s", async (_what, interval, duration, due_after_start) => {
    const a = new Probe("a");
    a.interval_ms = interval;
    start([a]);
    await vi.advanceTimersByTimeAsync(duration);
    await a.answer();
    expect(scheduler.get(a.entry())?.nextRefreshAt).toBe(start_time + due_after_start);
    await vi.advanceTimersByTimeAsync(due_after_start - duration - 1);
    expect(a.reads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.reads).toHaveLength(2);
  });

  it("waits until 1 s after a retry time and refuses forced reads before it", async () => {
    const a = new Probe("a");
    start([a]);
    const retry = start_time + 20 * minute;
    await a.answer({ error: "Slow down.", retryAt: retry });
    expect(scheduler.get(a.entry())?.nextRefreshAt).toBe(retry + 1_000);
    scheduler.refresh();
    scheduler.refresh("a");
    expect(a.reads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(retry + 1_000 - start_time - 1);
    expect(a.reads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.reads).toHaveLength(2);
  });

  it("forces a read of one connection's entries or of all", async () => {
    const a = new Probe("a", "one");
    const b = new Probe("b", "two");
    start([a, b]);
    await a.answer();
    await b.answer();
    scheduler.refresh("two");
    expect([a.reads.length, b.reads.length]).toEqual([1, 2]);
    expect(b.reads[1].force).toBe(true);
    await b.answer();
    scheduler.refresh();
    expect([a.reads.length, b.reads.length]).toEqual([2, 3]);
  });

  it("arms a far-off timer for the longest delay a timer can take and checks again then", async () => {
    const a = new Probe("a");
    a.interval_ms = 3 * max_timer_ms;
    start([a]);
    await a.answer();
    await vi.advanceTimersByTimeAsync(max_timer_ms - 1);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    // The timer fired, found nothing due and was armed again.
    expect(a.reads).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(1);
    expect(scheduler.next_refresh_at()).toBe(start_time + 3 * max_timer_ms);
  });

  it("reads again when the clock was set back before the last attempt", async () => {
    const a = new Probe("a");
    start([a]);
    await a.answer();
    vi.setSystemTime(start_time - 60 * minute);
    scheduler.recheck();
    expect(a.reads).toHaveLength(2);
  });

  it.each([
    ["window focus", () => sources.window.dispatchEvent(new Event("focus")), 2],
    ["the page becoming visible", () => sources.document.dispatchEvent(new Event("visibilitychange")), 2],
    [
      "the page becoming hidden",
      () => {
        sources.document.visibilityState = "hidden";
        sources.document.dispatchEvent(new Event("visibilitychange"));
      },
      1,
    ],
  ])("re-checks on %s", async (_what, wake, reads) => {
    const a = new Probe("a");
    start([a]);
    await a.answer();
    // A suspended page: the timer did not fire although the entry is due.
    vi.setSystemTime(start_time + 6 * minute);
    wake();
    expect(a.reads).toHaveLength(reads);
  });

  it("re-checks with a new interval setting", async () => {
    const a = new Probe("a");
    a.interval_ms = 15 * minute;
    start([a], 15 * minute);
    await a.answer();
    a.interval_ms = 5 * minute;
    await vi.advanceTimersByTimeAsync(6 * minute);
    expect(a.reads).toHaveLength(1);
    scheduler.set_entries([a.entry()], 5 * minute);
    expect(a.reads).toHaveLength(2);
  });

  it("turns a failing read into the fallback error", async () => {
    const a = new Probe("a");
    start([a]);
    a.reads[0].fail();
    await vi.advanceTimersByTimeAsync(0);
    expect(scheduler.get(a.entry())).toMatchObject({ error: read_failed, loading: false });
    const throwing: ScheduleEntry<number> = {
      key: "t",
      connection: "t",
      interval: () => minute,
      read: () => {
        throw new Error("sync");
      },
    };
    scheduler.set_entries([a.entry(), throwing], 5 * minute);
    await vi.advanceTimersByTimeAsync(0);
    expect(scheduler.get(throwing)).toMatchObject({ error: read_failed, loading: false });
  });

  it("drops the late result of an invalidated entry and reads it again at once", async () => {
    const a = new Probe("a", "conn");
    start([a]);
    await a.answer({ value: 1 });
    scheduler.refresh();
    scheduler.invalidate("conn");
    expect(a.reads).toHaveLength(3);
    a.reads[1].answer({ value: 2 });
    await vi.advanceTimersByTimeAsync(0);
    expect(scheduler.get(a.entry())).toMatchObject({ loading: true });
    await a.answer({ value: 3 });
    expect(scheduler.get(a.entry())?.value).toBe(3);
  });

  it("drops the state of an entry that is no longer listed, and its late result", async () => {
    const a = new Probe("a");
    const b = new Probe("b");
    start([a, b]);
    scheduler.set_entries([b.entry()], 5 * minute);
    expect(scheduler.get(a.entry())).toBeUndefined();
    a.reads[0].answer({ value: 1 });
    await vi.advanceTimersByTimeAsync(0);
    scheduler.set_entries([a.entry(), b.entry()], 5 * minute);
    expect(a.reads).toHaveLength(2);
    expect(scheduler.get(a.entry())).toMatchObject({ loading: true });
  });

  it("shares one state between entries with equal keys", async () => {
    const a = new Probe("same");
    const twin = new Probe("same");
    start([a, twin]);
    expect(a.reads.length + twin.reads.length).toBe(1);
  });

  it("stops: no timer, no listener, no state, and late results are dropped", async () => {
    const a = new Probe("a");
    start([a]);
    scheduler.stop();
    a.reads[0].answer({ value: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(scheduler.get(a.entry())).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
    sources.window.dispatchEvent(new Event("focus"));
    expect(a.reads).toHaveLength(1);
  });

  it("tells its listeners of every state change", async () => {
    const a = new Probe("a");
    const heard = vi.fn();
    scheduler.subscribe(heard);
    start([a]);
    const version = scheduler.snapshot_version();
    await a.answer();
    expect(heard).toHaveBeenCalledTimes(2);
    expect(scheduler.snapshot_version()).toBeGreaterThan(version);
  });
});
