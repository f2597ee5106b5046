// The settings record: every key with its type, the defaults, and the normaliser applied when a
// record is loaded or imported. Writing never normalises (see store.ts).
import { findCatalogEntry } from "../catalog";
import { has_control_character, is_finite_number, is_label, is_object } from "../text";

export const core_providers = ["claude", "codex", "cursor"] as const;
export type CoreProvider = (typeof core_providers)[number];
export const token_providers = ["codex", "cursor"] as const;
export const language_settings = ["system", "en", "fr", "ar", "es", "ja", "pt-BR", "de"] as const;
export type LanguageSetting = (typeof language_settings)[number];

export type Theme = "dark" | "light" | "system";
export type RefreshMinutes = 1 | 5 | 15 | 30 | 60;

export interface PendingCredentialWrite {
  id: string;
  generation: string;
  label?: string;
}

export interface AdditionalConnection {
  id: string;
  label: string;
  consentVersion: 1;
  enabled: boolean;
}

export interface NotificationPreferences {
  enabled: boolean;
  low: boolean;
  thresholds: boolean;
  pace: boolean;
  resetMinutes: 0 | 10 | 60 | 720 | 1440;
}

export interface TrayPin {
  provider: string;
  connection: string;
  metric?: string;
}

export interface LocalProfile {
  key: string;
  providerId: CoreProvider;
  label: string;
  directory: string;
  paused: boolean;
  [member: string]: unknown;
}

export interface UsageAlertRule {
  key: string;
  providerId: string;
  connection?: string;
  threshold: number;
  enabled: boolean;
}

/** A record as stored: the 15 default keys are always there; the others may be absent and then
 * read as their normalisation default. */
export interface Settings {
  theme: Theme;
  demo: boolean;
  remaining: boolean;
  refreshMinutes: RefreshMinutes;
  enabled: CoreProvider[];
  liveProviders: CoreProvider[];
  pendingCredentialWrites?: PendingCredentialWrite[];
  pendingCredentialRemovals?: string[];
  tokenProviders: ("codex" | "cursor")[];
  ignoredLocalProviders: CoreProvider[];
  resetStyle: "relative" | "absolute";
  timeFormat: "auto" | "12" | "24";
  historyDays: 30 | 90 | 365;
  legalVersion: string;
  claudeLive?: boolean;
  additionalConnections?: AdditionalConnection[];
  notifications?: NotificationPreferences;
  panelShortcut?: string;
  pacing?: boolean;
  compactOverview?: boolean;
  expandedCards?: string[];
  additionalProviderOrder?: string[];
  trayPin?: TrayPin;
  trayMetric?: "session" | "weekly" | "lowest";
  trayProviders?: 1 | 3 | 5;
  language?: LanguageSetting;
  profiles: LocalProfile[];
  alerts: UsageAlertRule[];
  providerOrder: CoreProvider[];
}

/** A change of some keys; a key given as undefined is removed from the record. */
export type SettingsPatch = { [K in keyof Settings]?: Settings[K] | undefined };

export function default_settings(): Settings {
  return {
    theme: "system",
    demo: false,
    remaining: true,
    refreshMinutes: 5,
    enabled: [...core_providers],
    liveProviders: [],
    tokenProviders: [],
    ignoredLocalProviders: [],
    resetStyle: "relative",
    timeFormat: "auto",
    providerOrder: [...core_providers],
    historyDays: 30,
    profiles: [],
    alerts: [],
    legalVersion: "",
  };
}

export function is_core_provider(value: unknown): value is CoreProvider {
  return (core_providers as readonly unknown[]).includes(value);
}

export function is_catalogue_id(value: unknown): value is string {
  return typeof value === "string" && findCatalogEntry(value) !== undefined;
}

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const record_key = /^[A-Za-z0-9_-]{1,80}$/;
const connection_key = /^[A-Za-z0-9_:-]{1,100}$/;
const panel_shortcut = /^CommandOrControl\+(Shift|Alt)\+[A-Z]$/;
const core_card_key = /^core:(claude|codex|cursor):[A-Za-z0-9_-]{1,80}$/;
const additional_card_key = /^additional:([a-z0-9-]{1,80})$/;

const max_removals = 64;
const max_additional = 64;
const max_expanded = 80;
const max_profiles = 12;
const max_alerts = 12;
const max_label = 60;
const max_directory = 1024;
const max_metric = 64;

