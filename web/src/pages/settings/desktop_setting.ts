// A yes/no setting that lives in the operating system (start at login, keep the panel open): the
// page never caches it. The box shows only what the back end read back; after a failed change the
// state is read again, and a failed read leaves it undetermined.
import { call_command, inside_shell } from "../../commands/bridge_client";

export interface DesktopSettingView {
  /** The state read back; undefined while undetermined. */
  value: boolean | undefined;
  busy: boolean;
  /** The outcome message; empty when there is none. */
  message: DesktopMessage | "";
}

export type DesktopMessage = "unavailable" | "failed" | "on" | "off" | "unconfirmed";

export interface DesktopSettingCommands {
  read: string;
  write: string;
  /** The argument name of the write command. */
  argument: string;
  /** Whether a change that was read back reports itself (on, off, unconfirmed). */
  confirms: boolean;
}

export const startup_commands: DesktopSettingCommands = {
  read: "startup_enabled",
  write: "set_startup_enabled",
  argument: "enabled",
  confirms: true,
};

export const pinned_commands: DesktopSettingCommands = {
  read: "panel_pinned",
  write: "set_panel_pinned",
  argument: "pinned",
  confirms: false,
};

export interface DesktopSettingDeps {
  call?: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  in_shell?: () => boolean;
}

class NotABoolean {}

export class DesktopSetting {
  private view_cache: DesktopSettingView = { value: undefined, busy: false, message: "" };
  private readonly listeners = new Set<() => void>();
  private readonly call: NonNullable<DesktopSettingDeps["call"]>;
  private readonly in_shell: () => boolean;

  constructor(
    private readonly commands: DesktopSettingCommands,
    deps: DesktopSettingDeps = {},
  ) {
    this.call = deps.call ?? call_command;
    this.in_shell = deps.in_shell ?? inside_shell;
  }

  view(): DesktopSettingView {
    return this.view_cache;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(change: Partial<DesktopSettingView>): void {
    this.view_cache = { ...this.view_cache, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  private async ask(name: string, args?: Record<string, unknown>): Promise<boolean> {
    const answer = await this.call(name, args);
    if (typeof answer !== "boolean") throw new NotABoolean();
    return answer;
  }

  /** Reads the state (on mount and by "check again"). */
  async read(): Promise<void> {
    if (!this.in_shell() || this.view_cache.busy) return;
    this.set({ busy: true });
    try {
      this.set({ value: await this.ask(this.commands.read), busy: false, message: "" });
    } catch {
      this.set({ value: undefined, busy: false, message: "unavailable" });
    }
  }

  /** Asks for the opposite of the shown state and shows what the system then reports. */
  async toggle(): Promise<void> {
    const shown = this.view_cache.value;
    if (!this.in_shell() || this.view_cache.busy || shown === undefined) return;
    const requested = !shown;
    this.set({ busy: true });
    try {
      const now = await this.ask(this.commands.write, { [this.commands.argument]: requested });
      const message = !this.commands.confirms ? "" : now !== requested ? "unconfirmed" : now ? "on" : "off";
      this.set({ value: now, busy: false, message });
      return;
    } catch {
      // The change may have half happened: show only what the system reads back now.
    }
    let value: boolean | undefined;
    try {
      value = await this.ask(this.commands.read);
    } catch {
      value = undefined;
    }
    this.set({ value, busy: false, message: "failed" });
  }
}
