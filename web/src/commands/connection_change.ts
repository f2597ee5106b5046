// The page's side of a credential change: the back end checks the credential, posts one message
// on the change's channel, and commits only after the page has stored its settings and answered
// `finish_connection_change`. A change that writes a credential first records a pending write
// with a fresh generation, so that after a lost reply or a restart the page can ask whether the
// stored credential is the one it meant.
import { findCatalogEntry } from "../catalog";
import type { PendingCredentialWrite, Settings, SettingsPatch } from "../settings/record";
import { settings_not_saved, type SettingsUpdate } from "../settings/store";
import { is_object, reason_text } from "../text";
import { call_command, Channel } from "./bridge_client";

export const resume_connection = "Resume connection";
export const checking_token = "Checking token…";
export const settings_unavailable_code = "connection_settings_unavailable";

export type CredentialCommand =
  | "connect_account_token"
  | "forget_account_token"
  | "connect_additional_provider"
  | "forget_additional_provider";

/** The settings writer: `update_settings` of the settings store (stores synchronously). */
export type SettingsWriter = (update: SettingsUpdate) => boolean;

export interface ChangeOptions {
  label?: string;
  /** Throws when the reading posted on the channel is not acceptable. */
  validate?: (reading: unknown) => void;
  /** The generation of the pending write this change may replace. */
  discardGeneration?: string;
  /** The change only finishes a removal already recorded. */
  cleanupOnly?: boolean;
}

export interface ConnectionChangeMessage {
  id: number;
  snapshot: unknown;
}

const busy_connection_ids = new Set<string>();

const external_prefix = "external-";

