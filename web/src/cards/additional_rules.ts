// The text choices of an additional provider's card.
import { findCatalogEntry } from "../catalog";
import { active_language } from "../i18n/engine";
import type { Localizer } from "../i18n/localizer";
import type { AdditionalResult } from "../scheduler/additional_usage";
import { visible_additional, type Amount, type AdditionalSnapshot } from "../scheduler/readings";
import type { Settings } from "../settings/record";
import { is_finite_number } from "../text";

/** The catalogue name of a connection (the connection's label for an id the catalogue lacks). */
export function additional_name(result: Pick<AdditionalResult, "id" | "label">): string {
  return findCatalogEntry(result.id)?.name ?? result.label;
}

/** The overview heading: the name, and the connection's own label when it differs. */
export function additional_title(name: string, label: string): string {
  return label === name || label === "" ? name : `${name} · ${label}`;
}

/** The line of a cached reading: when it was read, or that it no longer shows anything. */
export function additional_cached_line(
  snapshot: AdditionalSnapshot,
  now: number,
  settings: Pick<Settings, "timeFormat">,
  loc: Localizer = active_language(),
): string | undefined {
  if (!snapshot.cached) return undefined;
  const { metrics, amounts } = visible_additional(snapshot, now);
  if (metrics.length === 0 && amounts.length === 0) return loc.t("provider.additional.expired");
  return loc.t("provider.additional.cached", loc.time_of_day(snapshot.fetchedAt, settings.timeFormat));
}

/** An amount's raw value and currency (or unit), for its tooltip. */
export function amount_tooltip(amount: Amount): string {
  const suffix = amount.currency ?? amount.unit;
  return suffix === "" ? String(amount.value) : `${amount.value} ${suffix}`;
}

/** Reads wait while one runs and until a retry time has passed. */
export function additional_retry_blocked(result: Pick<AdditionalResult, "loading" | "retryAt">, now: number): boolean {
  return result.loading || (is_finite_number(result.retryAt) && result.retryAt > now);
}
