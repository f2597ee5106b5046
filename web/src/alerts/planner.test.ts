import { describe, expect, it, vi } from "vitest";
import { notification_preferences } from "../settings/record";
import { MemoryStorage } from "../test_support/memory_storage";
import type { FreshReading } from "./fresh_readings";
import { history_key, history_invalid, pace_invalid, pace_key, read_history, read_pace_states } from "./notice_store";
import { pace_projection, step_pace, type PaceLevel, type PaceState } from "./pace";
import { meter_id, plan_events, queue_batch, restore_pace, save_pace, sha256_hex, type PaceMemory } from "./planner";

const now = 9_000_000_000;
const minute = 60_000;
const hex = (digit: string) => digit.repeat(64);

function reading(label: string, usedPercent: number, extra: Partial<FreshReading> = {}): FreshReading {
  return { label, usedPercent, resetAt: now + 120 * minute, providerId: "codex", connection: "codex", fetchedAt: now, ...extra };
}

const preferences = (extra: object = {}) => notification_preferences({ enabled: true, ...extra });

describe("pace", () => {
  const window = (used: number, elapsed_share: number, period = 300) => ({
    usedPercent: used,
    periodMinutes: period,
    resetAt: now + period * minute * (1 - elapsed_share),
  });

  it.each([
    ["half the window gone at 46 % used", window(46, 0.5), { elapsedPercent: 50, projected: 92, spare: 8 }],
    ["4 % of the window gone", window(1, 0.04), undefined],
    ["less than a minute gone", window(1, 0.5 / 300), undefined],
    ["the window over", window(1, 1), undefined],
    ["a window longer than a year", window(1, 0.5, 525_601), undefined],
    ["no length", { usedPercent: 10, resetAt: now + minute }, undefined],
    ["no reset time", { usedPercent: 10, resetAt: null, periodMinutes: 300 }, undefined],
  ])("projects %s", (_what, metric, projection) => {
    const projected = pace_projection(metric, now);
    if (projection === undefined) expect(projected).toBeUndefined();
    else expect(projected).toEqual({ ...projection, projected: expect.closeTo(projection.projected, 9), spare: expect.closeTo(projection.spare, 9) });
  });

  function walk(levels: PaceLevel[]): string[][] {
    let state: PaceState | undefined;
    return levels.map((level, step) => {
      const next = step_pace(state, level, 1_000 + step);
      state = next.state;
      return next.notify.map((notified) => (notified === 2 ? "pace_risk" : "pace_close"));
    });
  }

  it.each([
    ["a first reading only sets the baseline", [2], [[]]],
    ["from level 0, level 1 then 2 notify close then risk", [0, 1, 2], [[], ["pace_close"], ["pace_close", "pace_risk"]]],
    ["from level 1, level 2 notifies only risk", [1, 2], [[], ["pace_risk"]]],
    ["a meter first seen at 2 stays quiet", [2, 2, 2], [[], [], []]],
    ["until it fell to 0 and rose again", [2, 0, 2], [[], [], ["pace_risk"]]],
  ] as const)("%s", (_what, levels, notified) => {
    expect(walk([...levels])).toEqual(notified);
  });

  it("starts a new episode when the level falls back to 0", () => {
    const rising = step_pace({ level: 0, episode: 5, pending: [] }, 0, 50);
    expect(rising.state.episode).toBe(5);
    expect(step_pace({ level: 1, episode: 5, pending: [1] }, 0, 60).state).toEqual({ level: 0, episode: 60, pending: [] });
  });
});

