// The panel's desktop notifications: the permission, the preferences, and a planning pass at once
// and every 30 seconds while notifications may run. One pass at a time; a failed pass pauses
// notifications with its reason until the user acts.
import { call_command, inside_shell } from "../commands/bridge_client";
import { active_language } from "../i18n/engine";
import type { Localizer } from "../i18n/localizer";
import { notification_preferences, type NotificationPreferences, type Settings } from "../settings/record";
import { browser_storage } from "../settings/store";
import type { AdditionalResult } from "../scheduler/additional_usage";
import { terms_accepted } from "../scheduler/connections";
import type { ProviderCard } from "../scheduler/readings";
import { reason_text } from "../text";
import { fresh_readings, type FreshReading } from "./fresh_readings";
import { clear_notice_records, NoticeStorageError, type RemovableStorage } from "./notice_store";
import { plan_events, queue_batch, restore_pace, save_pace, type PaceMemory } from "./planner";

export const pass_interval_ms = 30_000;

export interface ControllerInputs {
  readings: readonly FreshReading[];
  settings: Settings;
  language_ready: boolean;
  cards: readonly ProviderCard[];
  additional: readonly AdditionalResult[];
  /** Stores new preferences; false when the settings could not be saved. */
  store_preferences(preferences: NotificationPreferences): boolean;
}

export interface ControllerView {
  preferences: NotificationPreferences;
  permission?: string;
  nextReminderAt?: number;
  busy: boolean;
  /** The text to show; empty when there is none. */
  error: string;
}

type ErrorMessage =
  | "notSaved"
  | "readFailed"
  | "notAllowed"
  | "requestFailed"
  | "storageFailed"
  | "clearFailed"
  | "openFailed";

type ControllerError = { message: ErrorMessage } | { paused: string };

const error_paths = {
  notSaved: "settings.notifications.notSaved",
  readFailed: "settings.notifications.readFailed",
  notAllowed: "settings.notifications.notAllowed",
  requestFailed: "settings.notifications.requestFailed",
  storageFailed: "settings.notifications.storageFailed",
  clearFailed: "settings.notifications.clearFailed",
  openFailed: "settings.notifications.openFailed",
} as const satisfies Record<ErrorMessage, string>;

/** A rejection of the back end's notice command, told apart from the planner's own failures. */
class BackEndRefusal {
  constructor(readonly reason: unknown) {}
}

export interface ControllerDeps {
  storage?: RemovableStorage;
  in_shell?: () => boolean;
  call?: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  localizer?: () => Localizer;
}

const allowed_states = ["authorized", "provisional"];

export class NotificationController {
  private inputs: ControllerInputs | undefined;
  private permission: string | undefined;
  private error: ControllerError | undefined;
  private permission_calls = 0;
  private running = false;
  private pass_running = false;
  private rerun = false;
  private generation = 0;
  private signature = "";
  private timer: ReturnType<typeof setInterval> | undefined;
  private readonly memory: PaceMemory = new Map();
  private readonly listeners = new Set<() => void>();
  private view_cache: ControllerView | undefined;
  private readonly storage: RemovableStorage | undefined;
  private readonly in_shell: () => boolean;
  private readonly call: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  private readonly localizer: () => Localizer;

  constructor(deps: ControllerDeps = {}) {
    this.storage = deps.storage ?? (browser_storage() as RemovableStorage | undefined);
    this.in_shell = deps.in_shell ?? inside_shell;
    this.call = deps.call ?? call_command;
    this.localizer = deps.localizer ?? active_language;
  }

  // ---- what the panel reads ----

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The same object until something in it changed, for React. */
  view(): ControllerView {
    if (this.view_cache === undefined) this.view_cache = this.make_view();
    return this.view_cache;
  }

  private make_view(): ControllerView {
    const view: ControllerView = {
      preferences: this.preferences(),
      busy: this.permission_calls > 0 || this.pass_running,
      error: this.error_text(),
    };
    if (this.permission !== undefined) view.permission = this.permission;
    const reminder = this.next_reminder_at(Date.now());
    if (reminder !== undefined) view.nextReminderAt = reminder;
    return view;
  }

  preferences(): NotificationPreferences {
    return notification_preferences(this.inputs?.settings.notifications);
  }

  private error_text(): string {
    const error = this.error;
    if (error === undefined) return "";
    const loc = this.localizer();
    if ("paused" in error) return loc.t("settings.notifications.paused", loc.native_text(error.paused));
    return loc.t(error_paths[error.message]);
  }

  private allowed(): boolean {
    return this.permission !== undefined && allowed_states.includes(this.permission);
  }

  private can_run(): boolean {
    const inputs = this.inputs;
    if (inputs === undefined || !this.in_shell() || !inputs.language_ready) return false;
    const { settings } = inputs;
    return this.preferences().enabled && terms_accepted(settings) && !settings.demo && this.allowed();
  }

  private next_reminder_at(now: number): number | undefined {
    const minutes = this.preferences().resetMinutes;
    if (!this.can_run() || this.error !== undefined || minutes === 0) return undefined;
    let earliest: number | undefined;
    for (const reading of this.inputs?.readings ?? []) {
      if (reading.resetAt === null || reading.usedPercent >= 100) continue;
      const due = reading.resetAt - minutes * 60_000;
      if (due > now && (earliest === undefined || due < earliest)) earliest = due;
    }
    return earliest;
  }

  // ---- life cycle ----

  /** This render's inputs; restarts the planning timer when anything it depends on changed. */
  update(inputs: ControllerInputs): void {
    this.inputs = inputs;
    this.changed();
    if (this.running) this.restart_if_changed();
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.signature = "";
    if (this.in_shell()) void this.read_permission();
    this.restart_if_changed();
  }

