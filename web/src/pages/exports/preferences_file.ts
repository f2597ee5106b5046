// The preferences file: eleven display settings that can travel to another machine, and the check
// a picked file passes before anything in the settings changes. Connections, profiles, alerts,
// notifications, consent, language and tray choices never travel.
import { productVersion } from "../../product";
import { normalize_settings, type Settings, type SettingsPatch } from "../../settings/record";
import { is_object } from "../../text";

export const preference_keys = [
  "theme",
  "remaining",
  "refreshMinutes",
  "enabled",
  "resetStyle",
  "timeFormat",
  "providerOrder",
  "historyDays",
  "pacing",
  "compactOverview",
  "trayMetric",
] as const satisfies readonly (keyof Settings)[];

export type PreferenceKey = (typeof preference_keys)[number];
export type PreferenceValues = { [K in PreferenceKey]: NonNullable<Settings[K]> };

export const preferences_kind = "TallyvanePreferences";
export const max_preferences_bytes = 65_536;

// Why a file was refused; the panel shows one message for all of them.
export const invalid_size = "Invalid preference file size.";
export const unsupported_file = "Unsupported preference file.";
export const unsupported_fields = "Unsupported preference fields.";
export const invalid_values = "Invalid preference values.";

/** The eleven values of a record, normalised. */
export function preference_values(settings: unknown): PreferenceValues {
  const normal = normalize_settings(settings);
  const values = {} as Record<PreferenceKey, unknown>;
  for (const key of preference_keys) values[key] = normal[key];
  return values as PreferenceValues;
}

export function build_preferences_file(settings: Settings): string {
  return JSON.stringify(
    { kind: preferences_kind, formatVersion: 1, appVersion: productVersion, preferences: preference_values(settings) },
    null,
    2,
  );
}

export function utf8_length(text: string): number {
  return new TextEncoder().encode(text).length;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The eleven values of a preferences file, or a rejection with the reason. A file passes only
 * when every value is already in its normal form. */
export function read_preferences_file(text: string): PreferenceValues {
  if (text === "" || utf8_length(text) > max_preferences_bytes) throw new Error(invalid_size);
  const parsed: unknown = JSON.parse(text.startsWith("\ufeff") ? text.slice(1) : text);
  if (!is_object(parsed) || parsed.kind !== preferences_kind || parsed.formatVersion !== 1 || !Object.hasOwn(parsed, "preferences")) {
    throw new Error(unsupported_file);
  }
  const preferences = parsed.preferences;
  const keys = is_object(preferences) ? Object.keys(preferences) : [];
  if (
    !is_object(preferences) ||
    keys.length !== preference_keys.length ||
    !keys.every((key) => (preference_keys as readonly string[]).includes(key))
  ) {
    throw new Error(unsupported_fields);
  }
  const values = preference_values(preferences);
  if (!preference_keys.every((key) => same(values[key], preferences[key]))) throw new Error(invalid_values);
  return values;
}

/** The keys whose current value differs from the given one, in the file's order. */
export function preference_changes(settings: Settings, values: PreferenceValues): PreferenceKey[] {
  const current = preference_values(settings);
  return preference_keys.filter((key) => !same(current[key], values[key]));
}

/** An import that can be undone: what the keys held before and what the import stored. */
export interface RememberedImport {
  before: PreferenceValues;
  applied: PreferenceValues;
}

/** The patch that undoes an import: each key that still holds the imported value and differs
 * from before goes back; keys the user changed since are left alone. */
export function undo_import_patch(settings: Settings, remembered: RememberedImport): SettingsPatch {
  const current = preference_values(settings);
  const patch: Record<string, unknown> = {};
  for (const key of preference_keys) {
    if (!same(current[key], remembered.before[key]) && same(current[key], remembered.applied[key])) {
      patch[key] = remembered.before[key];
    }
  }
  return patch as SettingsPatch;
}
