// The bar heights of the demo's spending trend: scaled to the largest day, never below 5 % so that
// every sample day stays visible.
export function sample_trend_heights(series: readonly number[]): number[] {
  const largest = Math.max(0, ...series);
  return series.map((value) => Math.max(5, largest > 0 ? (value / largest) * 100 : 0));
}
