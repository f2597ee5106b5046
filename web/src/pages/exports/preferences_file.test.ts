import { describe, expect, it } from "vitest";
import { default_settings, normalize_settings, type Settings } from "../../settings/record";
import {
  build_preferences_file,
  invalid_size,
  invalid_values,
  preference_changes,
  preference_values,
  read_preferences_file,
  undo_import_patch,
  unsupported_fields,
  unsupported_file,
} from "./preferences_file";

const settings = (patch: Partial<Settings> = {}): Settings => ({ ...default_settings(), ...patch });

const valid_preferences = () => ({
  theme: "dark",
  remaining: false,
  refreshMinutes: 15,
  enabled: ["claude", "cursor"],
  resetStyle: "absolute",
  timeFormat: "24",
  providerOrder: ["cursor", "claude", "codex"],
  historyDays: 90,
  pacing: true,
  compactOverview: false,
  trayMetric: "weekly",
});

const file = (preferences: unknown, head: Record<string, unknown> = {}) =>
  JSON.stringify({ kind: "TallyvanePreferences", formatVersion: 1, appVersion: "9.9.9", preferences, ...head });

describe("the preferences file", () => {
  it("carries exactly the eleven display values in order, and reads back", () => {
    const record = normalize_settings({
      ...valid_preferences(),
      liveProviders: ["codex"],
      legalVersion: "1.1-providers-7",
      language: "de",
      trayPin: { provider: "codex", connection: "codex" },
      alerts: [{ key: "a", providerId: "codex", threshold: 50, enabled: true }],
    });
    const text = build_preferences_file(record);
    const json = JSON.parse(text);
    expect(Object.keys(json)).toEqual(["kind", "formatVersion", "appVersion", "preferences"]);
    expect(json.appVersion).toBe("0.1.5");
    expect(json.preferences).toEqual(valid_preferences());
    expect(Object.keys(json.preferences)).toEqual(Object.keys(valid_preferences()));
    expect(text).toContain('\n  "preferences": {\n    "theme": "dark"');
    expect(read_preferences_file(text)).toEqual(valid_preferences());
  });

  it("writes the normal values of keys a fresh record lacks", () => {
    expect(JSON.parse(build_preferences_file(default_settings())).preferences).toMatchObject({
      pacing: false,
      compactOverview: false,
      trayMetric: "session",
    });
  });

  it.each([
    ["an empty text", "", invalid_size],
    ["65,537 bytes, refused before parsing", `{${" ".repeat(65_536)}`, invalid_size],
    ["text that is not JSON", "{nope", "JSON"],
    ["another kind", file(valid_preferences(), { kind: "TallyvaneDiagnostics" }), unsupported_file],
    ["formatVersion as text", file(valid_preferences(), { formatVersion: "1" }), unsupported_file],
    ["no preferences member", JSON.stringify({ kind: "TallyvanePreferences", formatVersion: 1 }), unsupported_file],
    ["a list", JSON.stringify([]), unsupported_file],
    ["preferences as a list", file([1, 2]), unsupported_fields],
    ["a twelfth key", file({ ...valid_preferences(), language: "de" }), unsupported_fields],
    ["a key missing", file({ ...valid_preferences(), trayMetric: undefined }), unsupported_fields],
    ["a key replaced", file({ ...valid_preferences(), trayMetric: undefined, trayPin: null }), unsupported_fields],
    ["enabled out of order", file({ ...valid_preferences(), enabled: ["codex", "claude"] }), invalid_values],
    ["refreshMinutes as text", file({ ...valid_preferences(), refreshMinutes: "15" }), invalid_values],
    ["a provider twice", file({ ...valid_preferences(), providerOrder: ["codex", "codex", "claude", "cursor"] }), invalid_values],
    ["an unknown theme", file({ ...valid_preferences(), theme: "blue" }), invalid_values],
  ])("refuses %s", (_, text, reason) => {
    expect(() => read_preferences_file(text)).toThrow(reason);
  });

  it.each([
    ["a byte order mark", `\ufeff${file(valid_preferences())}`],
    ["any appVersion", file(valid_preferences(), { appVersion: { any: "thing" } })],
    ["exactly 65,536 bytes", file(valid_preferences()).padEnd(65_536, " ")],
  ])("accepts a file with %s", (_, text) => {
    expect(read_preferences_file(text)).toEqual(valid_preferences());
  });

  it("lists the keys an import would change, in the file's order", () => {
    const values = preference_values(valid_preferences());
    expect(preference_changes(normalize_settings(valid_preferences()), values)).toEqual([]);
    expect(preference_changes(settings({ theme: "dark", historyDays: 90 }), values)).toEqual([
      "remaining",
      "refreshMinutes",
      "enabled",
      "resetStyle",
      "timeFormat",
      "providerOrder",
      "pacing",
      "trayMetric",
    ]);
  });

  it("undoes an import except where the user changed a key since", () => {
    const before_record = settings();
    const remembered = { before: preference_values(before_record), applied: preference_values(valid_preferences()) };
    const after_import = settings({ ...remembered.applied });
    expect(undo_import_patch(after_import, remembered)).toEqual({
      theme: "system",
      remaining: true,
      refreshMinutes: 5,
      enabled: ["claude", "codex", "cursor"],
      resetStyle: "relative",
      timeFormat: "auto",
      providerOrder: ["claude", "codex", "cursor"],
      historyDays: 30,
      pacing: false,
      trayMetric: "session",
    });
    const theme_changed = settings({ ...remembered.applied, theme: "light" });
    expect(undo_import_patch(theme_changed, remembered)).not.toHaveProperty("theme");
    expect(undo_import_patch(theme_changed, remembered)).toHaveProperty("remaining", true);
  });
});
