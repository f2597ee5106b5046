// The straight-line pace of a window (the share it would reach at reset at the rate so far) and the
// pace level each notified window remembers between planning passes.
import { is_finite_number } from "../text";

export interface PaceProjection {
  elapsedPercent: number;
  projected: number;
  spare: number;
}

const max_period_minutes = 525_600;
const min_elapsed_ms = 60_000;

/** The projection of a window at `now`, or undefined when the window is too young, over or has no
 * known length. */
export function pace_projection(
  window: { usedPercent: number | null; resetAt: number | null; periodMinutes?: number },
  now: number,
): PaceProjection | undefined {
  const { resetAt, periodMinutes, usedPercent } = window;
  if (!is_finite_number(resetAt) || !is_finite_number(periodMinutes)) return undefined;
  if (periodMinutes <= 0 || periodMinutes > max_period_minutes) return undefined;
  const length = periodMinutes * 60_000;
  const elapsed = now - (resetAt - length);
  if (elapsed < min_elapsed_ms || elapsed >= length) return undefined;
  if (!is_finite_number(usedPercent) || usedPercent < 0) return undefined;
  const elapsedPercent = (elapsed / length) * 100;
  if (elapsedPercent < 5) return undefined;
  const projected = (usedPercent / elapsedPercent) * 100;
  if (!Number.isFinite(projected)) return undefined;
  return { elapsedPercent, projected, spare: 100 - projected };
}

export type PaceLevel = 0 | 1 | 2;

export interface PaceState {
  level: PaceLevel;
  /** When the meter was first seen or last fell back to level 0. */
  episode: number;
  /** The levels reached in this episode. */
  pending: (1 | 2)[];
}

export function pace_level(projected: number): PaceLevel {
  if (projected > 100) return 2;
  return projected >= 90 ? 1 : 0;
}

/** The next state of a meter and the pace levels to notify. The first reading of a meter, and any
 * reading at level 0, only sets a baseline. */
export function step_pace(
  state: PaceState | undefined,
  level: PaceLevel,
  now: number,
): { state: PaceState; notify: (1 | 2)[] } {
  if (state === undefined || level === 0) {
    const episode = state !== undefined && state.level === 0 ? state.episode : now;
    return { state: { level, episode, pending: [] }, notify: [] };
  }
  const pending = level > state.level && !state.pending.includes(level) ? [...state.pending, level] : [...state.pending];
  return {
    state: { level, episode: state.episode, pending },
    notify: pending.filter((reached) => reached <= level),
  };
}
