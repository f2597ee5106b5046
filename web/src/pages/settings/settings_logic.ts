// The rules behind the settings page's controls, kept apart from the drawing so they can be
// checked on their own: the shortcut form, the layout reset, the provider list, the alert and pin
// choices and the notification permission line.
import { findCatalogEntry } from "../../catalog";
import type { Metric } from "../../scheduler/readings";
import { provider_identities } from "../../scheduler/readings";
import { live_claude } from "../../scheduler/connections";
import {
  core_providers,
  is_core_provider,
  type CoreProvider,
  type Settings,
  type TrayPin,
  type UsageAlertRule,
} from "../../settings/record";
import { connection_choices, type ConnectionChoice } from "../../tray/connection_choices";

// ---- keyboard shortcut ----

export type ShortcutModifier = "Shift" | "Alt";
const shortcut_prefix = "CommandOrControl+";
const shortcut_pattern = /^CommandOrControl\+(Shift|Alt)\+([A-Z])$/;

/** The letter field after typing: upper case, only A..Z, one character (the latest typed). */
export function shortcut_letter(typed: string): string {
  const letters = typed.toUpperCase().replace(/[^A-Z]/g, "");
  return letters.slice(-1);
}

/** The form's first values: the parts of the active shortcut, else Shift and M. */
export function shortcut_parts(active: string | null | undefined): { modifier: ShortcutModifier; letter: string } {
  const match = active === null || active === undefined ? null : shortcut_pattern.exec(active);
  if (match === null) return { modifier: "Shift", letter: "M" };
  return { modifier: match[1] as ShortcutModifier, letter: match[2] };
}

export function compose_shortcut(modifier: ShortcutModifier, letter: string): string {
  return `${shortcut_prefix}${modifier}+${letter}`;
}

/** How a shortcut reads on screen. */
export function shortcut_display(shortcut: string): string {
  return shortcut.replaceAll("CommandOrControl", "Command / Ctrl");
}

export function can_apply_shortcut(
  state: { in_shell: boolean; busy: boolean; active: string | null },
  modifier: ShortcutModifier,
  letter: string,
): boolean {
  return state.in_shell && !state.busy && /^[A-Z]$/.test(letter) && compose_shortcut(modifier, letter) !== state.active;
}

// ---- overview layout ----

export interface LayoutCopy {
  expandedCards: string[];
  providerOrder: CoreProvider[];
  additionalProviderOrder: string[];
  trayMetric: NonNullable<Settings["trayMetric"]>;
}

export function layout_of(settings: Settings): LayoutCopy {
  return {
    expandedCards: [...(settings.expandedCards ?? [])],
    providerOrder: [...settings.providerOrder],
    additionalProviderOrder: [...(settings.additionalProviderOrder ?? [])],
    trayMetric: settings.trayMetric ?? "session",
  };
}

/** Whether "Restore overview layout" would change anything. */
export function layout_changed(settings: Settings): boolean {
  const layout = layout_of(settings);
  return (
    layout.expandedCards.length > 0 ||
    layout.additionalProviderOrder.length > 0 ||
    layout.providerOrder.join() !== core_providers.join() ||
    layout.trayMetric !== "session"
  );
}

export function default_layout(): LayoutCopy {
  return { expandedCards: [], providerOrder: [...core_providers], additionalProviderOrder: [], trayMetric: "session" };
}

// ---- providers ----

/** `enabled` after ticking or unticking one provider: unticking removes it, ticking appends it. */
export function toggle_enabled(enabled: readonly CoreProvider[], id: CoreProvider, on: boolean): CoreProvider[] {
  const without = enabled.filter((entry) => entry !== id);
  return on ? [...without, id] : without;
}

/** The order with the entry at `index` swapped with its neighbour; unchanged at the ends. */
export function move_provider(order: readonly CoreProvider[], index: number, direction: -1 | 1): CoreProvider[] {
  const other = index + direction;
  const moved = [...order];
  if (index < 0 || index >= order.length || other < 0 || other >= order.length) return moved;
  [moved[index], moved[other]] = [moved[other], moved[index]];
  return moved;
}

// ---- custom usage alerts ----

export interface AlertChoice {
  /** The select's value: the provider id for a whole provider, else the JSON of [provider, connection]. */
  value: string;
  providerId: string;
  connection?: string;
  name: string;
}

export const max_alert_rules = 12;
export const default_alert_choice = "codex";

function alertable_additional(provider: string): boolean {
  const entry = findCatalogEntry(provider);
  return entry?.readingKind === "quota" && entry.source !== "local";
}

/** The alert form's provider choices: whole core providers, then single connections. */
export function alert_choices(settings: Settings, choices: readonly ConnectionChoice[] = connection_choices(settings)): AlertChoice[] {
  const whole = core_providers
    .filter((id) => id !== "claude" || live_claude(settings))
    .map((id): AlertChoice => ({ value: id, providerId: id, name: provider_identities[id].name }));
  const with_profiles = new Set(settings.profiles.map((profile) => profile.providerId));
  const single = choices
    .filter((choice) =>
      is_core_provider(choice.provider)
        ? choice.connection !== choice.provider || with_profiles.has(choice.provider)
        : alertable_additional(choice.provider),
    )
    .map(
      (choice): AlertChoice => ({
        value: JSON.stringify([choice.provider, choice.connection]),
        providerId: choice.provider,
        connection: choice.connection,
        name: choice.name,
      }),
    );
  return [...whole, ...single];
}

