import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Localizer } from "../i18n/localizer";
import { normalize_settings, type NotificationPreferences, type Settings } from "../settings/record";
import { FakeShell, type Handler } from "../test_support/fake_shell";
import { MemoryStorage } from "../test_support/memory_storage";
import type { Metric, ProviderCard } from "../scheduler/readings";
import { live_card } from "../test_support/cards";
import { fresh_readings } from "./fresh_readings";
import { NotificationController, pass_interval_ms, type ControllerInputs } from "./notification_controller";
import { history_key } from "./notice_store";

const start_time = 7_000_000_000;
const minute = 60_000;

function card(metrics: Metric[]): ProviderCard {
  return live_card("codex", metrics, start_time);
}

let shell: FakeShell;
let storage: MemoryStorage;
let controller: NotificationController;
let settings: Settings;
let cards: ProviderCard[];
let stored: NotificationPreferences[];
let store_works: boolean;

function inputs(): ControllerInputs {
  return {
    readings: fresh_readings(settings, cards, [], Date.now()),
    settings,
    language_ready: true,
    cards,
    additional: [],
    store_preferences: (preferences) => {
      if (!store_works) return false;
      stored.push(preferences);
      settings = { ...settings, notifications: preferences };
      return true;
    },
  };
}

function start(handlers: Record<string, Handler>): void {
  shell = new FakeShell({ notification_permission: () => "authorized", ...handlers });
  controller = new NotificationController({ storage, localizer: () => new Localizer("en", "en-US", false) });
  controller.update(inputs());
  controller.start();
}

const queued = () => shell.calls.filter((call) => call.cmd === "queue_usage_notification").map((call) => call.args.notices);
// Taken before the timers are faked: digests are computed off the event loop, so a pass ends only
// after real time passed.
const real_timeout = globalThis.setTimeout;

/** Lets the pass under way end. */
async function settle(): Promise<void> {
  for (let turn = 0; turn < 500; turn += 1) {
    await vi.advanceTimersByTimeAsync(0);
    if (!controller.view().busy) return;
    await new Promise((resolve) => real_timeout(resolve, 0));
  }
  throw new Error("the controller stayed busy");
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(start_time);
  storage = new MemoryStorage();
  stored = [];
  store_works = true;
  settings = normalize_settings({
    legalVersion: "1.1-providers-7",
    liveProviders: ["codex"],
    notifications: { enabled: true, resetMinutes: 60 },
  });
  cards = [card([{ label: "Session", usedPercent: 95, resetAt: start_time + 90 * minute }])];
});

afterEach(() => {
  controller.stop();
  shell.remove();
  vi.useRealTimers();
});

describe("NotificationController", () => {
  it("reads the permission and plans at once and every 30 seconds, one batch a minute", async () => {
    start({ queue_usage_notification: () => null });
    await settle();
    expect(controller.view()).toMatchObject({ permission: "authorized", error: "", busy: false });
    expect(queued()).toEqual([[{ id: expect.stringMatching(/^[0-9a-f]{64}$/), providerId: "codex", metricLabel: "Session", kind: "low" }]]);
    cards = [card([...cards[0].metrics, { label: "Weekly", usedPercent: 99, resetAt: start_time + 900 * minute }])];
    controller.update(inputs());
    await settle();
    expect(queued()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(pass_interval_ms);
    await settle();
    expect(queued()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(pass_interval_ms);
    await settle();
    expect(queued().map((notices) => (notices as { metricLabel: string }[]).map((notice) => notice.metricLabel))).toEqual([
      ["Session"],
      ["Weekly"],
    ]);
  });

  it("pauses with the back end's reason and resumes after the history is cleared", async () => {
    let refuse = true;
    start({
      queue_usage_notification: () => {
        if (refuse) throw "Notifications are not allowed.";
      },
    });
    await settle();
    expect(controller.view().error).toBe("Notifications are not allowed. Notifications paused; clear history to retry failed alerts.");
    await vi.advanceTimersByTimeAsync(5 * minute);
    await settle();
    expect(queued()).toHaveLength(1);
    refuse = false;
    expect(await controller.clear_history()).toBe(true);
    await settle();
    expect(controller.view().error).toBe("");
    expect(queued()).toHaveLength(2);
    expect(shell.names().filter((name) => name === "notification_permission")).toHaveLength(2);
  });

  it("pauses with the storage message when the stored history is corrupt", async () => {
    storage.items.set(history_key, JSON.stringify({ receipts: [{ id: "A".repeat(64), until: start_time + 1 }], lastQueued: 0 }));
    start({ queue_usage_notification: () => null });
    await settle();
    expect(controller.view().error).toBe(
      "Notification history could not be read or saved. Notifications paused; free space or clear history, then retry.",
    );
    expect(queued()).toEqual([]);
  });

  it("runs nothing without an allowed permission, and reports a permission that cannot be read", async () => {
    start({
      notification_permission: () => {
        throw "Notification settings could not be read.";
      },
    });
    await settle();
    expect(controller.view()).toMatchObject({
      permission: "unavailable",
      error: "system notification settings could not be read. Try checking again.",
    });
    expect(queued()).toEqual([]);
  });

  it.each([
    ["a refusal", "denied", { error: "Notifications are not allowed. Enable Tallyvane in system notification settings, then check again." }, []],
    ["an allowed answer", "authorized", { error: "" }, [true]],
  ])("turns notifications on after %s of the permission request", async (_what, answer, view, enabled) => {
    settings = { ...settings, notifications: { ...settings.notifications!, enabled: false } };
    start({ notification_permission: () => "denied", request_notification_permission: () => answer });
    await settle();
    await controller.toggle(true);
    expect(controller.view()).toMatchObject({ permission: answer, ...view });
    expect(stored.map((preferences) => preferences.enabled)).toEqual(enabled);
  });

  it("turns notifications off at once and reports preferences that cannot be saved", async () => {
    start({ queue_usage_notification: () => null });
    await settle();
    await controller.toggle(false);
    expect(stored.map((preferences) => preferences.enabled)).toEqual([false]);
    store_works = false;
    expect(controller.change({ pace: true })).toBe(false);
    expect(controller.view().error).toBe("Notification preferences could not be saved. Try again.");
  });

  it("writes and sends nothing for a pass whose settings changed while it ran", async () => {
    // Consent is withdrawn while the pass reads its history, before it records anything.
    const read = storage.getItem.bind(storage);
    storage.getItem = (key) => {
      if (key === history_key && settings.legalVersion !== "") {
        settings = { ...settings, legalVersion: "" };
        controller.update(inputs());
      }
      return read(key);
    };
    start({ queue_usage_notification: () => null });
    await settle();
    expect(settings.legalVersion).toBe("");
    expect(queued()).toEqual([]);
    expect(storage.items.has(history_key)).toBe(false);
  });

  it("tells the time of the next reset reminder while it can run", async () => {
    start({ queue_usage_notification: () => null });
    await settle();
    expect(controller.view().nextReminderAt).toBe(start_time + 30 * minute);
    await controller.toggle(false);
    controller.update(inputs());
    expect(controller.view().nextReminderAt).toBeUndefined();
  });

  it("reports a system settings page that cannot be opened", async () => {
    start({});
    await controller.open_settings();
    expect(controller.view().error).toBe("Choose Notifications → Tallyvane in system settings.");
  });
});
