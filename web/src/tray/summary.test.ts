import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import { normalize_settings, type Settings } from "../settings/record";
import type { AdditionalResult } from "../scheduler/additional_usage";
import type { CoreConnectionResult } from "../scheduler/core_usage";
import type { AdditionalSnapshot, Metric, ProviderCard } from "../scheduler/readings";
import { live_card } from "../test_support/cards";
import { tray_refusal } from "../test_support/tray_backend";
import { connection_choices } from "./connection_choices";
import { cut_units } from "./limits";
import {
  choose_window,
  compose_tray,
  pinned_status,
  shown_percentage,
  tray_warnings,
  type TrayInputs,
} from "./summary";

const en = new Localizer("en", "en-US", false);
const now = 5_000_000_000;
const minute = 60_000;

const window = (label: string, usedPercent: number | null, resetAt: number | null = now + 60 * minute): Metric => ({
  label,
  usedPercent,
  resetAt,
});

function card(id: ProviderCard["id"], metrics: Metric[], extra: Partial<ProviderCard> = {}): ProviderCard {
  return live_card(id, metrics, now - minute, extra);
}

function result(provider: ProviderCard | undefined, extra: Partial<CoreConnectionResult> = {}): CoreConnectionResult {
  const id = provider?.id ?? "codex";
  return { id, key: provider?.connectionKey ?? id, provider, historyLoading: false, quotaLoading: false, loading: false, ...extra };
}

function reading(id: string, name: string, extra: Partial<AdditionalSnapshot> = {}): AdditionalSnapshot {
  return { id, name, plan: null, metrics: [], amounts: [], fetchedAt: now - minute, cached: false, notice: null, ...extra };
}

function additional(snapshot: AdditionalSnapshot | undefined, extra: Partial<AdditionalResult> = {}): AdditionalResult {
  const id = extra.id ?? snapshot?.id ?? "zai";
  return { id, label: `${id} label`, snapshot, loading: false, ...extra };
}

const accepted = { legalVersion: "1.1-providers-7" };

function inputs(stored: object, parts: Partial<TrayInputs> = {}): TrayInputs {
  const cards = parts.cards ?? [];
  return {
    settings: normalize_settings({ ...accepted, ...stored }),
    cards,
    core_results: parts.core_results ?? cards.map((entry) => result(entry)),
    additional: parts.additional ?? [],
    now,
    page: parts.page,
  };
}

const with_demo = (tray: TrayInputs): TrayInputs => ({ ...tray, settings: { ...tray.settings, demo: true } as Settings });

describe("window choice", () => {
  const windows = [window("Session", 30), window("Argon weekly", 60), window("Monthly", 60), window("Broken", null)];
  it.each([
    ["session", windows, "Session"],
    ["weekly", windows, "Argon weekly"],
    ["lowest", windows, "Argon weekly"],
    ["weekly", [window("Session", 1), window("Monthly", 2)], "Session"],
    ["session", [window("session", 1), window("Monthly", 2)], "session"],
    ["session", [window("Broken", null), window("Monthly", 2)], "Monthly"],
  ] as const)("%s over %j takes %s", (choice, list, label) => {
    expect(choose_window(list, choice)?.label).toBe(label);
  });

  it("takes nothing from an empty list", () => {
    expect(choose_window([], "lowest")).toBeUndefined();
  });

  it.each([
    [0.2, 99],
    [0, 100],
    [100, 0],
    [99.7, 1],
    [40.4, 60],
    [140, 0],
  ])("%s %% used shows %s", (used, shown) => {
    expect(shown_percentage(Math.min(100, Math.max(0, 100 - used)))).toBe(shown);
  });
});