/** The select's value: the one asked for while it is offered, else the first choice. */
export function offered_choice(choices: readonly AlertChoice[], wanted: string): string {
  return choices.some((choice) => choice.value === wanted) ? wanted : (choices[0]?.value ?? "");
}

/** How a rule is named: its choice's name, else the provider's name with the profile's label. */
export function alert_rule_name(rule: UsageAlertRule, choices: readonly AlertChoice[], settings: Settings): string {
  const choice = choices.find((entry) => entry.providerId === rule.providerId && entry.connection === rule.connection);
  if (choice !== undefined) return choice.name;
  const name = is_core_provider(rule.providerId)
    ? provider_identities[rule.providerId].name
    : (findCatalogEntry(rule.providerId)?.name ?? rule.providerId);
  const profile = settings.profiles.find((entry) => entry.key === rule.connection);
  return profile === undefined ? name : `${name} · ${profile.label}`;
}

/** A random UUID text; built from the random source, which every context has. */
export function random_uuid(random: (bytes: Uint8Array) => Uint8Array = (bytes) => crypto.getRandomValues(bytes)): string {
  const bytes = random(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function is_whole_threshold(value: number): boolean {
  return Number.isInteger(value) && value >= 1 && value <= 100;
}

export function new_alert_rule(choice: AlertChoice, threshold: number, key: string = random_uuid()): UsageAlertRule {
  return {
    key,
    providerId: choice.providerId,
    ...(choice.connection === undefined ? {} : { connection: choice.connection }),
    threshold,
    enabled: true,
  };
}

// ---- tray pin ----

export function pin_value(pin: Pick<TrayPin, "provider" | "connection"> | undefined): string {
  return pin === undefined ? "" : JSON.stringify([pin.provider, pin.connection]);
}

export interface PinAccountOption {
  value: string;
  /** Which label to show: the follow text, the unavailable text, or a choice's name. */
  label: { follow: true } | { unavailable: true } | { name: string };
}

export function pin_account_options(pin: TrayPin | undefined, choices: readonly ConnectionChoice[]): PinAccountOption[] {
  const options: PinAccountOption[] = [{ value: "", label: { follow: true } }];
  const current = pin_value(pin);
  const listed = choices.map((choice) => ({ value: pin_value({ provider: choice.provider, connection: choice.connection }), label: { name: choice.name } }));
  if (pin !== undefined && !listed.some((option) => option.value === current)) {
    options.push({ value: current, label: { unavailable: true } });
  }
  return [...options, ...listed];
}

/** The pin a chosen account value stands for; undefined for "Follow current view" or an unknown value. */
export function pin_for_value(value: string, choices: readonly ConnectionChoice[], pin: TrayPin | undefined): TrayPin | undefined {
  if (value === "") return undefined;
  if (pin !== undefined && value === pin_value(pin)) return pin;
  const choice = choices.find((entry) => pin_value({ provider: entry.provider, connection: entry.connection }) === value);
  return choice === undefined ? undefined : { provider: choice.provider, connection: choice.connection };
}

/** The window labels the pin can choose: those the pinned connection shows now, plus its own. */
export function pin_metric_labels(pin: TrayPin, windows: readonly Pick<Metric, "label">[]): string[] {
  const labels: string[] = [];
  for (const window of windows) if (!labels.includes(window.label)) labels.push(window.label);
  if (pin.metric !== undefined && !labels.includes(pin.metric)) labels.push(pin.metric);
  return labels;
}

// ---- desktop notifications ----

export type PermissionTextPath =
  | "settings.notifications.unsupported"
  | "settings.notifications.unavailable"
  | "settings.notifications.allowed"
  | "settings.notifications.provisional"
  | "settings.notifications.denied"
  | "settings.notifications.notDetermined"
  | "settings.notifications.checking";

export function permission_text_path(in_shell: boolean, permission: string | undefined): PermissionTextPath {
  if (!in_shell) return "settings.notifications.unsupported";
  switch (permission) {
    case undefined:
      return "settings.notifications.checking";
    case "authorized":
      return "settings.notifications.allowed";
    case "provisional":
      return "settings.notifications.provisional";
    case "denied":
      return "settings.notifications.denied";
    case "not_determined":
      return "settings.notifications.notDetermined";
    default:
      return "settings.notifications.unavailable";
  }
}

/** Whether the "Send usage notifications" box is disabled; switching off is always possible. */
export function notification_toggle_disabled(state: {
  busy: boolean;
  enabled: boolean;
  in_shell: boolean;
  permission: string | undefined;
}): boolean {
  if (state.busy) return true;
  if (state.enabled) return false;
  return (
    !state.in_shell ||
    state.permission === undefined ||
    state.permission === "unsupported" ||
    state.permission === "unavailable"
  );
}
