// What the "More providers" section decides from the settings and the readings: which entries it
// lists and in which order, which of them a search and a filter keep, what a connect sends and
// which settings change belongs to a connect or a disconnect.
import { catalog, findCatalogEntry, is_available, type CatalogEntry } from "../../catalog";
import type { AdditionalResult } from "../../scheduler/additional_usage";
import { sort_by_additional_order } from "../../scheduler/additional_order";
import type { AdditionalConnection, Settings, SettingsPatch } from "../../settings/record";

export const picker_filters = ["all", "connected", "attention", "api", "local", "cli"] as const;
export type PickerFilter = (typeof picker_filters)[number];

export const max_connection_label = 60;
export const max_credential = 16_384;
export const max_scope_value = 128;

export interface PickerEntry {
  entry: CatalogEntry;
  /** The stored connection of this provider, when there is one. */
  connection?: AdditionalConnection;
  /** Its reading state, when the provider is read. */
  result?: AdditionalResult;
}

export interface PickerLists {
  /** The entries this build can read and every connected one, in the additional order. */
  all: PickerEntry[];
  /** What the search and the filter keep of `all`. */
  main: PickerEntry[];
  /** Entries that cannot be tracked (not available, not connected) that the search and filter keep. */
  other: CatalogEntry[];
}

export function is_picker_filter(value: string): value is PickerFilter {
  return (picker_filters as readonly string[]).includes(value);
}

/** Whether an entry is kept by the search text (trimmed, compared lower-cased) and the filter. */
export function entry_matches(item: PickerEntry, search: string, filter: PickerFilter): boolean {
  const needle = search.trim().toLowerCase();
  if (needle !== "") {
    const haystacks = [item.entry.name, item.entry.id, item.connection?.label ?? ""];
    if (!haystacks.some((text) => text !== "" && text.toLowerCase().includes(needle))) return false;
  }
  switch (filter) {
    case "all":
      return true;
    case "connected":
      return item.connection !== undefined;
    case "attention":
      return item.connection !== undefined && item.result?.error !== undefined;
    default:
      return is_available(item.entry) && item.entry.source === filter;
  }
}

export function picker_lists(
  settings: Pick<Settings, "additionalConnections">,
  results: readonly AdditionalResult[],
  order: readonly string[],
  search: string,
  filter: PickerFilter,
): PickerLists {
  const connections = settings.additionalConnections ?? [];
  const item_of = (entry: CatalogEntry): PickerEntry => {
    const item: PickerEntry = { entry };
    const connection = connections.find((candidate) => candidate.id === entry.id);
    if (connection !== undefined) item.connection = connection;
    const result = results.find((candidate) => candidate.id === entry.id);
    if (result !== undefined) item.result = result;
    return item;
  };
  const items = sort_by_additional_order(catalog, order).map(item_of);
  const all = items.filter((item) => is_available(item.entry) || item.connection !== undefined);
  const other = items
    .filter((item) => !all.includes(item) && entry_matches(item, search, filter))
    .map((item) => item.entry);
  return { all, main: all.filter((item) => entry_matches(item, search, filter)), other };
}

/** The distinct host names of the entry's request addresses, in request order. */
export function request_hosts(entry: Pick<CatalogEntry, "requests">): string[] {
  const hosts: string[] = [];
  for (const request of entry.requests) {
    let host: string;
    try {
      host = new URL(request.url).hostname;
    } catch {
      continue;
    }
    if (host !== "" && !hosts.includes(host)) hosts.push(host);
  }
  return hosts;
}

/** The credential as sent: the key exactly as typed, or with a scope the JSON object text that
 * carries it as `accessToken` next to the trimmed scope value. */
export function credential_text(entry: Pick<CatalogEntry, "credentialScope">, credential: string, scope_value: string): string {
  const scope = entry.credentialScope;
  if (scope === undefined) return credential;
  return JSON.stringify({ accessToken: credential, [scope.field]: scope_value.trim() });
}

/** The label stored with a connection: control characters removed and trimmed, else the name. */
export function connection_label(label: string, name: string): string {
  const cleaned = label.replace(/[\u0000-\u001f\u007f]/g, "").trim();
  return cleaned === "" ? name : cleaned;
}

/** Whether the connect button may be pressed. */
export function can_connect(
  entry: Pick<CatalogEntry, "source" | "credentialScope">,
  form: { credential: string; scope_value: string; acknowledged: boolean; busy: boolean },
): boolean {
  if (form.busy || !form.acknowledged) return false;
  if (entry.source === "api" && form.credential.trim() === "") return false;
  if (entry.credentialScope !== undefined && form.scope_value.trim() === "") return false;
  return true;
}

/** The connection replaces any earlier one of the provider and goes last. */
export function connect_additional_patch(latest: Settings, id: string, label: string): SettingsPatch {
  return {
    demo: false,
    additionalConnections: [
      ...(latest.additionalConnections ?? []).filter((connection) => connection.id !== id),
      { id, label, consentVersion: 1, enabled: true },
    ],
  };
}

export function disconnect_additional_patch(latest: Settings, id: string): SettingsPatch {
  return { additionalConnections: (latest.additionalConnections ?? []).filter((connection) => connection.id !== id) };
}

/** The catalogue name of a provider id, else the id. */
export function catalogue_name(id: string): string {
  return findCatalogEntry(id)?.name ?? id;
}
