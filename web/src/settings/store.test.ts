import { describe, expect, it, vi } from "vitest";
import { default_settings, normalize_settings, type Settings } from "./record";
import { MemoryStorage } from "../test_support/memory_storage";
import { load_settings, older_settings_key, reset_settings, settings_key, settings_not_saved, SettingsStore } from "./store";

const stored = (record: object) => JSON.stringify(record);

describe("load_settings", () => {
  it.each([
    ["nothing stored", {}, default_settings()],
    ["an empty text", { [settings_key]: "" }, default_settings()],
    ["broken text under the current key, a record under the older one", { [settings_key]: "{", [older_settings_key]: stored({ theme: "dark" }) }, default_settings()],
    ["a record under the current key", { [settings_key]: stored({ theme: "light" }) }, normalize_settings({ theme: "light" })],
    ["only the older key", { [older_settings_key]: stored({ theme: "dark", refreshMinutes: 30 }) }, normalize_settings({ theme: "dark", refreshMinutes: 30 })],
    ["JSON that is not an object", { [settings_key]: "[1,2]" }, default_settings()],
  ])("%s", (_what, entries, expected) => {
    expect(load_settings(new MemoryStorage(entries))).toEqual(expected);
  });

  it("starts with the defaults when storage cannot be read", () => {
    const storage = new MemoryStorage({ [settings_key]: stored({ theme: "dark" }) });
    storage.fail_reads = true;
    expect(load_settings(storage)).toEqual(default_settings());
    expect(load_settings(undefined)).toEqual(default_settings());
  });

  it("leaves language absent in a fresh record, so the system language applies", () => {
    expect(load_settings(new MemoryStorage())).not.toHaveProperty("language");
  });
});

describe("SettingsStore", () => {
  function store_with(entries: Record<string, string> = {}) {
    const storage = new MemoryStorage(entries);
    const store = new SettingsStore(storage);
    const status = { show: vi.fn(), clear: vi.fn() };
    store.set_status_sink(status);
    return { storage, store, status };
  }

  it("merges a patch into the latest record, stores it compactly and tells listeners", () => {
    const { storage, store, status } = store_with();
    const heard = vi.fn();
    store.subscribe(heard);
    expect(store.update_settings({ theme: "dark" })).toBe(true);
    expect(store.update_settings((latest) => ({ refreshMinutes: latest.theme === "dark" ? 30 : 60 }))).toBe(true);
    expect(store.latest()).toMatchObject({ theme: "dark", refreshMinutes: 30 });
    expect(storage.items.get(settings_key)).toBe(JSON.stringify(store.latest()));
    expect(storage.items.get(settings_key)).not.toContain("\n");
    expect(heard).toHaveBeenCalledTimes(2);
    expect(status.clear).toHaveBeenCalledTimes(2);
  });

  it("stores merged values as they are, without normalising", () => {
    const { store } = store_with();
    store.update_settings({ demo: true, refreshMinutes: 7 as Settings["refreshMinutes"] });
    expect(store.latest()).toMatchObject({ demo: true, refreshMinutes: 7 });
  });

  it("removes a key given as undefined", () => {
    const { storage, store } = store_with({ [settings_key]: stored({ trayPin: { provider: "codex", connection: "codex" } }) });
    expect(store.latest().trayPin).toBeDefined();
    store.update_settings({ trayPin: undefined });
    expect(store.latest()).not.toHaveProperty("trayPin");
    expect(JSON.parse(storage.items.get(settings_key) as string)).not.toHaveProperty("trayPin");
  });

  it("keeps the current record and reports the failure when storage refuses the write", () => {
    const { storage, store, status } = store_with();
    storage.fail_writes = true;
    const before = store.latest();
    expect(store.update_settings({ theme: "light" })).toBe(false);
    expect(store.latest()).toBe(before);
    expect(status.show).toHaveBeenCalledWith(settings_not_saved);
    expect(storage.items.has(settings_key)).toBe(false);
  });

  it("stores nothing when the patch function throws", () => {
    const { storage, store } = store_with();
    expect(() =>
      store.update_settings(() => {
        throw "Resume connection";
      }),
    ).toThrow();
    expect(storage.items.has(settings_key)).toBe(false);
  });

  it("writes the current key on the first change and leaves the older key alone", () => {
    const older = stored({ theme: "dark" });
    const { storage, store } = store_with({ [older_settings_key]: older });
    expect(store.latest().theme).toBe("dark");
    store.update_settings({ refreshMinutes: 15 });
    expect(storage.items.get(older_settings_key)).toBe(older);
    expect(JSON.parse(storage.items.get(settings_key) as string)).toMatchObject({ theme: "dark", refreshMinutes: 15 });
  });

  it("reloads when another page changes the record or clears the store, not for other keys", () => {
    const { storage, store } = store_with();
    const target = new EventTarget() as unknown as Window;
    const stop = store.watch_other_pages(target);
    storage.items.set(settings_key, stored({ theme: "light" }));
    target.dispatchEvent(Object.assign(new Event("storage"), { key: "tallyvane.alert-dismissals.v1" }));
    expect(store.latest().theme).toBe("system");
    target.dispatchEvent(Object.assign(new Event("storage"), { key: settings_key }));
    expect(store.latest().theme).toBe("light");
    storage.items.clear();
    target.dispatchEvent(Object.assign(new Event("storage"), { key: null }));
    expect(store.latest().theme).toBe("system");
    stop();
    storage.items.set(settings_key, stored({ theme: "dark" }));
    target.dispatchEvent(Object.assign(new Event("storage"), { key: settings_key }));
    expect(store.latest().theme).toBe("system");
  });
});

