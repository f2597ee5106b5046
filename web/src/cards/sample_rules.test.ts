import { describe, expect, it } from "vitest";
import type { CostRange } from "../panel_context/panel_context";
import { sample_cost, sample_trend_heights } from "./sample_rules";

describe("sample trend", () => {
  it("scales to the largest day and keeps every bar at least 5 % high", () => {
    expect(sample_trend_heights([4, 2, 0.1, 0])).toEqual([100, 50, 5, 5]);
    expect(sample_trend_heights([0, 0])).toEqual([5, 5]);
  });
});

describe("sample costs", () => {
  const codex = [1.4, 2.1, 1.2, 2.5, 2.9, 2.2, 1.5, 2.5, 1.6, 2.8, 1.8, 2.2, 2.7, 3.14];
  it.each<[CostRange, number]>([
    ["Today", 3.14],
    ["Yesterday", 2.7],
    ["30 Days", 66.92],
  ])("%s", (range, expected) => {
    expect(sample_cost(3.14, codex, range)).toBeCloseTo(expected, 10);
  });
});