describe("planning", () => {
  it.each([
    [90, []],
    [90.1, ["low"]],
    [99.9, ["low"]],
    [100, []],
  ])("plans a low notice at %f %% used: %j", (used, kinds) => {
    const events = plan_events([reading("Session", used)], preferences({ thresholds: false }), [], new Map(), now);
    expect(events.map((item) => item.kind)).toEqual(kinds);
  });

  it("keys each notice by kind, qualifier and window", () => {
    const rules = [
      { key: "mine", providerId: "codex", threshold: 50, enabled: true },
      { key: "other", providerId: "codex", connection: "work", threshold: 10, enabled: true },
      { key: "off", providerId: "codex", threshold: 10, enabled: false },
    ];
    const target = reading("Session", 95, { resetAt: now + 30 * minute });
    const meter = meter_id(target);
    expect(meter).toBe(JSON.stringify(["codex", "codex", "Session", Math.round((now + 30 * minute) / minute)]));
    const events = plan_events([target], preferences({ resetMinutes: 60 }), rules, new Map(), now);
    expect(events.map((item) => [item.key, item.until])).toEqual([
      [`low::${meter}`, now + 31 * minute],
      [`threshold:mine:50:${meter}`, now + 31 * minute],
      [`reset:60:${meter}`, now + 31 * minute],
    ]);
    const open_ended = plan_events([reading("Session", 95, { resetAt: null })], preferences(), [], new Map(), now);
    expect(open_ended[0].until).toBe(now + 86_400_000);
  });

  it("plans pace notices from the remembered level and forgets windows no longer read", () => {
    const memory: PaceMemory = new Map();
    const pace = preferences({ pace: true, low: false });
    const half_gone = (used: number) => reading("Weekly", used, { periodMinutes: 300, resetAt: now + 150 * minute });
    expect(plan_events([half_gone(40)], pace, [], memory, now)).toEqual([]);
    const events = plan_events([half_gone(46)], pace, [], memory, now);
    expect(events.map((item) => item.key)).toEqual([`pace_close:${now}:${meter_id(half_gone(46))}`]);
    plan_events([], pace, [], memory, now);
    expect(memory.size).toBe(0);
  });
});

describe("queueing a batch", () => {
  const hooks = (sent: unknown[][] = []) => ({
    valid: () => true,
    label: (text: string) => `[${text}]`,
    send: async (notices: unknown[]) => void sent.push(notices),
  });
  const low = (label: string) => plan_events([reading(label, 95)], preferences({ thresholds: false }), [], new Map(), now)[0];

  it("sends three windows at most and the rest no earlier than a minute later", async () => {
    const storage = new MemoryStorage();
    const sent: unknown[][] = [];
    const events = ["A", "B", "C", "D"].map(low);
    const first = await queue_batch(storage, events, now, hooks(sent));
    expect(first.map((notice) => notice.metricLabel)).toEqual(["[A]", "[B]", "[C]"]);
    expect(first[0]).toEqual({ id: await sha256_hex(events[0].key), providerId: "codex", metricLabel: "[A]", kind: "low" });
    expect(await queue_batch(storage, events, now + 59_999, hooks(sent))).toEqual([]);
    const second = await queue_batch(storage, events, now + 60_000, hooks(sent));
    expect(second.map((notice) => notice.metricLabel)).toEqual(["[D]"]);
    expect(sent).toHaveLength(2);
    expect(await queue_batch(storage, events, now + 200_000, hooks(sent))).toEqual([]);
  });

  it("sends the most important notice of a window and never its lesser ones", async () => {
    const storage = new MemoryStorage();
    const rules = [{ key: "r", providerId: "codex", threshold: 50, enabled: true }];
    const events = plan_events([reading("Session", 95)], preferences(), rules, new Map(), now);
    expect(events.map((item) => item.kind)).toEqual(["low", "threshold"]);
    expect((await queue_batch(storage, events, now, hooks())).map((notice) => notice.kind)).toEqual(["low"]);
    expect(await queue_batch(storage, events, now + 120_000, hooks())).toEqual([]);
    expect(read_history(storage, now).receipts).toHaveLength(2);
  });

  it("records before sending and keeps the record when the back end refuses", async () => {
    const storage = new MemoryStorage();
    const refusing = { ...hooks(), send: () => Promise.reject("Notifications are not allowed.") };
    await expect(queue_batch(storage, [low("A")], now, refusing)).rejects.toBe("Notifications are not allowed.");
    expect(read_history(storage, now)).toEqual({ receipts: [{ id: await sha256_hex(low("A").key), until: low("A").until }], lastQueued: now });
  });

  it("writes and sends nothing once the pass is no longer valid", async () => {
    const storage = new MemoryStorage();
    const send = vi.fn();
    expect(await queue_batch(storage, [low("A")], now, { ...hooks(), valid: () => false, send })).toEqual([]);
    expect(storage.items.has(history_key)).toBe(false);
    expect(send).not.toHaveBeenCalled();
  });

  it("goes on after the clock was set back before the last batch", async () => {
    const storage = new MemoryStorage({ [history_key]: JSON.stringify({ receipts: [], lastQueued: now + 10 * minute }) });
    expect(await queue_batch(storage, [low("A")], now, hooks())).toHaveLength(1);
  });
});

