// Credential writes still waiting to be confirmed (a lost reply, a restart): inside the shell, with
// the terms accepted and outside demo mode, each is resumed once every time the list changes, in
// every view. A resume that fails records its message for the connections page, which then also
// offers to disconnect the write.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { findCatalogEntry } from "../../catalog";
import { inside_shell } from "../../commands/bridge_client";
import {
  discard_pending_write,
  resume_connection,
  resume_pending_write,
  type SettingsWriter,
} from "../../commands/connection_change";
import { terms_accepted } from "../../scheduler/connections";
import { provider_identities } from "../../scheduler/readings";
import { is_core_provider, type PendingCredentialWrite, type Settings } from "../../settings/record";
import { reason_text } from "../../text";

export interface PendingEntry {
  write: PendingCredentialWrite;
  name: string;
  /** The recorded failure of the last resume (an English text), if any. */
  message?: string;
}

/** The connection's name: the catalogue name of an "external-" id, else the provider name, else the id. */
export function pending_name(id: string): string {
  if (id.startsWith("external-")) {
    const entry = findCatalogEntry(id.slice("external-".length));
    if (entry !== undefined) return entry.name;
  }
  return is_core_provider(id) ? provider_identities[id].name : id;
}

export interface PendingDeps {
  writer: SettingsWriter;
  in_shell?: () => boolean;
}

export class PendingConnections {
  private writes: PendingCredentialWrite[] = [];
  private key: string | undefined;
  private readonly messages = new Map<string, string>();
  private entries_cache: PendingEntry[] = [];
  private readonly listeners = new Set<() => void>();
  private stopped = false;

  constructor(private readonly deps: PendingDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The writes to show; empty where they are not offered. */
  entries(): PendingEntry[] {
    return this.entries_cache;
  }

  private changed(): void {
    this.entries_cache = this.writes.map((write) => {
      const entry: PendingEntry = { write, name: pending_name(write.id) };
      const message = this.messages.get(write.generation);
      if (message !== undefined) entry.message = message;
      return entry;
    });
    for (const listener of [...this.listeners]) listener();
  }

  /** Called with every record the panel draws; resumes every write when the list changed. */
  update(settings: Settings): void {
    const offered = (this.deps.in_shell ?? inside_shell)() && !settings.demo && terms_accepted(settings);
    const writes = offered ? (settings.pendingCredentialWrites ?? []) : [];
    const key = JSON.stringify(writes);
    if (key === this.key) return;
    this.key = key;
    this.stopped = false;
    this.writes = writes;
    for (const generation of [...this.messages.keys()]) {
      if (!writes.some((write) => write.generation === generation)) this.messages.delete(generation);
    }
    this.changed();
    for (const write of writes) void this.resume(write);
  }

  /** Asks whether the write was saved and settles it; a failure is recorded for the write. */
  async resume(write: PendingCredentialWrite): Promise<void> {
    try {
      await resume_pending_write(write, this.deps.writer);
    } catch (error) {
      if (this.stopped) return;
      this.messages.set(write.generation, reason_text(error) || resume_connection);
      this.changed();
    }
  }

  /** Removes the write's credential and its connection; false when that failed. */
  async discard(write: PendingCredentialWrite): Promise<boolean> {
    try {
      await discard_pending_write(write, this.deps.writer);
      return true;
    } catch {
      return false;
    }
  }

  stop(): void {
    this.stopped = true;
    this.key = undefined;
  }
}

export interface PendingConnectionsState {
  entries: PendingEntry[];
  resume(write: PendingCredentialWrite): Promise<void>;
  discard(write: PendingCredentialWrite): Promise<boolean>;
}

// The instance the panel root runs, for the connections view to draw.
let running: PendingConnections | undefined;
const running_listeners = new Set<() => void>();

function set_running(pending: PendingConnections | undefined): void {
  running = pending;
  for (const listener of [...running_listeners]) listener();
}

function state_of(pending: PendingConnections, entries: PendingEntry[]): PendingConnectionsState {
  return { entries, resume: (write) => pending.resume(write), discard: (write) => pending.discard(write) };
}

/** The pending writes as the panel root runs them (in every view): call once per render. */
export function use_pending_connections(settings: Settings, writer: SettingsWriter): PendingConnectionsState {
  const ref = useRef<PendingConnections | null>(null);
  if (ref.current === null) ref.current = new PendingConnections({ writer });
  const pending = ref.current;
  const entries = useSyncExternalStore(
    (listener) => pending.subscribe(listener),
    () => pending.entries(),
  );
  useEffect(() => pending.update(settings));
  useEffect(() => {
    set_running(pending);
    return () => {
      pending.stop();
      if (running === pending) set_running(undefined);
    };
  }, [pending]);
  return state_of(pending, entries);
}

const no_entries: PendingEntry[] = [];

/** The writes the root's instance holds, for the view that draws them; none while no root runs one. */
export function use_running_pending_connections(): PendingConnectionsState | undefined {
  const pending = useSyncExternalStore(
    (listener) => {
      running_listeners.add(listener);
      return () => running_listeners.delete(listener);
    },
    () => running,
  );
  const entries = useSyncExternalStore(
    (listener) => (pending === undefined ? () => {} : pending.subscribe(listener)),
    () => (pending === undefined ? no_entries : pending.entries()),
  );
  return pending === undefined ? undefined : state_of(pending, entries);
}
