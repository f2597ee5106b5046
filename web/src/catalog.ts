// The catalogue of additional providers. The page and the native build read the very same data
// file, data/providers.json; the addresses come from the host settings table, data/hosts.json,
// composed as the native side does: a request's address is the provider's "api" origin followed
// by the request's path, and empty when no origin is known.
import entries from "../../data/providers.json";
import hostTable from "../../data/hosts.json";

export type ProviderState = "ready" | "research";
export type ProviderSource = "api" | "local" | "cli";
export type ReadingKind = "quota" | "amount" | "history" | "unavailable";

export interface CatalogRequest {
  key: string;
  path: string;
  url: string;
  body?: unknown;
  bodyEncoding?: "json" | "form";
  credentialPointer?: string;
}

export interface CatalogEntry {
  id: string;
  name: string;
  state: ProviderState;
  authHeader: string;
  requests: CatalogRequest[];
  source: ProviderSource;
  credentialScope?: { field: string; label: string };
  authPrefix?: string;
  headers?: Record<string, string>;
  readingKind: ReadingKind;
  description: string;
  credentialLabel: string;
  dashboard: string;
  docs: string;
}

type HostRoles = { api?: string; dashboard?: string; docs?: string };
const hosts = hostTable as Record<string, HostRoles>;

export const catalog: readonly CatalogEntry[] = (entries as Omit<CatalogEntry, "dashboard" | "docs">[]).map(
  (entry) => {
    const roles = hosts[entry.id] ?? {};
    const origin = roles.api ?? "";
    return {
      ...entry,
      requests: entry.requests.map((request) => ({ ...request, url: origin === "" ? "" : origin + request.path })),
      dashboard: roles.dashboard ?? "",
      docs: roles.docs ?? "",
    };
  },
);

/** Whether this build can read the provider: a ready entry, and for one read by requests an
 * address for every request (the host settings have none yet for some providers). */
export function is_available(entry: Pick<CatalogEntry, "state" | "source" | "requests">): boolean {
  return entry.state === "ready" && (entry.source !== "api" || entry.requests.every((request) => request.url !== ""));
}

/** The entry with exactly this id (first match), or undefined. */
export function findCatalogEntry(id: string): CatalogEntry | undefined {
  return catalog.find((entry) => entry.id === id);
}