describe("tray composition", () => {
  const codex = card("codex", [window("Session", 40), window("Weekly", 80)]);
  const cursor = card("cursor", [window("Monthly", 10)]);

  it("shows the first card's window and lists every card in the tooltip", () => {
    const tray = compose_tray(inputs({ liveProviders: ["codex", "cursor"] }, { cards: [codex, cursor] }), en);
    expect(tray.args).toEqual({
      summary: "Codex Session 60%\u00a0left · Cursor Monthly 90%\u00a0left",
      status: { provider: "codex", remaining: 60, cached: false, demo: false, warning: false },
    });
  });

  it("warns at 25 % left and names an exhausted window", () => {
    const low = card("codex", [window("Session", 75), window("Weekly", 100)]);
    const tray = compose_tray(inputs({ liveProviders: ["codex"], trayMetric: "session" }, { cards: [low] }), en);
    expect(tray.args.status).toMatchObject({ remaining: 25, warning: true });
    expect(tray.args.summary).toBe("Codex: Weekly exhausted · Codex Session 25%\u00a0left");
  });

  it("follows the account shown on an open provider page", () => {
    const work = card("codex", [window("Session", 10)], { connectionKey: "work" });
    const tray = compose_tray(
      inputs({ liveProviders: ["codex", "cursor"] }, { cards: [cursor, codex, work], page: { view: "codex", account: "work" } }),
      en,
    );
    expect(tray.args.status).toMatchObject({ provider: "codex", remaining: 90 });
  });

  it("shows the open additional page's reading over a core card, and an amount as a value", () => {
    const deepseek = reading("deepseek", "DeepSeek", { amounts: [{ label: "Balance", value: 12.5, currency: "USD", unit: "" }] });
    const tray = compose_tray(
      inputs({ liveProviders: ["codex"] }, { cards: [codex], additional: [additional(deepseek)], page: { view: "additional:deepseek" } }),
      en,
    );
    expect(tray.args).toEqual({
      summary: "DeepSeek · Balance: USD 12.50",
      status: { provider: "deepseek", value: "USD 12.50", cached: false, demo: false, warning: false },
    });
    const elsewhere = compose_tray(inputs({ liveProviders: ["codex"] }, { cards: [codex], additional: [additional(deepseek)] }), en);
    expect(elsewhere.args.status?.provider).toBe("codex");
  });

  it("takes the first additional reading with something to show when no core card has a window", () => {
    const muse = reading("muse", "Muse", { metrics: [window("Daily", 5)] });
    const zai = reading("zai", "Z.ai", { metrics: [window("Weekly", 80)], cached: true, fetchedAt: now - minute });
    const tray = compose_tray(inputs({}, { additional: [additional(muse), additional(zai)] }), en);
    expect(tray.args.status).toEqual({ provider: "zai", remaining: 20, cached: true, demo: false, warning: true });
    expect(tray.args.summary).toBe("Z.ai: cached usage · Z.ai · Weekly 20%\u00a0left (cached)");
  });

  it("shows the loading provider while every reading is under way", () => {
    const loading_results = [result(undefined, { id: "codex", key: "codex", quotaLoading: true, loading: true })];
    const stored = { liveProviders: ["codex", "cursor"] };
    const both = [...loading_results, result(undefined, { id: "cursor", key: "cursor", quotaLoading: true, loading: true })];
    const first = compose_tray(inputs(stored, { core_results: both }), en);
    expect(first.args).toEqual({
      summary: "Reading usage…",
      status: { provider: "codex", value: "…", cached: false, demo: false, warning: false },
    });
    const open = compose_tray(inputs(stored, { core_results: both, page: { view: "cursor" } }), en);
    expect(open.args.status?.provider).toBe("cursor");
  });

  it.each([
    ["a history-only card", { liveProviders: ["claude"] }, [card("claude", [], { historyOnly: true })], "Recorded local history"],
    ["a connected provider without readings", { liveProviders: ["codex"] }, [], "Usage unavailable"],
    ["nothing connected", {}, [], "Choose your providers in Settings"],
  ])("falls back to its text with %s", (_what, stored, cards, text) => {
    const tray = compose_tray(inputs(stored, { cards, core_results: [] }), en);
    expect(tray.args).toEqual({ summary: text, status: null });
  });

  it("marks demo readings and leaves out warnings", () => {
    const low = card("codex", [window("Session", 90), window("Weekly", 100)]);
    const tray = compose_tray(with_demo(inputs({}, { cards: [low], core_results: [] })), en);
    expect(tray.args).toEqual({
      summary: "Demo · Codex Session 10%\u00a0left",
      status: { provider: "codex", remaining: 10, cached: false, demo: true, warning: false },
    });
  });

  it("puts the warnings of a failed lookup and its cached reading before the main text", () => {
    const fetched = now - (2 * 5 * minute + 1);
    const cached = card("codex", [window("Session", 40)], { cached: true, fetchedAt: fetched, quotaState: "unavailable" });
    const failed = result(cached, { error: "Codex is unavailable.", quotaFailure: { code: "unavailable", message: "Codex is unavailable." } });
    const tray = compose_tray(inputs({ liveProviders: ["codex"] }, { cards: [cached], core_results: [failed] }), en);
    expect(tray.args.summary).toBe(
      "Codex: usage lookup failed; Codex: cached usage; Codex: usage is out of date · Codex Session 60%\u00a0left (cached)",
    );
    expect(tray.args.status).toMatchObject({ cached: true, remaining: 60 });
  });

  it("cuts the summary to 160 code units without splitting a character", () => {
    expect(cut_units("a".repeat(200), 160)).toHaveLength(160);
    const text = `${"a".repeat(159)}😀tail`;
    expect(cut_units(text, 160)).toBe("a".repeat(159));
    const long = card("codex", [window(`${"Ω".repeat(150)}`, 10)]);
    expect(compose_tray(inputs({ liveProviders: ["codex"] }, { cards: [long] }), en).args.summary).toHaveLength(160);
  });

  it("sends up to the chosen number of readings side by side and counts the rest", () => {
    const ids = ["openrouter", "elevenlabs", "synthetic", "nous", "kimi"];
    const readings = ids.map((id) => additional(reading(id, id, { metrics: [window("Weekly", 10)] })));
    const tray_inputs = inputs({ trayProviders: 5, liveProviders: ["codex", "cursor"] }, { cards: [codex, cursor], additional: readings });
    const tray = compose_tray(tray_inputs, en);
    expect(tray.args.items?.map((item) => item.provider)).toEqual(["codex", "cursor", "openrouter", "elevenlabs", "synthetic"]);
    expect(tray.args.more).toBe(2);
    const single = compose_tray({ ...tray_inputs, settings: { ...tray_inputs.settings, trayProviders: 1 } }, en);
    expect("items" in single.args || "more" in single.args).toBe(false);
  });

  it("keeps one reading per provider: the first account wins", () => {
    const work = card("codex", [window("Session", 90)], { connectionKey: "work" });
    const tray = compose_tray(inputs({ trayProviders: 3, liveProviders: ["codex"] }, { cards: [codex, work] }), en);
    expect(tray.args.items).toEqual([{ provider: "codex", remaining: 60, cached: false, demo: false, warning: false }]);
    expect(tray.args.more).toBe(0);
  });

  it("changes its signature whenever the reading behind the icon changes", () => {
    const base = compose_tray(inputs({ liveProviders: ["codex"] }, { cards: [codex] }), en);
    const same = compose_tray(inputs({ liveProviders: ["codex"] }, { cards: [card("codex", [window("Session", 40), window("Weekly", 80)])] }), en);
    const cached = compose_tray(inputs({ liveProviders: ["codex"] }, { cards: [{ ...codex, cached: true }] }), en);
    expect(same.signature).toBe(base.signature);
    expect(cached.signature).not.toBe(base.signature);
  });
});

