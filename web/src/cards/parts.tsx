// Small pieces the cards share: the Cursor marks, the statistics list, the links row and the
// connection-health disclosure.
import { use_localizer } from "../i18n/use_language";
import { is_finite_number } from "../text";
import { Icon } from "../ui/icons";
import type { ReactNode } from "react";

export function UnofficialBadge() {
  const loc = use_localizer();
  return (
    <span className="unofficial-badge" title={loc.t("common.cursorUnofficial")}>
      {loc.t("common.unofficial")}
    </span>
  );
}

export function UnofficialNote() {
  const loc = use_localizer();
  return (
    <p className="unofficial-note">
      <UnofficialBadge /> {loc.t("common.cursorUnofficial")}
    </p>
  );
}

export interface StatRow {
  title: string;
  text: string;
  tooltip?: string;
}

export function StatList({ rows, label, className }: { rows: readonly StatRow[]; label?: string; className?: string }) {
  return (
    <dl className={className === undefined ? "quick-stats" : `quick-stats ${className}`} aria-label={label}>
      {rows.map((row, index) => (
        <div className="quick-stat" key={index} title={row.tooltip}>
          <dt>{row.title}</dt>
          <dd className="tabular">{row.text}</dd>
        </div>
      ))}
    </dl>
  );
}

export interface PageLink {
  label: string;
  open(): void;
}

export function LinksRow({ links, children }: { links: readonly PageLink[]; children?: ReactNode }) {
  return (
    <div className="quick-links">
      {links.map((link) => (
        <button type="button" className="quick-link" key={link.label} onClick={link.open}>
          {link.label}
          <Icon name="external" size={12} />
        </button>
      ))}
      {children}
    </div>
  );
}

export interface HealthTimes {
  attemptedAt?: number;
  lastSuccessAt?: number;
  nextRefreshAt?: number;
}

export interface HealthDisclosureProps {
  health: HealthTimes;
  time_format: "auto" | "12" | "24";
  retry(): void;
  disabled: boolean;
}

export function HealthDisclosure({ health, time_format, retry, disabled }: HealthDisclosureProps) {
  const loc = use_localizer();
  const when = (time: number | undefined) =>
    is_finite_number(time) ? loc.date_time(time, time_format) : loc.t("common.unavailable");
  const heading = loc.t("provider.health.heading");
  return (
    <details className="quick-health">
      <summary aria-label={heading} title={heading}>
        {loc.t("provider.health.short")}
      </summary>
      <div className="quick-health-body">
        <StatList
          rows={[
            { title: loc.t("provider.health.attempt"), text: when(health.attemptedAt) },
            { title: loc.t("provider.health.success"), text: when(health.lastSuccessAt) },
            { title: loc.t("provider.health.next"), text: when(health.nextRefreshAt) },
          ]}
        />
        <button type="button" className="button" onClick={retry} disabled={disabled}>
          {loc.t("provider.health.refresh")}
        </button>
      </div>
    </details>
  );
}