  stop(): void {
    this.running = false;
    this.generation += 1;
    this.clear_timer();
  }

  private restart_if_changed(): void {
    const inputs = this.inputs;
    const signature = JSON.stringify([
      inputs?.readings ?? [],
      this.preferences(),
      inputs?.settings.alerts ?? [],
      inputs?.language_ready ?? false,
      this.permission ?? null,
      this.error ?? null,
      inputs?.settings.demo ?? false,
      inputs?.settings.legalVersion ?? "",
      this.in_shell(),
    ]);
    if (signature === this.signature) return;
    this.signature = signature;
    this.restart();
  }

  private restart(): void {
    this.clear_timer();
    this.generation += 1;
    if (!this.running || !this.can_run() || this.error !== undefined) return;
    this.start_pass();
    this.timer = setInterval(() => {
      if (!this.pass_running) this.start_pass();
    }, pass_interval_ms);
  }

  private clear_timer(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  /** Runs a planning pass now. */
  recheck(): void {
    if (this.running && this.can_run() && this.error === undefined) this.start_pass();
  }

  private start_pass(): void {
    if (this.pass_running) {
      this.rerun = true;
      return;
    }
    this.pass_running = true;
    this.changed();
    const generation = this.generation;
    this.pass(generation)
      .catch((failure: unknown) => this.pass_failed(failure))
      .finally(() => {
        this.pass_running = false;
        this.changed();
        if (this.rerun) {
          this.rerun = false;
          this.recheck();
        }
      });
  }

  private valid(generation: number): boolean {
    return this.running && generation === this.generation && this.can_run() && this.error === undefined;
  }

  private async pass(generation: number): Promise<void> {
    const inputs = this.inputs;
    const storage = this.storage;
    if (inputs === undefined) return;
    if (storage === undefined) throw new NoticeStorageError("no local storage");
    const now = Date.now();
    const readings = fresh_readings(inputs.settings, inputs.cards, inputs.additional, now);
    const preferences = this.preferences();
    if (preferences.pace) await restore_pace(storage, readings, this.memory, now);
    if (!this.valid(generation)) return;
    const events = plan_events(readings, preferences, inputs.settings.alerts, this.memory, now);
    if (preferences.pace) await save_pace(storage, readings, this.memory, now);
    const loc = this.localizer();
    await queue_batch(storage, events, now, {
      valid: () => this.valid(generation),
      label: (text) => loc.native_text(text),
      send: (notices) =>
        this.call("queue_usage_notification", { notices }).catch((reason: unknown) => {
          throw new BackEndRefusal(reason);
        }),
    });
  }

  private pass_failed(failure: unknown): void {
    // A pass of a page that stopped, or with notifications turned off meanwhile, reports nothing.
    if (!this.running || !this.preferences().enabled) return;
    const reason = failure instanceof BackEndRefusal ? reason_text(failure.reason) : undefined;
    this.set_error(reason === undefined ? { message: "storageFailed" } : { paused: reason });
  }

  // ---- actions ----

  private set_error(error: ControllerError | undefined): void {
    this.error = error;
    this.changed();
    if (this.running) this.restart_if_changed();
  }

  private async permission_call(command: string): Promise<string> {
    this.permission_calls += 1;
    this.changed();
    try {
      const answer = await this.call(command);
      if (typeof answer !== "string") throw new Error("not a permission state");
      return answer;
    } finally {
      this.permission_calls -= 1;
      this.changed();
    }
  }

  private set_permission(permission: string): void {
    this.permission = permission;
    this.changed();
    if (this.running) this.restart_if_changed();
  }

  /** Reads the permission again; clears the error. */
  async read_permission(): Promise<void> {
    this.set_error(undefined);
    try {
      this.set_permission(await this.permission_call("notification_permission"));
    } catch {
      this.set_permission("unavailable");
      this.set_error({ message: "readFailed" });
    }
  }

  private store(preferences: NotificationPreferences): boolean {
    const stored = this.inputs?.store_preferences(preferences) ?? false;
    if (!stored) this.set_error({ message: "notSaved" });
    return stored;
  }

  /** Turns notifications on (asking for the permission when needed) or off. */
  async toggle(on: boolean): Promise<void> {
    if (this.permission_calls > 0) return;
    this.set_error(undefined);
    const preferences = this.preferences();
    if (!on) {
      this.store({ ...preferences, enabled: false });
      return;
    }
    if (!this.allowed()) {
      try {
        this.set_permission(await this.permission_call("request_notification_permission"));
      } catch {
        this.set_error({ message: "requestFailed" });
        return;
      }
      if (!this.allowed()) {
        this.set_error({ message: "notAllowed" });
        return;
      }
    }
    this.store({ ...this.preferences(), enabled: true });
  }

  /** Merges a change into the preferences and stores them. */
  change(partial: Partial<NotificationPreferences>): boolean {
    return this.store({ ...this.preferences(), ...partial });
  }

  /** Forgets every receipt and pace state so current notices may be sent again; refused while a
   * pass runs. */
  async clear_history(): Promise<boolean> {
    if (this.pass_running) return false;
    try {
      if (this.storage === undefined) throw new NoticeStorageError("no local storage");
      clear_notice_records(this.storage);
    } catch {
      this.set_error({ message: "clearFailed" });
      return false;
    }
    this.memory.clear();
    await this.read_permission();
    return true;
  }

  async open_settings(): Promise<void> {
    try {
      await this.call("open_notification_settings");
    } catch {
      this.set_error({ message: "openFailed" });
    }
  }

  /** Tells the listeners when the view changed. */
  private changed(): void {
    const view = this.make_view();
    if (this.view_cache !== undefined && JSON.stringify(view) === JSON.stringify(this.view_cache)) return;
    this.view_cache = view;
    for (const listener of [...this.listeners]) listener();
  }
}
