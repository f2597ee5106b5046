// The actions of the "More providers" section: connect (or replace a key), disconnect, finish a
// removal and open a dashboard. Each resolves with nothing on success or with the message to show.
import { call_command } from "../../commands/bridge_client";
import { change_saved_connection, finish_removal, type SettingsWriter } from "../../commands/connection_change";
import type { CatalogEntry } from "../../catalog";
import { unsupported_snapshot } from "../../scheduler/additional_usage";
import { accept_additional_snapshot } from "../../scheduler/readings";
import { from_rejection, own, store_or, type Shown } from "../shown";
import { connect_additional_patch, connection_label, credential_text, disconnect_additional_patch } from "./picker_logic";

export interface PickerDeps {
  writer: SettingsWriter;
  /** The additional scheduler's `tokenChanged`: the provider is read again at once. */
  token_changed(id: string): void;
  call?: typeof call_command;
}

export interface ConnectInput {
  credential: string;
  scope_value: string;
  label: string;
}

export async function connect_additional(entry: CatalogEntry, input: ConnectInput, deps: PickerDeps): Promise<Shown | undefined> {
  const label = connection_label(input.label, entry.name);
  try {
    await change_saved_connection(
      "connect_additional_provider",
      { providerId: entry.id, token: credential_text(entry, input.credential, input.scope_value) },
      deps.writer,
      (latest) => connect_additional_patch(latest, entry.id, label),
      {
        label,
        validate: (reading) => {
          if (!accept_additional_snapshot(reading, entry.id)) throw unsupported_snapshot;
        },
      },
    );
  } catch (error) {
    return from_rejection(error, "connections.additional.connectFailed");
  }
  deps.token_changed(entry.id);
  return undefined;
}

export async function disconnect_additional(id: string, deps: PickerDeps): Promise<Shown | undefined> {
  try {
    await change_saved_connection("forget_additional_provider", { providerId: id }, deps.writer, (latest) =>
      disconnect_additional_patch(latest, id),
    );
  } catch (error) {
    return store_or(error, "connections.additional.removeFailed");
  }
  deps.token_changed(id);
  return undefined;
}

export async function finish_additional_removal(id: string, deps: PickerDeps): Promise<Shown | undefined> {
  try {
    await finish_removal(id, true, deps.writer);
    return undefined;
  } catch {
    return own("connections.additional.removeFailed");
  }
}

export async function open_dashboard(id: string, deps: PickerDeps): Promise<Shown | undefined> {
  try {
    await (deps.call ?? call_command)("open_provider_page", { providerId: id, page: "usage" });
    return undefined;
  } catch {
    return own("connections.additional.dashboardFailed");
  }
}
