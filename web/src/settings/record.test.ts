import { describe, expect, it } from "vitest";
import { default_settings, normalize_settings } from "./record";

const uuid = "0b2f6c1e-3d4a-4b5c-8d9e-0f1a2b3c4d5e";
const text = (length: number, char = "a") => char.repeat(length);
const range = (count: number) => Array.from({ length: count }, (_, index) => index);

const profile = (key: string, extra: Record<string, unknown> = {}) => ({
  key,
  providerId: "codex",
  label: "Work",
  directory: "/home/me/.codex-work",
  ...extra,
});
const alert = (key: string, extra: Record<string, unknown> = {}) => ({
  key,
  providerId: "codex",
  threshold: 80,
  enabled: true,
  ...extra,
});
const connection = (id: string, extra: Record<string, unknown> = {}) => ({ id, label: "Mine", consentVersion: 1, ...extra });

// [what, stored record, key, expected value (undefined: the key is absent)]
const cases: [string, Record<string, unknown>, string, unknown][] = [
  ["theme dark", { theme: "dark" }, "theme", "dark"],
  ["theme light", { theme: "light" }, "theme", "light"],
  ["theme of another word", { theme: "blue" }, "theme", "system"],
  ["theme as a list", { theme: ["dark"] }, "theme", "system"],
  ["demo never survives", { demo: true }, "demo", false],
  ["remaining false", { remaining: false }, "remaining", false],
  ["remaining as text", { remaining: "false" }, "remaining", true],
  ["refreshMinutes number", { refreshMinutes: 30 }, "refreshMinutes", 30],
  ["refreshMinutes text converted", { refreshMinutes: "15" }, "refreshMinutes", 15],
  ["refreshMinutes 1 kept", { refreshMinutes: 1 }, "refreshMinutes", 1],
  ["refreshMinutes outside the set", { refreshMinutes: 10 }, "refreshMinutes", 5],
  ["enabled rebuilt in order", { enabled: ["cursor", "claude", "gemini"] }, "enabled", ["claude", "cursor"]],
  ["enabled empty list", { enabled: [] }, "enabled", []],
  ["enabled not a list", { enabled: "claude" }, "enabled", ["claude", "codex", "cursor"]],
  ["liveProviders in order, once", { liveProviders: ["codex", "claude", "codex"] }, "liveProviders", ["claude", "codex"]],
  ["liveProviders not a list", { liveProviders: "codex" }, "liveProviders", []],
  ["tokenProviders codex and cursor only", { tokenProviders: ["cursor", "claude", "codex"] }, "tokenProviders", ["codex", "cursor"]],
  ["ignoredLocalProviders", { ignoredLocalProviders: ["cursor", "x", "claude"] }, "ignoredLocalProviders", ["claude", "cursor"]],
  ["resetStyle absolute", { resetStyle: "absolute" }, "resetStyle", "absolute"],
  ["resetStyle other case", { resetStyle: "Absolute" }, "resetStyle", "relative"],
  ["timeFormat 12", { timeFormat: "12" }, "timeFormat", "12"],
  ["timeFormat 24", { timeFormat: "24" }, "timeFormat", "24"],
  ["timeFormat as a number", { timeFormat: 24 }, "timeFormat", "auto"],
  ["historyDays 365", { historyDays: 365 }, "historyDays", 365],
  ["historyDays as text", { historyDays: "90" }, "historyDays", 30],
  ["historyDays outside the set", { historyDays: 60 }, "historyDays", 30],
  ["legalVersion any text", { legalVersion: "1.1-providers-6" }, "legalVersion", "1.1-providers-6"],
  ["legalVersion not a text", { legalVersion: 7 }, "legalVersion", ""],
  ["claudeLive true", { claudeLive: true }, "claudeLive", true],
  ["claudeLive as text", { claudeLive: "true" }, "claudeLive", false],
  ["notifications absent", {}, "notifications", undefined],
  [
    "notifications not an object",
    { notifications: "yes" },
    "notifications",
    { enabled: false, low: true, thresholds: true, pace: false, resetMinutes: 0 },
  ],
  [
    "notifications kept",
    { notifications: { enabled: true, low: false, thresholds: false, pace: true, resetMinutes: 1440 } },
    "notifications",
    { enabled: true, low: false, thresholds: false, pace: true, resetMinutes: 1440 },
  ],
  [
    "notifications with odd values",
    { notifications: { enabled: "yes", low: 0, thresholds: null, pace: 1, resetMinutes: "60" } },
    "notifications",
    { enabled: false, low: true, thresholds: true, pace: false, resetMinutes: 0 },
  ],
  ["panelShortcut with Shift", { panelShortcut: "CommandOrControl+Shift+M" }, "panelShortcut", "CommandOrControl+Shift+M"],
  ["panelShortcut with Alt", { panelShortcut: "CommandOrControl+Alt+Z" }, "panelShortcut", "CommandOrControl+Alt+Z"],
  ["panelShortcut lower-case letter", { panelShortcut: "CommandOrControl+Shift+m" }, "panelShortcut", undefined],
  ["panelShortcut two letters", { panelShortcut: "CommandOrControl+Shift+MM" }, "panelShortcut", undefined],
  ["panelShortcut other modifier", { panelShortcut: "CommandOrControl+Ctrl+M" }, "panelShortcut", undefined],
  ["pacing true", { pacing: true }, "pacing", true],
  ["pacing as text", { pacing: "yes" }, "pacing", false],
  ["compactOverview true", { compactOverview: true }, "compactOverview", true],
  ["trayMetric weekly", { trayMetric: "weekly" }, "trayMetric", "weekly"],
  ["trayMetric lowest", { trayMetric: "lowest" }, "trayMetric", "lowest"],
  ["trayMetric other case", { trayMetric: "Weekly" }, "trayMetric", "session"],
  ["trayProviders 5", { trayProviders: 5 }, "trayProviders", 5],
  ["trayProviders as text", { trayProviders: "3" }, "trayProviders", 1],
  ["trayProviders outside the set", { trayProviders: 2 }, "trayProviders", 1],
  ["language pt-BR", { language: "pt-BR" }, "language", "pt-BR"],
  ["language unknown tag", { language: "pt" }, "language", "system"],
  ["providerOrder once each, then the missing", { providerOrder: ["cursor", "cursor", "x"] }, "providerOrder", ["cursor", "claude", "codex"]],
  ["providerOrder not a list", { providerOrder: "cursor" }, "providerOrder", ["claude", "codex", "cursor"]],
  ["additionalProviderOrder unique catalogue ids", { additionalProviderOrder: ["zai", "nope", "zai", "deepseek"] }, "additionalProviderOrder", ["zai", "deepseek"]],

  // Pending credential writes.
  [
    "pending writes of the token providers, generation in any case",
    { pendingCredentialWrites: [{ id: "codex", generation: uuid.toUpperCase(), extra: 1 }, { id: "cursor", generation: uuid }] },
    "pendingCredentialWrites",
    [{ id: "codex", generation: uuid.toUpperCase() }, { id: "cursor", generation: uuid }],
  ],
  [
    "pending write of an API provider keeps its trimmed label",
    { pendingCredentialWrites: [{ id: "external-openrouter", generation: uuid, label: "  Work  " }] },
    "pendingCredentialWrites",
    [{ id: "external-openrouter", generation: uuid, label: "Work" }],
  ],
  [
    "pending writes dropped: bad generation, Claude, a local provider, a blank label",
    {
      pendingCredentialWrites: [
        { id: "codex", generation: "not-a-uuid" },
        { id: "claude", generation: uuid },
        { id: "external-kiro", generation: uuid, label: "Kiro" },
        { id: "external-deepseek", generation: uuid, label: "  " },
        "codex",
      ],
    },
    "pendingCredentialWrites",
    [],
  ],
  [
    "a later pending write of the same id is dropped",
    { pendingCredentialWrites: [{ id: "codex", generation: "bad" }, { id: "codex", generation: uuid }, { id: "codex", generation: uuid.replace("0", "1") }] },
    "pendingCredentialWrites",
    [{ id: "codex", generation: uuid }],
  ],
  [
    "pending write label at 60 characters",
    { pendingCredentialWrites: [{ id: "external-deepseek", generation: uuid, label: text(60) }] },
    "pendingCredentialWrites",
    [{ id: "external-deepseek", generation: uuid, label: text(60) }],
  ],
  [
    "pending write label at 61 characters or with a control character",
    {
      pendingCredentialWrites: [
        { id: "external-deepseek", generation: uuid, label: text(61) },
        { id: "external-openrouter", generation: uuid, label: "a\u007fb" },
      ],
    },
    "pendingCredentialWrites",
    [],
  ],

  // Pending removals.
  [
    "pending removals: token providers and any catalogue id, once",
    { pendingCredentialRemovals: ["codex", "claude", "external-kiro", "external-nope", "codex", 5] },
    "pendingCredentialRemovals",
    ["codex", "external-kiro"],
  ],

  // Additional connections.
  [
    "additional connection normalised",
    { additionalConnections: [connection("deepseek", { label: " Team ", enabled: false, note: "x" }), connection("duckai", { enabled: "no" })] },
    "additionalConnections",
    [
      { id: "deepseek", label: "Team", consentVersion: 1, enabled: false },
      { id: "duckai", label: "Mine", consentVersion: 1, enabled: true },
    ],
  ],
  [
    "additional connections dropped: unknown id, consent 2, long label, repeated id",
    {
      additionalConnections: [
        connection("nope"),
        connection("zai", { consentVersion: 2 }),
        connection("zai", { label: text(61) }),
        connection("kimi", { label: text(60) }),
        connection("kimi"),
      ],
    },
    "additionalConnections",
    [{ id: "kimi", label: text(60), consentVersion: 1, enabled: true }],
  ],

  // Expanded cards.
  [
    "expanded card keys",
    {
      expandedCards: [
        "core:codex:token-codex",
        `core:claude:${text(80)}`,
        `core:claude:${text(81)}`,
        "core:codex:",
        "core:gemini:x",
        "additional:openrouter",
        "additional:duckai",
        "additional:OpenRouter",
        "core:codex:token-codex",
        "core:codex:a\u0001",
      ],
    },
    "expandedCards",
    ["core:codex:token-codex", `core:claude:${text(80)}`, "additional:openrouter"],
  ],

  // Tray pin.
  [
    "tray pin to a core connection with a window",
    { trayPin: { provider: "codex", connection: "token-codex", metric: "Session", extra: true } },
    "trayPin",
    { provider: "codex", connection: "token-codex", metric: "Session" },
  ],
  [
    "tray pin to a quota provider, connection of 100 characters",
    { trayPin: { provider: "openrouter", connection: text(100) } },
    "trayPin",
    { provider: "openrouter", connection: text(100) },
  ],
  ["tray pin metric of 64 characters", { trayPin: { provider: "kiro", connection: "additional:kiro", metric: text(64) } }, "trayPin", { provider: "kiro", connection: "additional:kiro", metric: text(64) }],
  ["tray pin metric of 65 characters", { trayPin: { provider: "codex", connection: "codex", metric: text(65) } }, "trayPin", undefined],
  ["tray pin with an empty metric", { trayPin: { provider: "codex", connection: "codex", metric: "" } }, "trayPin", undefined],
  ["tray pin with a null metric", { trayPin: { provider: "codex", connection: "codex", metric: null } }, "trayPin", undefined],
  ["tray pin to an amount provider", { trayPin: { provider: "deepseek", connection: "additional:deepseek" } }, "trayPin", undefined],
  ["tray pin connection of 101 characters", { trayPin: { provider: "codex", connection: text(101) } }, "trayPin", undefined],
  ["tray pin connection with a blank", { trayPin: { provider: "codex", connection: "my codex" } }, "trayPin", undefined],
];

