// The overview's low-allowance list: the lowest fresh window of each connection that is 25 % or
// less left, kept only while a connection the panel can open still matches it.
import { fresh_readings, low_allowances } from "../alerts/fresh_readings";
import type { Localizer } from "../i18n/localizer";
import { percent_left } from "../i18n/localizer";
import type { AdditionalResult } from "../scheduler/additional_usage";
import type { ProviderCard } from "../scheduler/readings";
import type { Settings } from "../settings/record";
import { connection_choices } from "../tray/connection_choices";

export interface LowAllowanceRow {
  provider: string;
  /** The core connection key, or "additional:" and the catalogue id. */
  connection: string;
  /** The view the row opens. */
  view: string;
  /** Whether clicking selects the account (core rows). */
  core: boolean;
  name: string;
  label: string;
  resetAt: number | null;
  left: number;
}

/** Rows shown directly; the rest go into the "Other accounts" disclosure. */
export const shown_low_rows = 3;

export function low_allowance_rows(
  settings: Settings,
  cards: readonly ProviderCard[],
  additional: readonly AdditionalResult[],
  now: number,
): LowAllowanceRow[] {
  if (settings.demo) return [];
  const choices = connection_choices(settings);
  return low_allowances(fresh_readings(settings, cards, additional, now)).flatMap((reading) => {
    const choice = choices.find((entry) => entry.provider === reading.providerId && entry.connection === reading.connection);
    if (choice === undefined) return [];
    return [
      {
        provider: choice.provider,
        connection: choice.connection,
        view: choice.view,
        core: !choice.view.startsWith("additional:"),
        name: choice.name,
        label: reading.label,
        resetAt: reading.resetAt,
        left: percent_left(reading.usedPercent),
      },
    ];
  });
}

/** The row's window text: the translated window label and, with a reset time, " · " and the
 * reset text. */
export function low_row_window(row: LowAllowanceRow, loc: Localizer, now: number, settings: Pick<Settings, "resetStyle" | "timeFormat">): string {
  const label = loc.native_text(row.label);
  if (row.resetAt === null) return label;
  return `${label} · ${loc.reset_text(row.resetAt, now, settings.resetStyle, settings.timeFormat)}`;
}

/** The demo's "Sample spend today": the cards' sample spend added up. */
export function sample_spend_today(cards: readonly ProviderCard[]): number {
  return cards.reduce((sum, card) => sum + (typeof card.spendToday === "number" && Number.isFinite(card.spendToday) ? card.spendToday : 0), 0);
}
