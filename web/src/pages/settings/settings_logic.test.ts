import { describe, expect, it } from "vitest";
import { normalize_settings, type Settings } from "../../settings/record";
import {
  alert_choices,
  alert_rule_name,
  can_apply_shortcut,
  layout_changed,
  move_provider,
  new_alert_rule,
  notification_toggle_disabled,
  offered_choice,
  permission_text_path,
  pin_account_options,
  pin_for_value,
  pin_metric_labels,
  random_uuid,
  shortcut_display,
  shortcut_letter,
  shortcut_parts,
  toggle_enabled,
} from "./settings_logic";

const record = (stored: Record<string, unknown> = {}): Settings => normalize_settings(stored);
const live = { legalVersion: "1.1-providers-7" };

describe("the shortcut form", () => {
  it.each([
    ["m", "M"],
    ["7", ""],
    ["ä", ""],
    ["", ""],
    // A second key replaces the first; a key that is not a letter leaves it.
    ["MK", "K"],
    ["M7", "M"],
  ])("typing %j leaves %j", (typed, letter) => {
    expect(shortcut_letter(typed)).toBe(letter);
  });

  it.each([
    [null, { modifier: "Shift", letter: "M" }],
    ["CommandOrControl+Alt+K", { modifier: "Alt", letter: "K" }],
    ["CommandOrControl+Shift+Z", { modifier: "Shift", letter: "Z" }],
    ["Ctrl+Alt+K", { modifier: "Shift", letter: "M" }],
  ])("starts from %j", (active, parts) => {
    expect(shortcut_parts(active)).toEqual(parts);
  });

  const idle = { in_shell: true, busy: false, active: "CommandOrControl+Shift+M" };
  it.each([
    ["a new combination", idle, "Alt", "M", true],
    ["the active one again", idle, "Shift", "M", false],
    ["an empty letter", idle, "Shift", "", false],
    ["outside the shell", { ...idle, in_shell: false }, "Alt", "K", false],
    ["while busy", { ...idle, busy: true }, "Alt", "K", false],
    ["with nothing active", { ...idle, active: null }, "Shift", "M", true],
  ] as const)("apply for %s: %j", (_name, state, modifier, letter, allowed) => {
    expect(can_apply_shortcut(state, modifier, letter)).toBe(allowed);
  });

  it("shows the platform key as Command / Ctrl", () => {
    expect(shortcut_display("CommandOrControl+Alt+K")).toBe("Command / Ctrl+Alt+K");
  });
});

describe("the overview layout reset", () => {
  it.each([
    ["a fresh record", {}, false],
    ["an expanded card", { expandedCards: ["core:codex:codex"] }, true],
    ["another provider order", { providerOrder: ["codex", "claude", "cursor"] }, true],
    ["an additional order", { additionalProviderOrder: ["zai"] }, true],
    ["a weekly tray allowance", { trayMetric: "weekly" }, true],
  ])("is offered for %s: %j", (_name, stored, offered) => {
    expect(layout_changed(record(stored))).toBe(offered);
  });
});

describe("the provider list", () => {
  it.each([
    [["claude", "codex", "cursor"], "codex", false, ["claude", "cursor"]],
    [["claude", "cursor"], "codex", true, ["claude", "cursor", "codex"]],
    [["claude"], "claude", true, ["claude"]],
  ] as const)("%j with %s set to %j gives %j", (enabled, id, on, expected) => {
    expect(toggle_enabled(enabled, id, on)).toEqual(expected);
  });

  it.each([
    [0, 1, ["codex", "claude", "cursor"]],
    [2, -1, ["claude", "cursor", "codex"]],
    [0, -1, ["claude", "codex", "cursor"]],
    [2, 1, ["claude", "codex", "cursor"]],
  ] as const)("moving row %i by %i gives %j", (index, direction, expected) => {
    expect(move_provider(["claude", "codex", "cursor"], index, direction)).toEqual(expected);
  });
});

