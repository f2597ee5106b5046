// The rules of the demo's sample sections: the spending trend's bars and a sample card's spend in
// a range.
import type { CostRange } from "../panel_context/panel_context";

/** The bar heights of the demo's spending trend: scaled to the largest day, never below 5 % so that
 * every sample day stays visible. */
export function sample_trend_heights(series: readonly number[]): number[] {
  const largest = Math.max(0, ...series);
  return series.map((value) => Math.max(5, largest > 0 ? (value / largest) * 100 : 0));
}

/** A sample card's spend in a range: today's, the second-to-last sample day, or the last 30 values
 * of its series repeated three times. */
export function sample_cost(spend_today: number, series: readonly number[], range: CostRange): number | undefined {
  if (range === "Today") return spend_today;
  if (range === "Yesterday") return series.length >= 2 ? series[series.length - 2] : undefined;
  return [...series, ...series, ...series].slice(-30).reduce((sum, value) => sum + value, 0);
}