describe("normalize_settings", () => {
  it.each(cases)("%s", (_what, stored, key, expected) => {
    const record = normalize_settings(stored) as unknown as Record<string, unknown>;
    if (expected === undefined) expect(Object.hasOwn(record, key)).toBe(false);
    else expect(record[key]).toEqual(expected);
  });

  it.each<[string, string, (i: number) => unknown, number, "first" | "last"]>([
    ["expanded cards", "expandedCards", (i: number) => `core:codex:k${i}`, 80, "last"],
    ["profiles", "profiles", (i: number) => profile(`p${i}`), 12, "first"],
    ["alerts", "alerts", (i: number) => alert(`a${i}`), 12, "first"],
  ])("keeps %s up to the bound", (_what, key, make, limit, end) => {
    const id_of = (entry: unknown) => (typeof entry === "string" ? entry : (entry as { key: string }).key);
    const kept = (count: number) =>
      (normalize_settings({ [key]: range(count).map(make) }) as unknown as Record<string, unknown[]>)[key].map(id_of);
    const made = range(limit + 1).map(make).map(id_of);
    expect(kept(limit)).toEqual(made.slice(0, limit));
    expect(kept(limit + 1)).toEqual(end === "first" ? made.slice(0, limit) : made.slice(1));
  });

  it("keeps every distinct pending removal and additional connection the catalogue allows", async () => {
    // The catalogue holds fewer ids than the bound of 64, so distinct valid entries never reach it.
    const { catalog } = await import("../catalog");
    const ids = catalog.map((entry) => entry.id);
    const removals = ["codex", "cursor", ...ids.map((id) => `external-${id}`)];
    expect(normalize_settings({ pendingCredentialRemovals: removals }).pendingCredentialRemovals).toEqual(removals);
    const connections = ids.map((id) => connection(id));
    expect(normalize_settings({ additionalConnections: connections }).additionalConnections).toHaveLength(ids.length);
  });

  describe("profiles", () => {
    it.each([
      ["label of 60 kept untrimmed", profile("p", { label: ` ${text(59)}` }), true],
      ["label of 61", profile("p", { label: text(61) }), false],
      ["blank label", profile("p", { label: "   " }), false],
      ["directory of 1024", profile("p", { directory: text(1024) }), true],
      ["directory of 1025", profile("p", { directory: text(1025) }), false],
      ["key of 80", profile(text(80)), true],
      ["key of 81", profile(text(81)), false],
      ["key with a dot", profile("a.b"), false],
      ["provider outside the core", profile("p", { providerId: "gemini" }), false],
    ])("%s", (_what, entry, kept) => {
      expect(normalize_settings({ profiles: [entry] }).profiles).toHaveLength(kept ? 1 : 0);
    });

    it("keeps every stored member, sets paused, and keeps the first of a repeated key", () => {
      const profiles = normalize_settings({
        profiles: [profile("p", { paused: "true", note: 1 }), profile("p", { label: "Second" }), profile("q", { paused: true })],
      }).profiles;
      expect(profiles).toEqual([
        { ...profile("p"), note: 1, paused: false },
        { ...profile("q"), paused: true },
      ]);
    });
  });

  describe("alerts", () => {
    it.each([
      ["threshold 1", alert("a", { threshold: 1 }), {}, true],
      ["threshold 100", alert("a", { threshold: 100 }), {}, true],
      ["threshold 99.5", alert("a", { threshold: 99.5 }), {}, true],
      ["threshold 0", alert("a", { threshold: 0 }), {}, false],
      ["threshold 100.5", alert("a", { threshold: 100.5 }), {}, false],
      ["threshold as text", alert("a", { threshold: "80" }), {}, false],
      ["Claude without live usage", alert("a", { providerId: "claude" }), {}, false],
      ["Claude with live usage", alert("a", { providerId: "claude" }), { claudeLive: true }, true],
      ["a quota provider read by its CLI", alert("a", { providerId: "qoder" }), {}, true],
      ["a quota provider read from local files", alert("a", { providerId: "kiro" }), {}, false],
      ["an amount provider", alert("a", { providerId: "deepseek" }), {}, false],
      ["a connection key", alert("a", { connection: "token-codex" }), {}, true],
      ["a connection with a blank", alert("a", { connection: "my codex" }), {}, false],
      ["enabled as text", alert("a", { enabled: "true" }), {}, false],
    ])("%s", (_what, entry, record, kept) => {
      expect(normalize_settings({ ...record, alerts: [entry] }).alerts).toHaveLength(kept ? 1 : 0);
    });

    it("keeps only the rule's members and drops a repeated key", () => {
      expect(normalize_settings({ alerts: [alert("a", { note: 1 }), alert("a", { threshold: 50 })] }).alerts).toEqual([
        { key: "a", providerId: "codex", threshold: 80, enabled: true },
      ]);
    });
  });

  it.each([null, [], "settings", 5, true])("gives the 15 defaults for %j", (value) => {
    expect(normalize_settings(value)).toEqual(default_settings());
    expect(Object.keys(normalize_settings(value))).toHaveLength(15);
  });

  it("writes every key of an object in its fixed order", () => {
    expect(
      Object.keys(
        normalize_settings({
          notifications: {},
          panelShortcut: "CommandOrControl+Shift+M",
          trayPin: { provider: "codex", connection: "codex" },
        }),
      ),
    ).toEqual([
      "theme",
      "demo",
      "remaining",
      "refreshMinutes",
      "enabled",
      "liveProviders",
      "pendingCredentialWrites",
      "pendingCredentialRemovals",
      "tokenProviders",
      "ignoredLocalProviders",
      "resetStyle",
      "timeFormat",
      "historyDays",
      "legalVersion",
      "claudeLive",
      "additionalConnections",
      "notifications",
      "panelShortcut",
      "pacing",
      "compactOverview",
      "expandedCards",
      "additionalProviderOrder",
      "trayPin",
      "trayMetric",
      "trayProviders",
      "language",
      "profiles",
      "alerts",
      "providerOrder",
    ]);
  });

  it("reads a record with a few odd values as the Parts' example does", () => {
    const record = normalize_settings({ theme: "sepia", refreshMinutes: "15", historyDays: "90" });
    expect(record).toMatchObject({
      theme: "system",
      refreshMinutes: 15,
      historyDays: 30,
      remaining: true,
      enabled: ["claude", "codex", "cursor"],
      trayMetric: "session",
      trayProviders: 1,
      language: "system",
      demo: false,
    });
  });
});
