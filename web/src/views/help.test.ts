import { describe, expect, it } from "vitest";
import { normalize_settings } from "../settings/record";
import { reset_settings, settings_key, settings_not_saved, SettingsStore } from "../settings/store";
import { MemoryStorage } from "../test_support/memory_storage";
import { confirm_reset, version_line } from "./help";

describe("the version line", () => {
  it("shows the version with the build's commit in parentheses", () => {
    expect(version_line("0.1.5", "0123456789ab")).toBe("Version 0.1.5 (0123456789ab)");
  });
});

describe("confirming the reset", () => {
  const record = normalize_settings({
    theme: "dark",
    compactOverview: true,
    refreshMinutes: 30,
    legalVersion: "1.1-providers-7",
    liveProviders: ["codex"],
    alerts: [{ key: "a1", providerId: "codex", threshold: 80, enabled: true }],
    language: "de",
  });

  function setup(fail_writes: boolean) {
    const storage = new MemoryStorage({ [settings_key]: JSON.stringify(record) });
    const store = new SettingsStore(storage);
    const shown: string[] = [];
    const status: string[] = [];
    store.set_status_sink({ show: (text) => shown.push(text), clear: () => shown.push("(cleared)") });
    storage.fail_writes = fail_writes;
    const closed = confirm_reset(store, (text) => status.push(text));
    return { storage, store, shown, status, closed };
  }

  it("stores the reset of the latest record and says what was kept", () => {
    const { storage, store, status, closed } = setup(false);
    expect(closed).toBe(true);
    expect(JSON.parse(storage.getItem(settings_key) ?? "null")).toEqual(reset_settings(record));
    expect(store.latest()).toMatchObject({ theme: "system", refreshMinutes: 5, liveProviders: ["codex"], language: "de" });
    expect(store.latest().alerts).toEqual(record.alerts);
    expect(status).toEqual(["Preferences reset. Connections, alerts and consent were kept."]);
  });

  it("keeps the dialog open and the record unchanged when the store fails", () => {
    const { store, shown, status, closed } = setup(true);
    expect(closed).toBe(false);
    expect(store.latest()).toEqual(record);
    expect(shown).toEqual([settings_not_saved]);
    expect(status).toEqual([]);
  });
});
