// The panel's global shortcut: registered again from the stored setting once at start, changed by
// the settings page. The back end answers with the shortcut now active (or null), which is what
// the page shows and stores; a shortcut that cannot be registered leaves the previous one active.
import { call_command, inside_shell } from "../../commands/bridge_client";
import { reason_text } from "../../text";

/** What the status line shows: one of the page's own messages, or the back end's reason. */
export type ShortcutError =
  | { path: "settings.shortcut.notSaved" | "settings.shortcut.failed" }
  | { reason: string };

export interface ShortcutView {
  active: string | null;
  busy: boolean;
  error: ShortcutError | null;
}

export interface ShortcutDeps {
  call?: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  in_shell?: () => boolean;
}

/** Stores the shortcut now active (undefined: none); false when the settings were not stored. */
export type StoreShortcut = (shortcut: string | undefined) => boolean;

function failure(rejection: unknown): ShortcutError {
  const reason = reason_text(rejection);
  return reason === undefined || reason.trim() === "" ? { path: "settings.shortcut.failed" } : { reason };
}

export class PanelShortcutController {
  private view_cache: ShortcutView;
  private readonly listeners = new Set<() => void>();
  private started = false;
  private readonly call: NonNullable<ShortcutDeps["call"]>;
  private readonly in_shell: () => boolean;

  constructor(
    private readonly stored: string | undefined,
    deps: ShortcutDeps = {},
  ) {
    this.call = deps.call ?? call_command;
    this.in_shell = deps.in_shell ?? inside_shell;
    // Busy from the first render when the saved shortcut is about to be registered again.
    this.view_cache = { active: null, busy: this.in_shell() && stored !== undefined, error: null };
  }

  view(): ShortcutView {
    return this.view_cache;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(change: Partial<ShortcutView>): void {
    this.view_cache = { ...this.view_cache, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  /** Registers the saved shortcut again, once per page. */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    if (!this.in_shell() || this.stored === undefined) return;
    try {
      const reply = await this.send(this.stored);
      this.set({ active: reply, busy: false });
    } catch (rejection) {
      this.set({ busy: false, error: failure(rejection) });
    }
  }

  /** Replaces the shortcut (null removes it) and stores what the back end reports as active. */
  async apply(shortcut: string | null, store: StoreShortcut): Promise<void> {
    if (this.view_cache.busy || !this.in_shell()) return;
    this.set({ busy: true });
    let reply: string | null;
    try {
      reply = await this.send(shortcut);
    } catch (rejection) {
      this.set({ busy: false, error: failure(rejection) });
      return;
    }
    const stored = store(reply ?? undefined);
    this.set({ active: reply, busy: false, error: stored ? null : { path: "settings.shortcut.notSaved" } });
  }

  private async send(shortcut: string | null): Promise<string | null> {
    const reply = await this.call("set_panel_shortcut", { shortcut });
    // An answer of another type is a failure without a reason of its own.
    if (reply !== null && typeof reply !== "string") throw undefined;
    return reply;
  }
}