describe("the alert choices", () => {
  const settings = record({
    ...live,
    liveProviders: ["codex", "cursor"],
    profiles: [{ key: "work", providerId: "codex", label: "Work", directory: "/home/a/.codex-work" }],
    additionalConnections: [
      { id: "zai", label: "Z.ai", consentVersion: 1 },
      { id: "kiro", label: "Kiro", consentVersion: 1 },
      { id: "deepseek", label: "DeepSeek", consentVersion: 1 },
      { id: "openrouter", label: "Team", consentVersion: 1, enabled: false },
    ],
  });

  it("offers whole core providers, then profiles and alertable additional connections", () => {
    expect(alert_choices(settings).map((choice) => [choice.value, choice.name])).toEqual([
      ["codex", "Codex"],
      ["cursor", "Cursor"],
      // The default connection counts only because Codex also has a profile.
      ['["codex","codex"]', "Codex · Default profile"],
      ['["codex","work"]', "Codex · Work"],
      ['["zai","additional:zai"]', "Z.ai"],
    ]);
  });

  it("offers Claude only with live Claude usage on", () => {
    const values = (stored: Record<string, unknown>) => alert_choices(record(stored)).map((choice) => choice.value);
    expect(values({})).toEqual(["codex", "cursor"]);
    expect(values({ ...live, claudeLive: true })).toEqual(["claude", "codex", "cursor"]);
  });

  it("falls back to the first choice when the wanted one is gone", () => {
    const choices = alert_choices(settings);
    expect(offered_choice(choices, "codex")).toBe("codex");
    expect(offered_choice(choices, "claude")).toBe("codex");
    expect(offered_choice(choices.slice(1), "codex")).toBe("cursor");
    expect(offered_choice([], "codex")).toBe("");
  });

  it.each([
    ["a whole provider", { providerId: "codex" }, "Codex"],
    ["a listed profile", { providerId: "codex", connection: "work" }, "Codex · Work"],
    ["an additional connection", { providerId: "zai", connection: "additional:zai" }, "Z.ai"],
    ["a connection no longer listed", { providerId: "openrouter", connection: "additional:openrouter" }, "OpenRouter"],
    ["a paused profile", { providerId: "cursor", connection: "work" }, "Cursor · Work"],
  ])("names %s", (_name, rule, expected) => {
    const full = { key: "k", threshold: 80, enabled: true, ...rule };
    expect(alert_rule_name(full, alert_choices(settings), settings)).toBe(expected);
  });

  it("makes rules with a fresh version 4 key, naming the connection only when there is one", () => {
    const [whole, , , profile] = alert_choices(settings);
    expect(new_alert_rule(whole, 80, "k1")).toEqual({ key: "k1", providerId: "codex", threshold: 80, enabled: true });
    expect(new_alert_rule(profile, 55, "k2")).toEqual({ key: "k2", providerId: "codex", connection: "work", threshold: 55, enabled: true });
    const keys = new Set([random_uuid(), random_uuid()]);
    expect(keys.size).toBe(2);
    for (const key of keys) expect(key).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    // The key must survive the record's own check.
    const stored = record({ alerts: [new_alert_rule(whole, 80)] });
    expect(stored.alerts).toHaveLength(1);
  });
});

describe("the tray pin choices", () => {
  const choices = [
    { provider: "codex", view: "codex", connection: "codex", name: "Codex" },
    { provider: "zai", view: "additional:zai", connection: "additional:zai", name: "Z.ai" },
  ];

  it("lists the choices after Follow current view, and a lost pin as unavailable", () => {
    expect(pin_account_options(undefined, choices).map((option) => option.value)).toEqual([
      "",
      '["codex","codex"]',
      '["zai","additional:zai"]',
    ]);
    const lost = { provider: "cursor", connection: "cursor" };
    expect(pin_account_options(lost, choices).slice(0, 2)).toEqual([
      { value: "", label: { follow: true } },
      { value: '["cursor","cursor"]', label: { unavailable: true } },
    ]);
    // A lost pin chosen again stays as it was, metric included.
    expect(pin_for_value('["cursor","cursor"]', choices, { ...lost, metric: "Weekly" })).toEqual({ ...lost, metric: "Weekly" });
    expect(pin_for_value('["zai","additional:zai"]', choices, lost)).toEqual({ provider: "zai", connection: "additional:zai" });
    expect(pin_for_value("", choices, lost)).toBeUndefined();
  });

  it("offers each window label once, plus the pin's own", () => {
    const windows = [{ label: "Session" }, { label: "Weekly" }, { label: "Session" }];
    expect(pin_metric_labels({ provider: "codex", connection: "codex" }, windows)).toEqual(["Session", "Weekly"]);
    expect(pin_metric_labels({ provider: "codex", connection: "codex", metric: "Monthly" }, windows)).toEqual([
      "Session",
      "Weekly",
      "Monthly",
    ]);
  });
});

describe("the notification controls", () => {
  it.each([
    [false, "authorized", "settings.notifications.unsupported"],
    [true, undefined, "settings.notifications.checking"],
    [true, "authorized", "settings.notifications.allowed"],
    [true, "provisional", "settings.notifications.provisional"],
    [true, "denied", "settings.notifications.denied"],
    [true, "not_determined", "settings.notifications.notDetermined"],
    [true, "unavailable", "settings.notifications.unavailable"],
    [true, "unsupported", "settings.notifications.unavailable"],
  ])("in the shell %j with %j reads %s", (in_shell, permission, path) => {
    expect(permission_text_path(in_shell, permission)).toBe(path);
  });

  it.each([
    ["off, unavailable", { enabled: false, permission: "unavailable" }, true],
    ["off, not read yet", { enabled: false, permission: undefined }, true],
    ["off, outside the shell", { enabled: false, in_shell: false }, true],
    ["off, allowed", { enabled: false }, false],
    ["on, unavailable", { enabled: true, permission: "unavailable" }, false],
    ["on, busy", { enabled: true, busy: true }, true],
  ])("the box when %s: disabled %j", (_name, change, disabled) => {
    const state = { busy: false, in_shell: true, permission: "authorized" as string | undefined, ...change };
    expect(notification_toggle_disabled(state)).toBe(disabled);
  });
});