describe("summaries the back end takes", () => {
  // The largest number a reading carries with fraction digits, and a unit as long as it may be.
  const huge = reading("deepseek", "DeepSeek", {
    amounts: [{ label: "Balance", value: 123456789012.123456, currency: null, unit: "prepaid credit units of the team" }],
  });
  const huge_text = "123,456,789,012.12346\u00a0prepaid credit units of the team";
  const huge_value = "123,456,789,012.12346\u00a0prepaid credit units of t…";
  const deepseek = { id: "deepseek", label: "DeepSeek", consentVersion: 1 };
  const codex_at = (used: number) => card("codex", [window("Session", used)]);

  it("shows an over-long amount cut to the limit as the main status, the whole amount in the tooltip", () => {
    const tray = compose_tray(inputs({ additionalConnections: [deepseek] }, { additional: [additional(huge)] }), en);
    expect(tray_refusal(tray.args)).toBeUndefined();
    expect(tray.args).toEqual({
      summary: `DeepSeek · Balance: ${huge_text}`,
      status: { provider: "deepseek", value: huge_value, cached: false, demo: false, warning: false },
    });
  });

  it("keeps the readings beside an over-long amount current", () => {
    const beside = (used: number) =>
      compose_tray(
        inputs(
          { trayProviders: 3, liveProviders: ["codex"], additionalConnections: [deepseek] },
          { cards: [codex_at(used)], additional: [additional(huge)] },
        ),
        en,
      );
    const [before, after] = [beside(40), beside(70)];
    for (const tray of [before, after]) expect(tray_refusal(tray.args)).toBeUndefined();
    expect(after.signature).not.toBe(before.signature);
    expect(after.args).toEqual({
      summary: "Codex Session 30%\u00a0left",
      status: { provider: "codex", remaining: 30, cached: false, demo: false, warning: false },
      items: [
        { provider: "codex", remaining: 30, cached: false, demo: false, warning: false },
        { provider: "deepseek", value: huge_value, cached: false, demo: false, warning: false },
      ],
      more: 0,
    });
  });

  it("leaves out an amount that cannot be shown: a dash as the status, no item", () => {
    const tab = reading("deepseek", "DeepSeek", { amounts: [{ label: "Balance", value: 3, currency: null, unit: "cred\tits" }] });
    const alone = compose_tray(inputs({ trayProviders: 3, additionalConnections: [deepseek] }, { additional: [additional(tab)] }), en);
    expect(tray_refusal(alone.args)).toBeUndefined();
    expect(alone.args).toMatchObject({ status: { provider: "deepseek", value: "—" }, items: [], more: 0 });
    const beside = compose_tray(
      inputs({ trayProviders: 3, liveProviders: ["codex"], additionalConnections: [deepseek] }, { cards: [codex_at(40)], additional: [additional(tab)] }),
      en,
    );
    expect(tray_refusal(beside.args)).toBeUndefined();
    expect(beside.args.items?.map((item) => item.provider)).toEqual(["codex"]);
  });

  it("says demo first when a pinned window is shown", () => {
    const pinned = with_demo(
      inputs({ liveProviders: ["codex"], trayPin: { provider: "codex", connection: "codex", metric: "Session" } }, { cards: [codex_at(40)] }),
    );
    expect(compose_tray(pinned, en).args).toEqual({
      summary: "Demo · Codex Session 60%\u00a0left",
      status: { provider: "codex", remaining: 60, cached: false, demo: true, warning: false },
    });
  });
});

