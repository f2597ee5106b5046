import { describe, expect, it } from "vitest";
import { local_day, sample_cards, sample_history, sample_spend } from "./demo_readings";

const started = new Date(2026, 2, 29, 9, 30).getTime();
const hour = 3_600_000;

describe("the sample providers", () => {
  it("gives the enabled providers in the user's order with their fixed readings", () => {
    const cards = sample_cards({ enabled: ["codex", "claude"], providerOrder: ["codex", "cursor", "claude"] }, started);
    expect(cards.map((card) => [card.id, card.plan, card.color, card.spendToday])).toEqual([
      ["codex", "Pro", "#85858c", 3.14],
      ["claude", "Local history", "#515157", 4.26],
    ]);
    expect(cards[0].metrics).toEqual([
      { label: "Session", usedPercent: 22, resetAt: started + 3.65 * hour },
      { label: "Weekly", usedPercent: 47, resetAt: started + 102 * hour },
    ]);
    expect(cards[1]).toMatchObject({ historyOnly: true, metrics: [] });
    const cursor = sample_cards({ enabled: ["cursor"], providerOrder: ["cursor"] }, started)[0];
    expect(cursor.metrics).toEqual([{ label: "Monthly", usedPercent: 76, resetAt: started + 264 * hour }]);
  });

  it("builds 14 days of history ending on the start's local date, across a clock change", () => {
    const history = sample_history(started);
    expect(history.days.map((day) => day.date)).toEqual(
      Array.from({ length: 14 }, (_, index) => local_day(new Date(2026, 2, 16 + index, 12).getTime())),
    );
    expect(history).toMatchObject({ today: "2026-03-29", coverageStart: "2026-03-16", recordCount: 14, periodDays: 14, scannedAt: started, available: true, partial: false });
    const last = history.days[13];
    expect(last).toEqual({
      date: "2026-03-29",
      totalTokens: 1_022_400,
      inputTokens: 920_160,
      cachedInputTokens: 715_680,
      cacheWriteTokens: 0,
      outputTokens: 102_240,
      unpricedTokens: 0,
      estimatedCostUsd: 4.26,
      unpricedModels: {},
    });
    const total = history.days.reduce((sum, day) => sum + day.totalTokens, 0);
    expect(history.models).toEqual([
      { name: "Sample model A", totalTokens: Math.round(total * 0.7) },
      { name: "Sample model B", totalTokens: Math.round(total * 0.3) },
    ]);
    expect(history.days.map((day) => day.estimatedCostUsd)).toEqual(sample_spend.claude);
  });
});
