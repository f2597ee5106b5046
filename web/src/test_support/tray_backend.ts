// The back end's checks of a tray summary, for tests: the limits are read from its header,
// src/desktop/tray_summary.hpp, and a summary is refused with its texts, in its order.
import header from "../../../src/desktop/tray_summary.hpp?raw";
import { findCatalogEntry } from "../catalog";
import { is_core_provider } from "../settings/record";
import type { TrayStatus, TraySummary } from "../tray/summary";

function constant(name: string): number {
  const found = new RegExp(`\\b${name} = (\\d+);`).exec(header);
  if (found === null) throw new Error(`${name} is not in tray_summary.hpp`);
  return Number(found[1]);
}

export const backend_tray_limits = {
  summary_chars: constant("k_max_summary_chars"),
  items: constant("k_max_tray_items"),
  more: constant("k_max_more"),
  remaining: constant("k_max_remaining"),
  value_chars: constant("k_max_value_chars"),
};

const is_u8 = (value: unknown) => Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 255;

const invalid_args = (argument: string) => `invalid args \`${argument}\` for command \`set_tray_summary\``;

function status_refusal(status: TrayStatus, argument: string): string | undefined {
  if (!is_u8(status.remaining ?? 0)) return invalid_args(argument);
  if (!is_core_provider(status.provider) && findCatalogEntry(status.provider)?.state !== "ready") {
    return "Unknown menu-bar provider";
  }
  const { remaining, value } = status;
  if (value === undefined) return remaining !== undefined && remaining <= backend_tray_limits.remaining ? undefined : "Invalid menu-bar value";
  const count = [...value].length;
  const fits = remaining === undefined && count >= 1 && count <= backend_tray_limits.value_chars;
  return fits && !/[\u0000-\u001f\u007f-\u009f]/.test(value) ? undefined : "Invalid menu-bar value";
}

/** The back end's refusal of a summary, or undefined when it takes it. */
export function tray_refusal(args: TraySummary): string | undefined {
  if ([...args.summary].length > backend_tray_limits.summary_chars) return "Tray summary is too long";
  const status = args.status === null ? undefined : status_refusal(args.status, "status");
  if (status !== undefined) return status;
  const items = args.items ?? [];
  const more = args.more ?? 0;
  if (!is_u8(more)) return invalid_args("more");
  if (items.length > backend_tray_limits.items || more > backend_tray_limits.more || (items.length === 0 && more > 0)) {
    return "Invalid menu-bar providers";
  }
  for (const item of items) {
    const refused = status_refusal(item, "items");
    if (refused !== undefined) return refused;
  }
  return undefined;
}