describe("stored records", () => {
  const receipt = (id: string, until: number) => ({ id, until });

  it.each([
    ["text that is not JSON", "{"],
    ["a list", "[]"],
    ["1,001 receipts", JSON.stringify({ receipts: Array(1001).fill(receipt(hex("a"), now + 1)), lastQueued: 0 })],
    ["a receipt id in capital letters", JSON.stringify({ receipts: [receipt(hex("A"), now + 1)], lastQueued: 0 })],
    ["a receipt without until", JSON.stringify({ receipts: [{ id: hex("a") }], lastQueued: 0 })],
    ["no batch time", JSON.stringify({ receipts: [] })],
  ])("refuses a history with %s", (_what, text) => {
    expect(() => read_history(new MemoryStorage({ [history_key]: text }), now)).toThrow(history_invalid);
  });

  it("drops receipts that expired or lie more than 367 days ahead", () => {
    const text = JSON.stringify({
      receipts: [receipt(hex("a"), now), receipt(hex("b"), now + 1), receipt(hex("c"), now + 31_708_800_001)],
      lastQueued: 5,
    });
    expect(read_history(new MemoryStorage({ [history_key]: text }), now)).toEqual({ receipts: [receipt(hex("b"), now + 1)], lastQueued: 5 });
    expect(read_history(new MemoryStorage(), now)).toEqual({ receipts: [], lastQueued: 0 });
  });

  const state = (extra: object = {}) => ({ id: hex("d"), level: 1, episode: now - 1, pending: [1], until: now + 1, ...extra });
  it.each([
    ["an object", JSON.stringify({})],
    ["513 entries", JSON.stringify(Array(513).fill(state()))],
    ["level 3", JSON.stringify([state({ level: 3 })])],
    ["three pending levels", JSON.stringify([state({ pending: [1, 2, 2] })])],
    ["a pending level 0", JSON.stringify([state({ pending: [0] })])],
  ])("refuses pace states as %s", (_what, text) => {
    expect(() => read_pace_states(new MemoryStorage({ [pace_key]: text }), now)).toThrow(pace_invalid);
  });

  it("drops pace states that expired or start in the future, and repeated pending levels", () => {
    const text = JSON.stringify([state({ pending: [2, 2] }), state({ until: now }), state({ episode: now + 1 })]);
    expect(read_pace_states(new MemoryStorage({ [pace_key]: text }), now)).toEqual([{ ...state(), pending: [2] }]);
  });

  it("saves the pace of windows with a reset time and restores it in another page", async () => {
    const storage = new MemoryStorage();
    const timed = reading("Weekly", 50, { periodMinutes: 300, resetAt: now + 150 * minute });
    const open = reading("Monthly", 50, { resetAt: null });
    const memory: PaceMemory = new Map([
      [meter_id(timed), { level: 1, episode: now - 5, pending: [1] }],
      [meter_id(open), { level: 0, episode: now - 5, pending: [] }],
    ]);
    await save_pace(storage, [timed, open], memory, now);
    expect(JSON.parse(storage.items.get(pace_key) ?? "")).toEqual([
      { id: await sha256_hex(meter_id(timed)), level: 1, episode: now - 5, pending: [1], until: now + 151 * minute },
    ]);
    const restored: PaceMemory = new Map();
    await restore_pace(storage, [timed, open], restored, now);
    expect([...restored.entries()]).toEqual([[meter_id(timed), { level: 1, episode: now - 5, pending: [1] }]]);
  });
});
