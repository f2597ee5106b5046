// What the back end accepts of a tray summary. It refuses the whole summary when one text or
// count is outside its limits, and the page does not retry, so a summary that breaks one would
// keep the tray on the last accepted one. The numbers are the back end's own
// (src/desktop/tray_summary.hpp; a test keeps the two equal); the composer fits everything it
// sends through here.
import { findCatalogEntry } from "../catalog";
import type { Localizer } from "../i18n/localizer";
import { amount_text, type Amount } from "../scheduler/readings";
import { is_core_provider } from "../settings/record";
import type { TrayStatus } from "./summary";

export const tray_limits = {
  /** Most characters (Unicode scalar values) of the summary. */
  summary_chars: 160,
  /** Most readings side by side. */
  items: 5,
  /** Largest count of readings left out. */
  more: 99,
  /** Largest percentage. */
  remaining: 100,
  /** Most characters of a value text shown instead of a percentage. */
  value_chars: 48,
} as const;

const ellipsis = "\u2026";

/** The characters (code points) of a text, as the back end counts them. */
function characters(text: string): string[] {
  return [...text];
}

const control = /[\u0000-\u001f\u007f-\u009f]/;

/** A value text the back end shows: 1 to 48 characters, none of them a control character. */
export function is_value_text(text: string): boolean {
  const count = characters(text).length;
  return count >= 1 && count <= tray_limits.value_chars && !control.test(text);
}

/** Whether the back end takes this reading: a core provider or a ready catalogue provider, and
 * either a whole percentage 0..100 or a value text. */
export function is_accepted_status(status: TrayStatus): boolean {
  if (!is_core_provider(status.provider) && findCatalogEntry(status.provider)?.state !== "ready") return false;
  if (status.value !== undefined) return status.remaining === undefined && is_value_text(status.value);
  const { remaining } = status;
  return remaining !== undefined && Number.isInteger(remaining) && remaining >= 0 && remaining <= tray_limits.remaining;
}

/** An amount as a tray value: its amount text, or with its unit cut short (at least one
 * character and an ellipsis) when that is too long; undefined when even that does not fit.
 * Its decimals are never dropped: with a three-letter currency, a number that has fraction
 * digits (at most 17 significant ones) always leaves room for the unit, and one that leaves none
 * has no fraction digits beyond those the amount text always writes. */
export function amount_value(amount: Amount, loc: Localizer): string | undefined {
  const whole = amount_text(amount, loc);
  if (is_value_text(whole)) return whole;
  const unit = characters(amount.unit);
  // What the number leaves of the limit after the blank before the unit and the ellipsis.
  const room = tray_limits.value_chars - characters(amount_text({ ...amount, unit: "" }, loc)).length - 2;
  if (unit.length === 0 || room < 1) return undefined;
  const cut = amount_text({ ...amount, unit: unit.slice(0, room).join("").trimEnd() + ellipsis }, loc);
  return is_value_text(cut) ? cut : undefined;
}

/** The readings of a several-provider display that the back end takes, at most `shown` of them,
 * and how many were left out; a count without readings is none. */
export function fit_items(statuses: readonly TrayStatus[], shown: number): { items: TrayStatus[]; more: number } {
  const accepted = statuses.filter(is_accepted_status);
  const items = accepted.slice(0, Math.min(shown, tray_limits.items));
  return { items, more: items.length === 0 ? 0 : Math.min(tray_limits.more, accepted.length - items.length) };
}

/** The summary cut to its first 160 UTF-16 code units, never inside a surrogate pair; that is
 * never more characters than the back end takes. */
export function fit_summary(text: string): string {
  return cut_units(text, tray_limits.summary_chars);
}

/** The first `max` UTF-16 code units of a text, never ending inside a surrogate pair. */
export function cut_units(text: string, max: number): string {
  if (text.length <= max) return text;
  const high = text.charCodeAt(max - 1);
  return text.slice(0, high >= 0xd800 && high <= 0xdbff ? max - 1 : max);
}
