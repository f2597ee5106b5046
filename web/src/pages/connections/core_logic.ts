// What the core rows of the connections page decide from the settings record: which providers
// discovery may look for, each row's state text, and the settings change of every action. Every
// change is a function of the latest record, evaluated when it is stored.
import { with_member, without } from "../../commands/connection_change";
import type { Localizer } from "../../i18n/localizer";
import { live_claude } from "../../scheduler/connections";
import type { CoreConnectionResult } from "../../scheduler/core_usage";
import { type CoreProvider, type LocalProfile, type Settings, type SettingsPatch } from "../../settings/record";
import { is_finite_number } from "../../text";
import { profile_duplicate, profile_failed } from "../shown";

export const current_legal_version = "1.1-providers-7";
export const max_profiles = 12;
export const max_profile_label = 60;
export const max_profile_directory = 1024;

export function is_token_provider(settings: Pick<Settings, "tokenProviders">, id: string): boolean {
  return (settings.tokenProviders as readonly string[]).includes(id);
}

/** Connected by an account token: listed both as live and as a token provider. */
export function connected_by_token(settings: Pick<Settings, "tokenProviders" | "liveProviders">, id: CoreProvider): boolean {
  return settings.liveProviders.includes(id) && is_token_provider(settings, id);
}

/** The providers discovery may look for: enabled, not connected, not disconnected by the user, no
 * credential change waiting, and no profile of their own. */
export function discovery_candidates(settings: Settings): CoreProvider[] {
  const removals = settings.pendingCredentialRemovals ?? [];
  const writes = (settings.pendingCredentialWrites ?? []).map((write) => write.id);
  return settings.enabled.filter(
    (id) =>
      !settings.liveProviders.includes(id) &&
      !settings.ignoredLocalProviders.includes(id) &&
      !removals.includes(id) &&
      !writes.includes(id) &&
      !settings.profiles.some((profile) => profile.providerId === id),
  );
}

/** The found candidates become live default connections, read from the sign-in rather than a token. */
export function discovery_patch(latest: Settings, found: readonly string[], candidates: readonly CoreProvider[]): SettingsPatch {
  const ids = candidates.filter((id) => found.includes(id));
  let live = latest.liveProviders;
  let tokens = latest.tokenProviders;
  for (const id of ids) {
    live = with_member(live, id);
    tokens = without(tokens, id as "codex" | "cursor");
  }
  return { liveProviders: live, tokenProviders: tokens };
}

/** The state text of a core row. */
export function core_state_text(
  id: CoreProvider,
  settings: Settings,
  results: readonly CoreConnectionResult[],
  loc: Localizer,
): string {
  if (settings.demo) {
    return loc.t(settings.enabled.includes(id) ? "connections.core.state.sampleEnabled" : "connections.core.state.notConnected");
  }
  const token = is_token_provider(settings, id);
  if (!settings.liveProviders.includes(id)) {
    const count = token ? 0 : settings.profiles.filter((profile) => profile.providerId === id && !profile.paused).length;
    return count > 0 ? loc.t("connections.core.state.localAccountsConnected", count) : loc.t("connections.core.state.notConnected");
  }
  const result = results.find((candidate) => candidate.key === (token ? `token-${id}` : id));
  if (id === "claude" && !live_claude(settings)) {
    if (result?.provider?.history?.available === true) return loc.t("connections.core.state.localHistory");
    if (result?.historyLoading === true) return loc.t("connections.core.state.readingLocalHistory");
    return loc.t("connections.core.state.localProfile");
  }
  const card = result?.provider;
  const limited = result?.quotaFailure?.code === "rate_limited";
  if (card?.cached === true) {
    return loc.t(limited ? "connections.core.state.rateLimitedCached" : "connections.core.state.cachedQuotas");
  }
  if (card !== undefined && is_finite_number(card.fetchedAt)) {
    return loc.t(token ? "connections.core.state.connectedWithToken" : "connections.core.state.connected");
  }
  if (token) {
    if (result?.quotaLoading === true) return loc.t("connections.core.state.readingLimits");
    if (result?.error !== undefined) return loc.t("connections.core.state.tokenNeedsAttention");
    return loc.t("connections.core.state.tokenSelected");
  }
  return loc.t(limited ? "connections.core.state.localProfileRateLimited" : "connections.core.state.localProfile");
}