/** The core ids a list contains, in canonical order; `fallback` when the value is not a list. */
function core_subset<T extends string>(value: unknown, order: readonly T[], fallback: T[]): T[] {
  if (!Array.isArray(value)) return fallback;
  return order.filter((id) => value.includes(id));
}

function pending_writes(value: unknown): PendingCredentialWrite[] {
  if (!Array.isArray(value)) return [];
  const kept: PendingCredentialWrite[] = [];
  for (const entry of value) {
    if (!is_object(entry) || typeof entry.id !== "string" || typeof entry.generation !== "string") continue;
    if (!uuid.test(entry.generation) || kept.some((write) => write.id === entry.id)) continue;
    const { id, generation } = entry;
    if (id === "codex" || id === "cursor") {
      kept.push({ id, generation });
    } else if (id.startsWith("external-") && findCatalogEntry(id.slice("external-".length))?.source === "api") {
      if (is_label(entry.label, max_label)) kept.push({ id, generation, label: entry.label.trim() });
    }
  }
  return kept;
}

function pending_removals(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const kept: string[] = [];
  for (const id of value) {
    if (kept.length === max_removals) break;
    if (typeof id !== "string" || kept.includes(id)) continue;
    if (id === "codex" || id === "cursor" || (id.startsWith("external-") && is_catalogue_id(id.slice(9)))) {
      kept.push(id);
    }
  }
  return kept;
}

function additional_connections(value: unknown): AdditionalConnection[] {
  if (!Array.isArray(value)) return [];
  const kept: AdditionalConnection[] = [];
  for (const entry of value) {
    if (kept.length === max_additional) break;
    if (!is_object(entry) || !is_catalogue_id(entry.id) || entry.consentVersion !== 1) continue;
    if (!is_label(entry.label, max_label) || kept.some((connection) => connection.id === entry.id)) continue;
    kept.push({ id: entry.id, label: entry.label.trim(), consentVersion: 1, enabled: entry.enabled !== false });
  }
  return kept;
}

/** Notification preferences with every member; anything not an object gives the defaults. */
export function notification_preferences(value: unknown): NotificationPreferences {
  const stored = is_object(value) ? value : {};
  const reset = stored.resetMinutes;
  return {
    enabled: stored.enabled === true,
    low: stored.low !== false,
    thresholds: stored.thresholds !== false,
    pace: stored.pace === true,
    resetMinutes: reset === 10 || reset === 60 || reset === 720 || reset === 1440 ? reset : 0,
  };
}

function expanded_cards(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const kept: string[] = [];
  for (const key of value) {
    if (typeof key !== "string" || has_control_character(key) || kept.includes(key)) continue;
    const additional = additional_card_key.exec(key);
    if (core_card_key.test(key) || (additional && findCatalogEntry(additional[1])?.state === "ready")) kept.push(key);
  }
  return kept.slice(-max_expanded);
}

function additional_order(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const kept: string[] = [];
  for (const id of value) if (is_catalogue_id(id) && !kept.includes(id)) kept.push(id);
  return kept;
}

function is_quota_provider(id: unknown): boolean {
  return is_core_provider(id) || (typeof id === "string" && findCatalogEntry(id)?.readingKind === "quota");
}

function tray_pin(value: unknown): TrayPin | undefined {
  if (!is_object(value) || !is_quota_provider(value.provider)) return undefined;
  if (typeof value.connection !== "string" || !connection_key.test(value.connection)) return undefined;
  const pin: TrayPin = { provider: value.provider as string, connection: value.connection };
  if (value.metric === undefined) return pin;
  return is_label(value.metric, max_metric) ? { ...pin, metric: value.metric } : undefined;
}

function local_profiles(value: unknown): LocalProfile[] {
  if (!Array.isArray(value)) return [];
  const kept: LocalProfile[] = [];
  for (const entry of value) {
    if (kept.length === max_profiles) break;
    if (!is_object(entry) || typeof entry.key !== "string" || !record_key.test(entry.key)) continue;
    if (!is_core_provider(entry.providerId) || kept.some((profile) => profile.key === entry.key)) continue;
    if (!is_label(entry.label, max_label, { allow_control: true })) continue;
    if (!is_label(entry.directory, max_directory, { allow_control: true })) continue;
    kept.push({ ...(entry as LocalProfile), paused: entry.paused === true });
  }
  return kept;
}

