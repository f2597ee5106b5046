import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import type { Metric } from "../scheduler/readings";
import { meter_model, type MeterSettings } from "./meter_rules";

const en = new Localizer("en", "en-US", false);
const now = Date.UTC(2026, 0, 15, 12, 0, 0);
const left_mode: MeterSettings = { remaining: true, resetStyle: "relative", timeFormat: "24", pacing: false };
const used_mode: MeterSettings = { ...left_mode, remaining: false };
const at = (offset_minutes: number) => en.date_time(now + offset_minutes * 60_000, "24");
const codex = { provider: "Codex", providerId: "codex", cached: false };

const window = (used: number | null, extra: Partial<Metric> = {}): Metric => ({
  label: "Session",
  usedPercent: used,
  resetAt: now + 90 * 60_000,
  ...extra,
});

describe("meter fill and mark", () => {
  it.each<[number, MeterSettings, number, string, string]>([
    [130, left_mode, 0, "0%\u00a0left", "critical"],
    [130, used_mode, 100, "100%\u00a0used", "critical"],
    [90, left_mode, 10, "10%\u00a0left", "critical"],
    [89.9, left_mode, 10.1, "10.1%\u00a0left", "low"],
    [75, left_mode, 25, "25%\u00a0left", "low"],
    [74.9, left_mode, 25.1, "25.1%\u00a0left", ""],
    [-20, left_mode, 100, "100%\u00a0left", ""],
    [22, used_mode, 22, "22%\u00a0used", ""],
    [99.95, left_mode, 0.05, "<0.1%\u00a0left", "critical"],
  ])("%d%% used, remaining %s: bar %d, %s, mark %s", (used, settings, shown, text, mark) => {
    const model = meter_model(window(used), codex, settings, now, en);
    expect(model.shown).toBeCloseTo(shown, 6);
    expect(model.percentText).toBe(text);
    expect(model.mark).toBe(mark);
  });

  it("draws a window without a usable share as unavailable rather than as full", () => {
    const model = meter_model(window(null), codex, left_mode, now, en);
    expect(model).toMatchObject({ known: false, mark: "unavailable", percentText: "Unavailable", markLabel: "Unavailable" });
  });

  it.each<[string, boolean, boolean, string]>([
    ["left", true, false, "Codex Session remaining"],
    ["used", false, false, "Codex Session used"],
    ["cached left", true, true, "Cached Codex Session remaining"],
  ])("bar label, %s", (_what, remaining, cached, label) => {
    const model = meter_model(window(40), { ...codex, cached }, { ...left_mode, remaining }, now, en);
    expect(model.barLabel).toBe(label);
  });

  it.each([
    [10, "Very little allowance left"],
    [25, "Low allowance"],
    [60, "Allowance available"],
  ])("at %d%% left the mark reads %s", (left, label) => {
    expect(meter_model(window(100 - left), codex, left_mode, now, en).markLabel).toBe(label);
  });
});

describe("reset texts", () => {
  it.each<[string, string, Metric, MeterSettings, string, string | undefined]>([
    ["relative", "codex", window(40), left_mode, "Resets in 1h\u00a030m", at(90)],
    ["absolute", "codex", window(40), { ...left_mode, resetStyle: "absolute" }, `Resets ${at(90)}`, "1h\u00a030m"],
    ["Claude window not started", "claude", window(0, { resetAt: null }), left_mode, "Starts on first use", undefined],
    ["Claude window used a little", "claude", window(0.5, { resetAt: null }), left_mode, "Reset time unavailable", undefined],
    ["other provider not started", "codex", window(0, { resetAt: null }), left_mode, "Reset time unavailable", undefined],
    ["reset passed", "codex", window(40, { resetAt: now - 1 }), left_mode, "Reset due · refresh to update", en.date_time(now - 1, "24")],
  ])("%s", (_what, id, metric, settings, reset, other) => {
    const model = meter_model(metric, { provider: "P", providerId: id, cached: false }, settings, now, en);
    expect(model.resetText).toBe(reset);
    expect(model.otherResetText).toBe(other);
  });

  it("puts percent, reset, other style and projection into the description", () => {
    const paced = { ...left_mode, pacing: true };
    const metric = window(46, { resetAt: now + 150 * 60_000, periodMinutes: 300 });
    expect(meter_model(metric, codex, paced, now, en).description).toBe(
      `54%\u00a0left. Resets in 2h\u00a030m. ${at(150)}. At current pace: 92%\u00a0used by reset`,
    );
    expect(meter_model(window(40, { resetAt: null }), codex, left_mode, now, en).description).toBe(
      "60%\u00a0left. Reset time unavailable",
    );
  });
});

describe("pace projection", () => {
  // A 300-minute window that resets in 150 minutes is half elapsed.
  const half = (used: number) => window(used, { resetAt: now + 150 * 60_000, periodMinutes: 300 });
  const paced = { ...left_mode, pacing: true };

  it.each<[string, Metric, MeterSettings, boolean, { marker: number; text: string; high: boolean } | undefined]>([
    ["half elapsed, left mode", half(46), paced, false, { marker: 50, text: "92%\u00a0used by reset", high: false }],
    ["quarter elapsed, used mode", window(30, { resetAt: now + 225 * 60_000, periodMinutes: 300 }), { ...paced, remaining: false }, false, { marker: 25, text: "120%\u00a0used by reset", high: true }],
    ["quarter elapsed, left mode mirrors the marker", window(30, { resetAt: now + 225 * 60_000, periodMinutes: 300 }), paced, false, { marker: 75, text: "120%\u00a0used by reset", high: true }],
    ["far over", half(125), paced, false, { marker: 50, text: ">200%\u00a0used by reset", high: true }],
    ["exactly 200", half(100), paced, false, { marker: 50, text: "200%\u00a0used by reset", high: true }],
    ["pacing off", half(46), left_mode, false, undefined],
    ["cached card", half(46), paced, true, undefined],
    ["too early in the window", window(1, { resetAt: now + 290 * 60_000, periodMinutes: 300 }), paced, false, undefined],
    ["no window length", window(46), paced, false, undefined],
  ])("%s", (_what, metric, settings, cached, expected) => {
    const pace = meter_model(metric, { ...codex, cached }, settings, now, en).pace;
    if (expected === undefined) {
      expect(pace).toBeUndefined();
      return;
    }
    expect(pace?.marker).toBeCloseTo(expected.marker, 6);
    expect(pace).toMatchObject({ text: expected.text, high: expected.high });
    expect(pace?.line).toBe(`At current pace: ${expected.text}`);
  });

  it("explains the marker with the elapsed share", () => {
    expect(meter_model(half(46), codex, paced, now, en).pace?.title).toBe(
      "50%\u00a0of this window has elapsed. Assumes the average usage rate so far continues.",
    );
  });
});
