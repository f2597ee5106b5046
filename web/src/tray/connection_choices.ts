// The connections a tray pin or a low-allowance row can point to.
import { findCatalogEntry } from "../catalog";
import type { Settings } from "../settings/record";
import { account_label_text, additional_connection_prefix, core_connections, live_claude } from "../scheduler/connections";
import { provider_identities } from "../scheduler/readings";

export interface ConnectionChoice {
  provider: string;
  /** The panel view that shows it: the core id, or "additional:" and the catalogue id. */
  view: string;
  /** The core connection key, or "additional:" and the catalogue id. */
  connection: string;
  name: string;
}

export function connection_choices(settings: Settings): ConnectionChoice[] {
  const claude_live = live_claude(settings);
  const core = core_connections(settings)
    .filter((connection) => connection.id !== "claude" || claude_live)
    .map((connection) => {
      const label = account_label_text(connection.label);
      const name = provider_identities[connection.id].name;
      return {
        provider: connection.id,
        view: connection.id,
        connection: connection.key,
        name: label === undefined ? name : `${name} · ${label}`,
      };
    });
  const additional = (settings.additionalConnections ?? []).flatMap((connection) => {
    const entry = findCatalogEntry(connection.id);
    if (connection.enabled === false || entry?.readingKind !== "quota") return [];
    return [
      {
        provider: connection.id,
        view: additional_connection_prefix + connection.id,
        connection: additional_connection_prefix + connection.id,
        name: connection.label === entry.name ? entry.name : `${entry.name} · ${connection.label}`,
      },
    ];
  });
  return [...core, ...additional];
}