/** A random version-4 UUID, lower-case hexadecimal with hyphens. */
export function new_generation(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function api_provider(id: unknown): boolean {
  return typeof id === "string" && findCatalogEntry(id)?.source === "api";
}

export function without<T>(list: readonly T[] | undefined, value: T): T[] {
  return (list ?? []).filter((member) => member !== value);
}

export function with_member<T>(list: readonly T[] | undefined, value: T): T[] {
  const members = [...(list ?? [])];
  return members.includes(value) ? members : [...members, value];
}

/** The settings change that settles a pending write once the page knows whether it was saved. */
export function settle_pending_write(settings: Settings, write: PendingCredentialWrite, saved: boolean): SettingsPatch {
  const writes = settings.pendingCredentialWrites ?? [];
  if (!writes.some((entry) => entry.id === write.id && entry.generation === write.generation)) return {};
  const patch: SettingsPatch = { pendingCredentialWrites: writes.filter((entry) => entry.id !== write.id) };
  if (!saved) return patch;
  patch.pendingCredentialRemovals = without(settings.pendingCredentialRemovals, write.id);
  patch.demo = false;
  if (write.id.startsWith(external_prefix)) {
    const id = write.id.slice(external_prefix.length);
    patch.additionalConnections = [
      ...(settings.additionalConnections ?? []).filter((connection) => connection.id !== id),
      { id, label: write.label ?? "", consentVersion: 1, enabled: true },
    ];
  } else {
    const id = write.id as "codex" | "cursor";
    patch.liveProviders = with_member(settings.liveProviders, id);
    patch.tokenProviders = with_member(settings.tokenProviders, id);
    patch.enabled = with_member(settings.enabled, id);
  }
  return patch;
}

const json_text = (value: unknown) => JSON.stringify(value);

/** Undoes `patch` against a record that may have changed since: a key still holding the patched
 * value goes back to `before`; a list changed meanwhile loses only what the patch added and gets
 * back what it removed; any other key changed meanwhile stays. */
export function revert_settings_patch(current: Settings, before: Settings, patch: SettingsPatch): SettingsPatch {
  const revert: Record<string, unknown> = {};
  const now = current as unknown as Record<string, unknown>;
  const earlier = before as unknown as Record<string, unknown>;
  for (const [key, patched] of Object.entries(patch)) {
    const value = now[key];
    if (json_text(value) === json_text(patched)) {
      revert[key] = earlier[key];
    } else if (Array.isArray(patched) && Array.isArray(value)) {
      const before_list: unknown[] = Array.isArray(earlier[key]) ? (earlier[key] as unknown[]) : [];
      const before_texts = before_list.map(json_text);
      const patched_texts = patched.map(json_text);
      const added = patched_texts.filter((member) => !before_texts.includes(member));
      const removed = before_list.filter((member) => !patched_texts.includes(json_text(member)));
      const kept = value.filter((member) => !added.includes(json_text(member)));
      const kept_texts = kept.map(json_text);
      revert[key] = [...kept, ...removed.filter((member) => !kept_texts.includes(json_text(member)))];
    }
  }
  return revert as SettingsPatch;
}

/** Asks the back end whether the stored credential carries the pending write's generation. */
export async function check_pending_write(write: PendingCredentialWrite): Promise<boolean> {
  const answer = await call_command("saved_connection_matches", { connectionId: write.id, generation: write.generation });
  if (typeof answer !== "boolean") throw resume_connection;
  return answer;
}

/** Settles a pending write left by an earlier change (a lost reply, a restart). */
export async function resume_pending_write(write: PendingCredentialWrite, writer: SettingsWriter): Promise<void> {
  if (busy_connection_ids.has(write.id)) return;
  const saved = await check_pending_write(write);
  if (!writer((latest) => settle_pending_write(latest, write, saved))) throw settings_not_saved;
}

/** Removes the credential of a pending write and the connection it was for. */
export function discard_pending_write(write: PendingCredentialWrite, writer: SettingsWriter): Promise<unknown> {
  const options = { discardGeneration: write.generation };
  if (write.id.startsWith(external_prefix)) {
    const providerId = write.id.slice(external_prefix.length);
    return change_saved_connection(
      "forget_additional_provider",
      { providerId },
      writer,
      (settings) => ({
        additionalConnections: (settings.additionalConnections ?? []).filter((connection) => connection.id !== providerId),
      }),
      options,
    );
  }
  const providerId = write.id as "codex" | "cursor";
  return change_saved_connection(
    "forget_account_token",
    { providerId },
    writer,
    (settings) => ({
      liveProviders: without(settings.liveProviders, providerId),
      tokenProviders: with_member(settings.tokenProviders, providerId),
      ignoredLocalProviders: with_member(settings.ignoredLocalProviders, providerId),
    }),
    options,
  );
}

/** Completes a removal still listed in `pendingCredentialRemovals`. */
export function finish_removal(providerId: string, additional: boolean, writer: SettingsWriter): Promise<unknown> {
  return change_saved_connection(
    additional ? "forget_additional_provider" : "forget_account_token",
    { providerId },
    writer,
    () => ({}),
    { cleanupOnly: true },
  );
}

function is_settings_unavailable(rejection: unknown): boolean {
  return rejection === settings_unavailable_code || (is_object(rejection) && rejection.message === settings_unavailable_code);
}

function is_change_message(message: unknown): message is ConnectionChangeMessage {
  return is_object(message) && Number.isSafeInteger(message.id) && (message.id as number) > 0;
}

/**
 * The two-phase credential change. Resolves with the command's result; rejects with a message
 * text or with the command's own rejection.
 */
export async function change_saved_connection(
  command: CredentialCommand,
  args: Record<string, unknown>,
  writer: SettingsWriter,
  settings_patch: (settings: Settings) => SettingsPatch,
  options: ChangeOptions = {},
): Promise<unknown> {
  const additional = command.includes("additional");
  const id = additional ? external_prefix + String(args.providerId) : String(args.providerId);
  if (busy_connection_ids.has(id)) throw checking_token;
  busy_connection_ids.add(id);

  const removes = command === "forget_account_token" || (command === "forget_additional_provider" && api_provider(args.providerId));
  const writes = command === "connect_account_token" || (command === "connect_additional_provider" && api_provider(args.providerId));
  const pending: PendingCredentialWrite | undefined = writes
    ? { id, generation: new_generation(), ...(options.label === undefined ? {} : { label: options.label }) }
    : undefined;

  let open = true;
  let stored = false;
  let reason: unknown;
  let has_reason = false;
  let before: Settings | undefined;
  let patch: SettingsPatch = {};
  const remember = (value: unknown) => {
    if (!has_reason) {
      reason = value;
      has_reason = true;
    }
  };

  const on_message = (message: unknown) => {
    if (!open || !is_change_message(message)) return;
    let saved = false;
    try {
      options.validate?.(message.snapshot);
      saved = writer((current) => {
        const recorded = (current.pendingCredentialWrites ?? []).find((write) => write.id === id);
        if (recorded?.generation !== options.discardGeneration) throw resume_connection;
        if (options.cleanupOnly && !(current.pendingCredentialRemovals ?? []).includes(id)) throw settings_not_saved;
        before = current;
        if (pending !== undefined) {
          patch = { pendingCredentialWrites: [...(current.pendingCredentialWrites ?? []), pending] };
        } else {
          patch = {
            ...settings_patch(current),
            ...(recorded === undefined
              ? {}
              : { pendingCredentialWrites: (current.pendingCredentialWrites ?? []).filter((write) => write.id !== id) }),
            pendingCredentialRemovals: removes
              ? with_member(current.pendingCredentialRemovals, id)
              : without(current.pendingCredentialRemovals, id),
          };
        }
        return patch;
      });
      if (!saved) remember(settings_not_saved);
    } catch (error) {
      remember(reason_text(error) ?? error);
    }
    stored = saved;
    // The settings are in storage before the answer leaves.
    call_command("finish_connection_change", { id: message.id, saved }).catch(() => remember(settings_not_saved));
  };
  const channel = new Channel<unknown>(on_message);

  try {
    let result: unknown;
    try {
      result = await call_command(command, {
        ...args,
        ready: channel,
        ...(pending === undefined ? {} : { generation: pending.generation }),
      });
    } catch (rejection) {
      if (stored) {
        if (pending !== undefined) {
          const saved = await check_pending_write(pending);
          if (!writer((latest) => settle_pending_write(latest, pending, saved))) throw settings_not_saved;
          if (saved) return undefined;
        } else if (before !== undefined && !writer((latest) => revert_settings_patch(latest, before as Settings, patch))) {
          throw settings_not_saved;
        }
      }
      if (has_reason) throw reason;
      if (is_settings_unavailable(rejection)) throw settings_not_saved;
      throw rejection;
    }
    if (pending !== undefined) {
      if (!writer((latest) => settle_pending_write(latest, pending, true))) throw settings_not_saved;
    } else if (removes) {
      writer((latest) => ({ pendingCredentialRemovals: without(latest.pendingCredentialRemovals, id) }));
    }
    return result;
  } finally {
    open = false;
    channel.close();
    busy_connection_ids.delete(id);
  }
}