describe("reset_settings", () => {
  const current = normalize_settings({
    theme: "light",
    remaining: false,
    refreshMinutes: 60,
    resetStyle: "absolute",
    timeFormat: "24",
    historyDays: 365,
    providerOrder: ["cursor", "codex", "claude"],
    enabled: ["codex"],
    legalVersion: "1.1-providers-7",
    claudeLive: true,
    liveProviders: ["codex"],
    tokenProviders: ["codex"],
    ignoredLocalProviders: ["cursor"],
    pendingCredentialRemovals: ["cursor"],
    profiles: [{ key: "p", providerId: "claude", label: "Work", directory: "/w" }],
    alerts: [{ key: "a", providerId: "codex", threshold: 70, enabled: true }],
    additionalConnections: [{ id: "zai", label: "Z", consentVersion: 1 }],
    panelShortcut: "CommandOrControl+Alt+T",
    notifications: { enabled: true },
    language: "de",
    pacing: true,
    compactOverview: true,
    expandedCards: ["core:codex:codex"],
    additionalProviderOrder: ["zai"],
    trayPin: { provider: "codex", connection: "codex" },
    trayMetric: "weekly",
    trayProviders: 5,
  });

  it("keeps connections, consent, alerts, notifications and language and resets the display", () => {
    const reset = reset_settings(current);
    expect(reset).toEqual({
      ...default_settings(),
      enabled: ["codex"],
      legalVersion: "1.1-providers-7",
      claudeLive: true,
      liveProviders: ["codex"],
      tokenProviders: ["codex"],
      ignoredLocalProviders: ["cursor"],
      pendingCredentialRemovals: ["cursor"],
      pendingCredentialWrites: [],
      profiles: current.profiles,
      alerts: current.alerts,
      additionalConnections: current.additionalConnections,
      panelShortcut: "CommandOrControl+Alt+T",
      notifications: current.notifications,
      language: "de",
    });
    for (const dropped of ["pacing", "compactOverview", "expandedCards", "additionalProviderOrder", "trayPin", "trayMetric", "trayProviders"]) {
      expect(reset).not.toHaveProperty(dropped);
    }
    expect(reset.enabled).not.toBe(current.enabled);
  });

  it("gives empty token and ignored lists when the record lacks them", () => {
    const sparse = { ...default_settings() } as Partial<Settings>;
    delete sparse.tokenProviders;
    delete sparse.ignoredLocalProviders;
    const reset = reset_settings(sparse as Settings);
    expect(reset.tokenProviders).toEqual([]);
    expect(reset.ignoredLocalProviders).toEqual([]);
    expect(reset).not.toHaveProperty("language");
  });
});