describe("pinned status", () => {
  const zai_connection = { id: "zai", label: "Work", consentVersion: 1 };

  it("shows a dash for a pin whose additional connection was removed", () => {
    const tray = inputs({ trayPin: { provider: "zai", connection: "additional:zai" } });
    expect(pinned_status(tray.settings.trayPin!, tray, en)).toEqual({
      item: { description: "Z.ai · Usage unavailable", status: { provider: "zai", value: "—", cached: false, demo: false, warning: false } },
      windows: [],
    });
    expect(compose_tray(tray, en).args).toEqual({
      summary: "Z.ai · Usage unavailable",
      status: { provider: "zai", value: "—", cached: false, demo: false, warning: false },
    });
  });

  it("shows the pinned window of an additional reading, first among the items", () => {
    const zai = reading("zai", "Z.ai", { metrics: [window("Session", 10), window("Weekly", 80, null)] });
    const tray = inputs(
      {
        trayProviders: 3,
        liveProviders: ["codex"],
        additionalConnections: [zai_connection],
        trayPin: { provider: "zai", connection: "additional:zai", metric: "Weekly" },
      },
      { cards: [card("codex", [window("Session", 1)])], additional: [additional(zai)] },
    );
    const composed = compose_tray(tray, en);
    expect(composed.args.status).toEqual({ provider: "zai", remaining: 20, cached: false, demo: false, warning: true });
    expect(composed.args.items?.map((item) => item.provider)).toEqual(["zai", "codex"]);
    expect(composed.args.summary).toBe("Z.ai · Work Weekly 20%\u00a0left");
    expect(composed.pin_windows.map((metric) => metric.label)).toEqual(["Session", "Weekly"]);
  });

  it("names a missing pinned window and takes warnings of the pinned card", () => {
    const work = card("codex", [window("Session", 10, now - 1)], { connectionKey: "work", accountLabel: "Work" });
    const tray = inputs(
      {
        liveProviders: ["codex"],
        profiles: [{ key: "work", providerId: "codex", label: "Work", directory: "/home/me/w" }],
        trayPin: { provider: "codex", connection: "work", metric: "Weekly" },
      },
      { cards: [work] },
    );
    expect(compose_tray(tray, en).args.summary).toBe("Codex · Work · Weekly · Usage unavailable · Codex: Session reset is due");
  });
});