function set_paused(profiles: readonly LocalProfile[], paused: (profile: LocalProfile) => boolean | undefined): LocalProfile[] {
  return profiles.map((profile) => {
    const wanted = paused(profile);
    return wanted === undefined || wanted === profile.paused ? profile : { ...profile, paused: wanted };
  });
}

/** Read the provider from its default local sign-in (a token provider's profiles pause). */
export function local_profile_patch(latest: Settings, id: CoreProvider): SettingsPatch {
  const patch: SettingsPatch = {
    demo: false,
    liveProviders: with_member(latest.liveProviders, id),
    enabled: with_member(latest.enabled, id),
    tokenProviders: without(latest.tokenProviders, id as "codex" | "cursor"),
    ignoredLocalProviders: without(latest.ignoredLocalProviders, id),
  };
  if (is_token_provider(latest, id)) {
    patch.profiles = set_paused(latest.profiles, (profile) => (profile.providerId === id ? true : undefined));
  }
  return patch;
}

/** Stop reading the default connection; discovery leaves the provider alone from now on. */
export function disconnect_patch(latest: Settings, id: CoreProvider): SettingsPatch {
  return {
    liveProviders: without(latest.liveProviders, id),
    ignoredLocalProviders: with_member(latest.ignoredLocalProviders, id),
  };
}

/** Live Claude usage: the current terms, and Claude connected unless a profile already reads it. */
export function enable_live_claude_patch(latest: Settings): SettingsPatch {
  const profile_active = latest.profiles.some((profile) => profile.providerId === "claude" && !profile.paused);
  return {
    legalVersion: current_legal_version,
    claudeLive: true,
    liveProviders:
      latest.liveProviders.includes("claude") || profile_active ? latest.liveProviders : with_member(latest.liveProviders, "claude"),
    enabled: with_member(latest.enabled, "claude"),
    ignoredLocalProviders: without(latest.ignoredLocalProviders, "claude"),
  };
}

export interface NewProfile {
  key: string;
  providerId: CoreProvider;
  label: string;
  /** The canonical folder `validate_profile` returned. */
  directory: string;
}

/** Adds a profile to the latest record; throws when the limit is reached by now or the folder is
 * already connected for that provider. A token provider's profile starts paused. */
export function add_profile_patch(latest: Settings, profile: NewProfile): SettingsPatch {
  if (latest.profiles.length >= max_profiles) throw profile_failed;
  if (latest.profiles.some((other) => other.providerId === profile.providerId && other.directory === profile.directory)) {
    throw profile_duplicate;
  }
  const token = is_token_provider(latest, profile.providerId);
  const added: LocalProfile = { ...profile, label: profile.label.trim(), paused: token };
  if (token) return { profiles: [...latest.profiles, added] };
  return { profiles: [...latest.profiles, added], demo: false, enabled: with_member(latest.enabled, profile.providerId) };
}

function existing_profile(latest: Settings, key: string): LocalProfile {
  const profile = latest.profiles.find((candidate) => candidate.key === key);
  if (profile === undefined) throw profile_failed;
  return profile;
}

/** A token provider switches to this profile: the token connection ends and the other profiles
 * of the provider pause. */
export function switch_to_profile_patch(latest: Settings, key: string): SettingsPatch {
  const id = existing_profile(latest, key).providerId;
  return {
    tokenProviders: without(latest.tokenProviders, id as "codex" | "cursor"),
    liveProviders: without(latest.liveProviders, id),
    ignoredLocalProviders: with_member(latest.ignoredLocalProviders, id),
    enabled: with_member(latest.enabled, id),
    profiles: set_paused(latest.profiles, (profile) => (profile.providerId === id ? profile.key !== key : undefined)),
    demo: false,
  };
}

export function activate_profile_patch(latest: Settings, key: string): SettingsPatch {
  const id = existing_profile(latest, key).providerId;
  return {
    profiles: set_paused(latest.profiles, (profile) => (profile.key === key ? false : undefined)),
    enabled: with_member(latest.enabled, id),
    demo: false,
  };
}

export function remove_profile_patch(latest: Settings, key: string): SettingsPatch {
  return { profiles: latest.profiles.filter((profile) => profile.key !== key) };
}