function alert_rules(value: unknown, claude_live: boolean): UsageAlertRule[] {
  if (!Array.isArray(value)) return [];
  const kept: UsageAlertRule[] = [];
  for (const entry of value) {
    if (kept.length === max_alerts) break;
    if (!is_object(entry) || typeof entry.key !== "string" || !record_key.test(entry.key)) continue;
    if (kept.some((rule) => rule.key === entry.key)) continue;
    const provider = entry.providerId;
    const catalogue = typeof provider === "string" ? findCatalogEntry(provider) : undefined;
    const alertable =
      is_core_provider(provider) || (catalogue?.readingKind === "quota" && catalogue.source !== "local");
    if (!alertable || (provider === "claude" && !claude_live)) continue;
    const connection = entry.connection;
    if (connection !== undefined && (typeof connection !== "string" || !connection_key.test(connection))) continue;
    if (typeof entry.enabled !== "boolean") continue;
    if (!is_finite_number(entry.threshold) || entry.threshold < 1 || entry.threshold > 100) continue;
    kept.push({
      key: entry.key,
      providerId: provider as string,
      ...(connection === undefined ? {} : { connection }),
      threshold: entry.threshold,
      enabled: entry.enabled,
    });
  }
  return kept;
}

function provider_order(value: unknown): CoreProvider[] {
  if (!Array.isArray(value)) return [...core_providers];
  const order: CoreProvider[] = [];
  for (const id of value) if (is_core_provider(id) && !order.includes(id)) order.push(id);
  for (const id of core_providers) if (!order.includes(id)) order.push(id);
  return order;
}

function one_of<T>(value: unknown, accepted: readonly T[], fallback: T): T {
  return accepted.includes(value as T) ? (value as T) : fallback;
}

/** Any value to a settings record: the defaults for anything but a plain object, else every key
 * checked in its fixed order (notifications, panelShortcut and trayPin may be absent). */
export function normalize_settings(value: unknown): Settings {
  if (!is_object(value)) return default_settings();
  const stored = value;
  const refresh = Number(stored.refreshMinutes);
  const shortcut = stored.panelShortcut;
  const pin = tray_pin(stored.trayPin);
  return {
    theme: one_of(stored.theme, ["dark", "light", "system"] as const, "system"),
    demo: false,
    remaining: typeof stored.remaining === "boolean" ? stored.remaining : true,
    refreshMinutes: one_of(refresh, [1, 5, 15, 30, 60] as const, 5),
    enabled: core_subset(stored.enabled, core_providers, [...core_providers]),
    liveProviders: core_subset(stored.liveProviders, core_providers, []),
    pendingCredentialWrites: pending_writes(stored.pendingCredentialWrites),
    pendingCredentialRemovals: pending_removals(stored.pendingCredentialRemovals),
    tokenProviders: core_subset(stored.tokenProviders, token_providers, []),
    ignoredLocalProviders: core_subset(stored.ignoredLocalProviders, core_providers, []),
    resetStyle: stored.resetStyle === "absolute" ? "absolute" : "relative",
    timeFormat: one_of(stored.timeFormat, ["12", "24"] as const, "auto"),
    historyDays: one_of(stored.historyDays, [90, 365] as const, 30),
    legalVersion: typeof stored.legalVersion === "string" ? stored.legalVersion : "",
    claudeLive: stored.claudeLive === true,
    additionalConnections: additional_connections(stored.additionalConnections),
    ...(Object.hasOwn(stored, "notifications") ? { notifications: notification_preferences(stored.notifications) } : {}),
    ...(typeof shortcut === "string" && panel_shortcut.test(shortcut) ? { panelShortcut: shortcut } : {}),
    pacing: stored.pacing === true,
    compactOverview: stored.compactOverview === true,
    expandedCards: expanded_cards(stored.expandedCards),
    additionalProviderOrder: additional_order(stored.additionalProviderOrder),
    ...(pin === undefined ? {} : { trayPin: pin }),
    trayMetric: one_of(stored.trayMetric, ["weekly", "lowest"] as const, "session"),
    trayProviders: one_of(stored.trayProviders, [3, 5] as const, 1),
    language: one_of(stored.language, language_settings, "system"),
    profiles: local_profiles(stored.profiles),
    alerts: alert_rules(stored.alerts, stored.claudeLive === true),
    providerOrder: provider_order(stored.providerOrder),
  };
}
