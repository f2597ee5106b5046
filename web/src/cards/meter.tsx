// One usage window as a meter: status dot and name, the bar with its pace marker, the percent and
// reset caption and the pace line. A collapsed card keeps the name, bar and percent in one row.
import { use_localizer } from "../i18n/use_language";
import type { Metric } from "../scheduler/readings";
import { meter_model, type MeterOwner, type MeterSettings } from "./meter_rules";

export interface UsageMeterProps {
  window: Metric;
  owner: MeterOwner;
  settings: MeterSettings;
  now: number;
}

export function UsageMeter({ window, owner, settings, now }: UsageMeterProps) {
  const loc = use_localizer();
  const model = meter_model(window, owner, settings, now, loc);
  const bar = ["quick-meter", owner.cached ? "is-cached" : "", model.known ? "" : "is-empty"].filter(Boolean).join(" ");
  return (
    <div className="quick-window">
      <div className="quick-window-title">
        <span className={`quick-status-dot ${model.mark}`.trim()} role="img" aria-label={model.markLabel} title={model.markLabel} />
        <span className="quick-window-name">{model.title}</span>
      </div>
      <div
        className={bar}
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={model.known ? Math.round(model.shown * 10) / 10 : undefined}
        aria-label={model.barLabel}
        aria-valuetext={model.description}
        title={model.description}
      >
        {model.known && <div className="quick-meter-fill" style={{ width: `${model.shown}%` }} />}
        {model.pace && <span className="quick-pace-marker" style={{ insetInlineStart: `${model.pace.marker}%` }} />}
      </div>
      <span className="quick-meter-value quick-window-value">{model.percentText}</span>
      <div className="quick-window-caption">
        <span className="quick-meter-value">{model.percentText}</span>
        <span className="quick-window-reset" title={model.otherResetText}>
          {model.resetText}
        </span>
      </div>
      {model.pace && (
        <div className={model.pace.high ? "quick-pace quick-pace-high" : "quick-pace"} title={model.pace.title}>
          {model.pace.line}
        </div>
      )}
    </div>
  );
}

export interface PlaceholderMeterProps {
  label: string;
  state: string;
  reset?: string;
}

/** A window the card could not read: its name, an empty striped bar and why. */
export function PlaceholderMeter({ label, state, reset }: PlaceholderMeterProps) {
  const loc = use_localizer();
  const title = loc.native_text(label);
  const unavailable = loc.t("common.unavailable");
  return (
    <div className="quick-window is-placeholder">
      <div className="quick-window-title">
        <span className="quick-status-dot unavailable" role="img" aria-label={unavailable} title={unavailable} />
        <span className="quick-window-name">{title}</span>
      </div>
      <div className="quick-meter is-empty" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-label={title} aria-valuetext={state} />
      <span className="quick-meter-value quick-window-value">{state}</span>
      <div className="quick-window-caption">
        <span>{state}</span>
        {reset !== undefined && <span className="quick-window-reset">{reset}</span>}
      </div>
    </div>
  );
}
