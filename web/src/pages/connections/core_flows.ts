// The actions of the core rows, the connect dialog, the token form, the live-Claude switch and the
// profiles: which command runs with which settings change, and what the user is told. Each
// resolves with nothing on success or with the message to show.
import { call_command, inside_shell } from "../../commands/bridge_client";
import { change_saved_connection, finish_removal, type SettingsWriter } from "../../commands/connection_change";
import type { CoreProvider, Settings, SettingsPatch } from "../../settings/record";
import { from_rejection, own, profile_failed, store_or, type Shown } from "../shown";
import {
  activate_profile_patch,
  add_profile_patch,
  disconnect_patch,
  enable_live_claude_patch,
  is_token_provider,
  local_profile_patch,
  remove_profile_patch,
  switch_to_profile_patch,
} from "./core_logic";

export interface FlowDeps {
  /** `update_settings` of the settings store. */
  writer: SettingsWriter;
  latest(): Settings;
  /** Drops the read states of the provider's connections so they are read again at once. */
  token_changed(id: string): void;
  call?: typeof call_command;
  in_shell?: boolean;
}

const call_of = (deps: FlowDeps) => deps.call ?? call_command;
const in_shell = (deps: FlowDeps) => deps.in_shell ?? inside_shell();

/** A plain settings update; a patch function that throws gives its message. */
function update(deps: FlowDeps, patch: (latest: Settings) => SettingsPatch): Shown | undefined {
  try {
    return deps.writer(patch) ? undefined : own("panel.messages.settingsNotSaved");
  } catch (error) {
    return from_rejection(error, "connections.profiles.failed");
  }
}

/** "Use local profile" in the connect dialog. Outside the shell it turns on the sample data. */
export async function use_local_profile(id: CoreProvider, deps: FlowDeps): Promise<Shown | undefined> {
  let failure: Shown | undefined;
  if (!in_shell(deps)) {
    failure = update(deps, () => ({ demo: true }));
  } else if (is_token_provider(deps.latest(), id)) {
    if (deps.latest().liveProviders.includes(id)) {
      let found = false;
      try {
        const reply = await call_of(deps)("discover_local_providers", { providerIds: [id] });
        found = Array.isArray(reply) && reply.includes(id);
      } catch {
        // A check that fails finds nothing.
      }
      if (!found) return own("connections.localUnavailable");
    }
    try {
      await change_saved_connection("forget_account_token", { providerId: id }, deps.writer, (latest) => local_profile_patch(latest, id));
    } catch (error) {
      failure = store_or(error, "connections.core.removeTokenFailed");
    }
  } else {
    failure = update(deps, (latest) => local_profile_patch(latest, id));
  }
  if (failure === undefined) deps.token_changed(id);
  return failure;
}

/** "Disconnect" on a core row. */
export async function disconnect_core(id: CoreProvider, deps: FlowDeps): Promise<Shown | undefined> {
  let failure: Shown | undefined;
  if (is_token_provider(deps.latest(), id)) {
    try {
      await change_saved_connection("forget_account_token", { providerId: id }, deps.writer, (latest) => disconnect_patch(latest, id));
    } catch (error) {
      failure = store_or(error, "connections.core.removeTokenFailed");
    }
  } else {
    failure = update(deps, (latest) => disconnect_patch(latest, id));
  }
  if (failure === undefined) deps.token_changed(id);
  return failure;
}

/** "Connect with token": the token exactly as typed, the account id trimmed or null. The settings
 * change comes with the settled pending write. */
export async function connect_token(
  id: "codex" | "cursor",
  token: string,
  account_id: string,
  deps: FlowDeps,
): Promise<Shown | undefined> {
  const trimmed = account_id.trim();
  try {
    await change_saved_connection(
      "connect_account_token",
      { providerId: id, token, accountId: trimmed === "" ? null : trimmed },
      deps.writer,
      () => ({}),
    );
  } catch (error) {
    return from_rejection(error, "connections.token.failed");
  }
  deps.token_changed(id);
  return undefined;
}

/** "Finish removing saved key" of a core row. */
export async function finish_core_removal(id: CoreProvider, deps: FlowDeps): Promise<Shown | undefined> {
  try {
    await finish_removal(id, false, deps.writer);
    return undefined;
  } catch {
    return own("connections.core.removeTokenFailed");
  }
}

export function use_history_only(deps: FlowDeps): Shown | undefined {
  const failure = update(deps, () => ({ claudeLive: false }));
  if (failure === undefined) deps.token_changed("claude");
  return failure;
}

export function enable_live_claude(deps: FlowDeps): Shown | undefined {
  const failure = update(deps, enable_live_claude_patch);
  if (failure === undefined) deps.token_changed("claude");
  return failure;
}

export interface ProfileInput {
  providerId: CoreProvider;
  label: string;
  directory: string;
}

async function validated_directory(deps: FlowDeps, provider_id: CoreProvider, directory: string): Promise<string> {
  const reply = await call_of(deps)("validate_profile", { providerId: provider_id, directory });
  if (typeof reply !== "string" || reply === "") throw profile_failed;
  return reply;
}

/** "Add local account": the folder is checked by the back end, then the limit and the duplicate
 * test run again against the latest record. */
export async function add_profile(input: ProfileInput, deps: FlowDeps, new_key: () => string = () => crypto.randomUUID()): Promise<Shown | undefined> {
  if (!in_shell(deps)) return own("connections.profiles.desktopOnly");
  try {
    const directory = await validated_directory(deps, input.providerId, input.directory);
    if (!deps.writer((latest) => add_profile_patch(latest, { key: new_key(), providerId: input.providerId, label: input.label, directory }))) {
      return own("panel.messages.settingsNotSaved");
    }
    return undefined;
  } catch (error) {
    return from_rejection(error, "connections.profiles.failed");
  }
}

/** "Activate profile", or for a token provider "Use profile and remove token". */
export async function activate_profile(key: string, deps: FlowDeps): Promise<Shown | undefined> {
  const profile = deps.latest().profiles.find((candidate) => candidate.key === key);
  if (profile === undefined) return own("connections.profiles.failed");
  const id = profile.providerId;
  try {
    await validated_directory(deps, id, profile.directory);
    if (is_token_provider(deps.latest(), id)) {
      await change_saved_connection("forget_account_token", { providerId: id }, deps.writer, (latest) => switch_to_profile_patch(latest, key));
    } else if (!deps.writer((latest) => activate_profile_patch(latest, key))) {
      return own("panel.messages.settingsNotSaved");
    }
  } catch (error) {
    return from_rejection(error, "connections.profiles.failed");
  }
  return undefined;
}

export function remove_profile(key: string, deps: FlowDeps): Shown | undefined {
  return update(deps, (latest) => remove_profile_patch(latest, key));
}
