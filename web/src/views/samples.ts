// The demo's sample spend of the last 14 days per provider, oldest first (the last is today's).
import type { CoreProvider } from "../settings/record";

const series: Record<CoreProvider, readonly number[]> = {
  claude: [2.1, 2.9, 1.5, 3.7, 2.6, 4.3, 3.1, 1.7, 3.7, 2.9, 4.1, 3.3, 2.4, 4.26],
  codex: [1.4, 2.1, 1.2, 2.5, 2.9, 2.2, 1.5, 2.5, 1.6, 2.8, 1.8, 2.2, 2.7, 3.14],
  cursor: [0.4, 0.6, 0.8, 0.6, 1, 0.8, 1.1, 0.4, 0.9, 0.7, 1.1, 0.5, 0.8, 1.02],
};

export function sample_series(provider: CoreProvider): readonly number[] {
  return series[provider];
}
