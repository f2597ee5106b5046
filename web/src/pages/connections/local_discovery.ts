// Local discovery: inside the shell, with the terms accepted and outside demo mode, the page asks
// the back end which candidates have a sign-in in their default folder and connects those. The
// check runs again whenever its inputs change and when the panel's refresh-all asks; a reply to
// inputs that have changed since is dropped.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { call_command, inside_shell } from "../../commands/bridge_client";
import type { SettingsWriter } from "../../commands/connection_change";
import type { DiscoveryView, LocalDiscoveryState } from "../../panel_context/panel_context";
import { terms_accepted } from "../../scheduler/connections";
import type { Settings } from "../../settings/record";
import { discovery_candidates, discovery_patch } from "./core_logic";

export interface DiscoveryDeps {
  writer: SettingsWriter;
  call?: typeof call_command;
  in_shell?: () => boolean;
}

function inputs_key(settings: Settings): string {
  return JSON.stringify([settings.demo, settings.legalVersion, discovery_candidates(settings), settings.liveProviders, settings.tokenProviders]);
}

export class LocalDiscovery {
  private view_state: DiscoveryView = { checking: false, failed: false };
  private key: string | undefined;
  private run = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: DiscoveryDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  view(): DiscoveryView {
    return this.view_state;
  }

  /** Called with every record the panel draws; checks again when the inputs changed. */
  update(settings: Settings): void {
    const key = inputs_key(settings);
    if (key === this.key) return;
    this.key = key;
    this.check(settings);
  }

  /** The panel's refresh-all: check again with the same inputs. */
  refresh(settings: Settings): void {
    this.key = inputs_key(settings);
    this.check(settings);
  }

  /** Stops listening for replies (the panel went away). */
  stop(): void {
    this.run += 1;
    this.key = undefined;
  }

  private set(view: DiscoveryView): void {
    if (view.checking === this.view_state.checking && view.failed === this.view_state.failed) return;
    this.view_state = view;
    for (const listener of [...this.listeners]) listener();
  }

  private check(settings: Settings): void {
    const run = ++this.run;
    const candidates = discovery_candidates(settings);
    const allowed = (this.deps.in_shell ?? inside_shell)() && !settings.demo && terms_accepted(settings);
    if (!allowed || candidates.length === 0) {
      this.set({ checking: false, failed: false });
      return;
    }
    this.set({ checking: true, failed: false });
    (this.deps.call ?? call_command)("discover_local_providers", { providerIds: candidates }).then(
      (reply) => {
        if (run !== this.run) return;
        const found = Array.isArray(reply) ? reply.filter((id): id is string => typeof id === "string") : [];
        if (candidates.some((id) => found.includes(id))) {
          // A failed store is reported by the store itself; the next change of inputs tries again.
          this.deps.writer((latest) => discovery_patch(latest, found, candidates));
        }
        if (run === this.run) this.set({ checking: false, failed: false });
      },
      () => {
        if (run === this.run) this.set({ checking: false, failed: true });
      },
    );
  }
}

/** The local-discovery check as the panel root runs it: call once per render. */
export function use_local_discovery(settings: Settings, writer: SettingsWriter): LocalDiscoveryState {
  const ref = useRef<LocalDiscovery | null>(null);
  const latest = useRef(settings);
  latest.current = settings;
  if (ref.current === null) ref.current = new LocalDiscovery({ writer });
  const discovery = ref.current;
  const view = useSyncExternalStore(
    (listener) => discovery.subscribe(listener),
    () => discovery.view(),
  );
  useEffect(() => discovery.update(settings));
  useEffect(() => () => discovery.stop(), [discovery]);
  return { ...view, refresh: () => discovery.refresh(latest.current) };
}
