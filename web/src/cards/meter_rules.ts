// What one usage window's meter shows: the fill, the status mark, the texts of its title, bar,
// caption and reset, and the pace projection with its marker.
import { pace_projection } from "../alerts/pace";
import { active_language } from "../i18n/engine";
import type { Localizer, MessagePath } from "../i18n/localizer";
import type { Metric } from "../scheduler/readings";
import type { Settings } from "../settings/record";
import { is_finite_number } from "../text";

export type MeterMark = "critical" | "low" | "unavailable" | "";

export type MeterSettings = Pick<Settings, "remaining" | "resetStyle" | "timeFormat"> & { pacing?: boolean };

export interface MeterPace {
  elapsedPercent: number;
  projected: number;
  /** Where the marker sits, in percent from the start side. */
  marker: number;
  high: boolean;
  text: string;
  line: string;
  title: string;
}

export interface MeterModel {
  title: string;
  /** False for a window without a usable share: an empty bar and no numbers. */
  known: boolean;
  left: number;
  /** The bar's value: left in "remaining" mode, else used. */
  shown: number;
  mark: MeterMark;
  markLabel: string;
  barLabel: string;
  percentText: string;
  resetText: string;
  otherResetText?: string;
  description: string;
  pace?: MeterPace;
}

export interface MeterOwner {
  /** The provider's name as the card shows it. */
  provider: string;
  /** Core provider id or catalogue id; Claude windows that have not started read differently. */
  providerId: string;
  cached: boolean;
}

const mark_labels: Record<MeterMark, MessagePath> = {
  critical: "provider.meter.critical",
  low: "provider.meter.low",
  unavailable: "common.unavailable",
  "": "provider.meter.available",
};

export function meter_mark(left: number): MeterMark {
  if (left <= 10) return "critical";
  return left <= 25 ? "low" : "";
}

/** The pace marker's place: the elapsed share from the start side, mirrored for a bar of what is left. */
export function pace_marker(elapsed_percent: number, remaining: boolean): number {
  return remaining ? 100 - elapsed_percent : elapsed_percent;
}

export function projection_percent(projected: number, loc: Localizer): string {
  return projected > 200 ? ">200" : loc.percent_text(projected);
}

export function reset_text(
  window: Metric,
  owner: Pick<MeterOwner, "providerId">,
  settings: MeterSettings,
  now: number,
  loc: Localizer = active_language(),
): string {
  if (owner.providerId === "claude" && window.resetAt === null && window.usedPercent === 0) {
    return loc.t("provider.meter.startsOnFirstUse");
  }
  return loc.reset_text(window.resetAt, now, settings.resetStyle, settings.timeFormat);
}

/** The reset in the style the card does not use, for the tooltip. */
export function other_reset_text(
  window: Metric,
  settings: MeterSettings,
  now: number,
  loc: Localizer = active_language(),
): string | undefined {
  if (!is_finite_number(window.resetAt)) return undefined;
  if (settings.resetStyle === "absolute") return loc.reset_countdown(window.resetAt, now);
  return loc.date_time(window.resetAt, settings.timeFormat);
}

export function meter_model(
  window: Metric,
  owner: MeterOwner,
  settings: MeterSettings,
  now: number,
  loc: Localizer = active_language(),
): MeterModel {
  const title = loc.native_text(window.label);
  const known = is_finite_number(window.usedPercent);
  const left = known ? Math.min(100, Math.max(0, 100 - (window.usedPercent as number))) : 0;
  const shown = settings.remaining ? left : 100 - left;
  const mark: MeterMark = known ? meter_mark(left) : "unavailable";
  const percentText = known
    ? loc.t(settings.remaining ? "common.percentLeft" : "common.percentUsed", loc.percent_text(shown))
    : loc.t("common.unavailable");
  const resetText = reset_text(window, owner, settings, now, loc);
  const otherResetText = other_reset_text(window, settings, now, loc);
  let pace: MeterPace | undefined;
  const projection = settings.pacing === true && !owner.cached && known ? pace_projection(window, now) : undefined;
  if (projection !== undefined) {
    const text = loc.t("provider.meter.usedByReset", projection_percent(projection.projected, loc));
    pace = {
      elapsedPercent: projection.elapsedPercent,
      projected: projection.projected,
      marker: pace_marker(projection.elapsedPercent, settings.remaining),
      high: projection.projected > 100,
      text,
      line: loc.t("provider.meter.atCurrentPace", text),
      title: loc.t("provider.meter.paceTitle", loc.percent_text(projection.elapsedPercent)),
    };
  }
  return {
    title,
    known,
    left,
    shown,
    mark,
    markLabel: loc.t(mark_labels[mark]),
    barLabel: loc.t(
      "provider.meter.label",
      owner.provider,
      title,
      settings.remaining ? "remaining" : "used",
      owner.cached ? "yes" : "no",
    ),
    percentText,
    resetText,
    ...(otherResetText === undefined ? {} : { otherResetText }),
    description: loc.t("provider.meter.description", percentText, resetText, otherResetText ?? "", pace?.text ?? ""),
    ...(pace === undefined ? {} : { pace }),
  };
}
