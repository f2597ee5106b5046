// Loading, the single writer and the reset of the settings record. The record lives in the web
// view's local storage; every change is stored synchronously before the call returns.
import { default_settings, normalize_settings, type Settings, type SettingsPatch } from "./record";

export const settings_key = "tallyvane.settings.v2";
export const older_settings_key = "tallyvane.settings.v1";
export const settings_not_saved = "Your settings could not be saved on this device.";

/** The part of local storage the record needs; both calls may throw (denied, full, unavailable). */
export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function browser_storage(): TextStorage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    // Reading the property itself throws when storage is denied.
    return undefined;
  }
}

/** The stored record, normalised; the defaults when nothing usable is stored. The older key is read
 * only when the current one is absent, never when it holds unreadable text. */
export function load_settings(storage: TextStorage | undefined = browser_storage()): Settings {
  try {
    if (storage === undefined) return default_settings();
    const text = storage.getItem(settings_key) ?? storage.getItem(older_settings_key);
    if (text === null || text === "") return default_settings();
    return normalize_settings(JSON.parse(text));
  } catch {
    return default_settings();
  }
}

/** What a failed or successful store reports to the panel's status line. */
export interface StatusSink {
  /** The message of a failed store (an English text; the sink translates it). */
  show(message: string): void;
  clear(): void;
}

export type SettingsUpdate = SettingsPatch | ((latest: Settings) => SettingsPatch);

function merge(record: Settings, patch: SettingsPatch): Settings {
  const merged: Record<string, unknown> = { ...record, ...patch };
  for (const key of Object.keys(merged)) if (merged[key] === undefined) delete merged[key];
  return merged as unknown as Settings;
}

/**
 * The page's one settings writer. `latest` is the record most recently stored or loaded; listeners
 * (the panel) hear of every change of it.
 */
export class SettingsStore {
  private record: Settings;
  private readonly listeners = new Set<() => void>();
  private status: StatusSink | undefined;

  constructor(
    private readonly storage: TextStorage | undefined = browser_storage(),
    initial?: Settings,
  ) {
    this.record = initial ?? load_settings(storage);
  }

  latest(): Settings {
    return this.record;
  }

  /** Where store results are reported; the panel root sets its status line here. */
  set_status_sink(sink: StatusSink | undefined): void {
    this.status = sink;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Merges a patch (or the patch a function of the latest record returns) into the latest record
   * and stores the result as merged, without normalising. A function that throws stores nothing
   * and its exception reaches the caller. */
  update_settings(update: SettingsUpdate): boolean {
    const patch = typeof update === "function" ? update(this.record) : update;
    return this.store_settings(merge(this.record, patch));
  }

  /** Writes the record as compact JSON and makes it current; false (and the save message) when
   * the write fails, leaving the current record as it was. */
  store_settings(record: Settings): boolean {
    try {
      if (this.storage === undefined) throw new Error("no storage");
      this.storage.setItem(settings_key, JSON.stringify(record));
    } catch {
      this.status?.show(settings_not_saved);
      return false;
    }
    this.record = record;
    this.status?.clear();
    this.notify();
    return true;
  }

  /** Replaces the current record with a fresh load, for a change made by another page. */
  reload(): void {
    this.record = load_settings(this.storage);
    this.notify();
  }

  /** Reloads whenever another document of this origin changes the stored record. */
  watch_other_pages(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): () => void {
    const on_storage = (event: StorageEvent) => {
      // A key of null means the whole store was cleared.
      if (event.key === settings_key || event.key === null) this.reload();
    };
    target.addEventListener("storage", on_storage);
    return () => target.removeEventListener("storage", on_storage);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

const kept_on_reset = [
  "legalVersion",
  "claudeLive",
  "liveProviders",
  "pendingCredentialRemovals",
  "pendingCredentialWrites",
  "profiles",
  "alerts",
  "additionalConnections",
  "panelShortcut",
  "notifications",
  "language",
] as const satisfies readonly (keyof Settings)[];

/** The record "Reset preferences" stores: the defaults, keeping connections, consent, alerts,
 * notifications and language; the display keys outside the defaults are dropped. */
export function reset_settings(record: Settings): Settings {
  const defaults = default_settings();
  const enabled = Array.isArray(record.enabled) ? [...record.enabled] : defaults.enabled;
  const reset: Record<string, unknown> = { ...defaults, enabled };
  for (const key of kept_on_reset) if (record[key] !== undefined) reset[key] = record[key];
  reset.tokenProviders = record.tokenProviders ?? [];
  reset.ignoredLocalProviders = record.ignoredLocalProviders ?? [];
  return reset as unknown as Settings;
}
