// The connections the settings record describes: the core connections in schedule order, the
// additional connections that are read, and the gates that decide whether anything is read.
import { findCatalogEntry } from "../catalog";
import { inside_shell } from "../commands/bridge_client";
import { t } from "../i18n/engine";
import type { AdditionalConnection, CoreProvider, Settings } from "../settings/record";

/** How the tray, the alerts and the card folds name an additional connection: this and the id. */
export const additional_connection_prefix = "additional:";

export const accepted_terms = ["1.1-providers-7", "1.1-providers-6"] as const;

/** The fixed labels, stored in English and shown through their messages. */
export const account_token_label = "Account token";
export const default_profile_label = "Default profile";

export interface CoreConnection {
  id: CoreProvider;
  key: string;
  directory: string | null;
  tokenMode: boolean;
  label?: string;
}

export function terms_accepted(settings: Pick<Settings, "legalVersion">): boolean {
  return (accepted_terms as readonly string[]).includes(settings.legalVersion);
}

export function live_claude(settings: Pick<Settings, "legalVersion" | "claudeLive">): boolean {
  return settings.legalVersion === "1.1-providers-7" && settings.claudeLive === true;
}

/** Lookups run only inside the desktop shell, outside demo mode and with the terms accepted. */
export function scheduling_allowed(settings: Settings, in_shell: boolean = inside_shell()): boolean {
  return in_shell && !settings.demo && terms_accepted(settings);
}

function has_pending_write(settings: Settings, id: string): boolean {
  return (settings.pendingCredentialWrites ?? []).some((write) => write.id === id);
}

function usable(settings: Settings, id: CoreProvider): boolean {
  return (
    settings.enabled.includes(id) &&
    !(settings.pendingCredentialRemovals ?? []).includes(id) &&
    !has_pending_write(settings, id)
  );
}

function is_token_provider(settings: Settings, id: CoreProvider): boolean {
  return (settings.tokenProviders as readonly string[]).includes(id);
}

/** The core connections: live providers (token or default profile) in their list's order, then
 * the profiles that are not paused. */
export function core_connections(settings: Settings): CoreConnection[] {
  const connections: CoreConnection[] = [];
  for (const id of settings.liveProviders) {
    if (!usable(settings, id)) continue;
    if (is_token_provider(settings, id)) {
      connections.push({ id, key: `token-${id}`, directory: null, tokenMode: true, label: account_token_label });
      continue;
    }
    const has_profiles = settings.profiles.some((profile) => profile.providerId === id);
    connections.push({
      id,
      key: id,
      directory: null,
      tokenMode: false,
      ...(has_profiles ? { label: default_profile_label } : {}),
    });
  }
  for (const profile of settings.profiles) {
    const id = profile.providerId;
    if (profile.paused || !usable(settings, id) || is_token_provider(settings, id)) continue;
    connections.push({ id, key: profile.key, directory: profile.directory, tokenMode: false, label: profile.label });
  }
  return connections;
}

/** An account label as shown: the two fixed labels through their messages, any other unchanged. */
export function account_label_text(label: string | undefined): string | undefined {
  if (label === account_token_label) return t("connections.accountTokenLabel");
  if (label === default_profile_label) return t("panel.defaultProfile");
  return label;
}

/** The connected core providers, in the user's provider order (demo: every enabled one). */
export function connected_core_providers(settings: Settings): CoreProvider[] {
  return settings.providerOrder.filter((id) => {
    if (!settings.enabled.includes(id)) return false;
    if (settings.demo) return true;
    if (settings.liveProviders.includes(id)) return true;
    return settings.profiles.some(
      (profile) => profile.providerId === id && !profile.paused && !is_token_provider(settings, id),
    );
  });
}

/** The additional connections that are switched on and whose provider is ready (none in demo mode). */
export function shown_additional_connections(settings: Settings): AdditionalConnection[] {
  if (settings.demo) return [];
  return (settings.additionalConnections ?? []).filter(
    (connection) => connection.enabled !== false && findCatalogEntry(connection.id)?.state === "ready",
  );
}

/** The additional connections that are read: shown, and without a credential write under way. */
export function scheduled_additional_connections(settings: Settings): AdditionalConnection[] {
  return shown_additional_connections(settings).filter(
    (connection) => !has_pending_write(settings, `external-${connection.id}`),
  );
}