describe("warnings and choices", () => {
  it("words lookup failures per provider and reading warnings of additional readings", () => {
    const future = reading("zai", "Z.ai", { fetchedAt: now + 5, warning: true, metrics: [window("Weekly", 100, null)] });
    const warnings = tray_warnings(
      {
        settings: normalize_settings({}),
        now,
        core_results: [
          result(undefined, { id: "claude", key: "claude", error: "Recorded local history could not be read." }),
          result(undefined, { id: "cursor", key: "cursor", error: "Saved connection is locked. Unlock it." }),
        ],
        additional: [additional(future, { error: "Offline." }), additional(undefined, { id: "kimi", error: "Offline." })],
      },
      undefined,
      en,
    );
    expect(warnings).toEqual([
      "Claude: history lookup failed",
      "Cursor: Unlock saved connection",
      "Z.ai: usage lookup failed",
      "Z.ai: usage timestamp is in the future",
      "Z.ai: provider reported a warning",
      "Z.ai: Weekly exhausted",
      "kimi label: usage lookup failed",
    ]);
  });

  it("offers every core connection but Claude without live usage, then quota connections", () => {
    const record = normalize_settings({
      legalVersion: "1.1-providers-6",
      claudeLive: true,
      liveProviders: ["claude", "codex"],
      tokenProviders: ["codex"],
      additionalConnections: [
        { id: "zai", label: "Z.ai", consentVersion: 1 },
        { id: "kimi", label: "Home", consentVersion: 1 },
        { id: "deepseek", label: "Balance", consentVersion: 1 },
        { id: "nous", label: "Off", consentVersion: 1, enabled: false },
      ],
    });
    expect(connection_choices(record)).toEqual([
      { provider: "codex", view: "codex", connection: "token-codex", name: "Codex · Account access token" },
      { provider: "zai", view: "additional:zai", connection: "additional:zai", name: "Z.ai" },
      { provider: "kimi", view: "additional:kimi", connection: "additional:kimi", name: "Kimi Code · Home" },
    ]);
  });
});
