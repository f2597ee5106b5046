import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import { normalize_settings } from "../settings/record";
import type { AdditionalResult } from "../scheduler/additional_usage";
import type { Metric, ProviderCard } from "../scheduler/readings";
import { live_card } from "../test_support/cards";
import { low_allowance_rows, low_row_window, sample_spend_today } from "./overview";

const en = new Localizer("en", "en-US", false);
const now = 8_000_000_000;
const minute = 60_000;
const metric = (label: string, usedPercent: number, resetAt: number | null = now + 90 * minute): Metric => ({ label, usedPercent, resetAt });
const card = (id: ProviderCard["id"], metrics: Metric[], extra: Partial<ProviderCard> = {}) => live_card(id, metrics, now - minute, extra);

const settings = normalize_settings({
  legalVersion: "1.1-providers-7",
  claudeLive: true,
  liveProviders: ["codex", "cursor"],
  profiles: [
    { key: "11111111-1111-4111-8111-111111111111", providerId: "codex", label: "Work", directory: "/home/u/work", paused: false },
    { key: "22222222-2222-4222-8222-222222222222", providerId: "codex", label: "Old", directory: "/home/u/old", paused: true },
  ],
  additionalConnections: [{ id: "zai", label: "Team", consentVersion: 1 }],
});
const work = "11111111-1111-4111-8111-111111111111";
const old = "22222222-2222-4222-8222-222222222222";

function zai(metrics: Metric[]): AdditionalResult {
  return {
    id: "zai",
    label: "Team",
    loading: false,
    snapshot: { id: "zai", name: "Z.ai", plan: null, metrics, amounts: [], fetchedAt: now - minute, cached: false, notice: null },
  };
}

describe("low-allowance rows", () => {
  it.each<[string, ProviderCard[], AdditionalResult[], string[]]>([
    ["exactly 25 % left is listed, 25.1 % is not", [card("codex", [metric("Session", 75)]), card("cursor", [metric("Monthly", 74.9)])], [], ["codex/codex/Session/25"]],
    ["two low windows of one account give the more used one", [card("codex", [metric("Session", 80), metric("Weekly", 95)])], [], ["codex/codex/Weekly/5"]],
    [
      "a profile is named by its label and opens its provider; lowest left first",
      [card("codex", [metric("Session", 80)]), card("codex", [metric("Weekly", 99)], { connectionKey: work, accountLabel: "Work" })],
      [],
      [`codex/${work}/Weekly/1`, "codex/codex/Session/20"],
    ],
    ["a paused profile no longer matches a connection", [card("codex", [metric("Session", 90)], { connectionKey: old })], [], []],
    ["an additional connection opens its own view", [], [zai([metric("Tokens", 90)])], ["additional:zai/additional:zai/Tokens/10"]],
  ])("%s", (_what, cards, additional, expected) => {
    const rows = low_allowance_rows(settings, cards, additional, now);
    expect(rows.map((row) => `${row.view}/${row.connection}/${row.label}/${Math.round(row.left)}`)).toEqual(expected);
  });

  it("names rows like the tray does and marks which ones select an account", () => {
    const rows = low_allowance_rows(
      settings,
      [card("codex", [metric("Weekly", 99)], { connectionKey: work, accountLabel: "Work" }), card("cursor", [metric("Monthly", 95)])],
      [zai([metric("Tokens", 97)])],
      now,
    );
    expect(rows.map((row) => [row.name, row.core])).toEqual([
      ["Codex · Work", true],
      ["Z.ai · Team", false],
      ["Cursor", true],
    ]);
  });

  it("is empty in demo mode", () => {
    const demo = { ...settings, demo: true };
    expect(low_allowance_rows(demo, [card("codex", [metric("Session", 99)])], [], now)).toEqual([]);
  });
});

describe("low-allowance window text", () => {
  const row = { provider: "codex", connection: "codex", view: "codex", core: true, name: "Codex", label: "Weekly", left: 5 };
  it.each([
    ["with a reset time", now + 125 * minute, "Weekly · Resets in 2h\u00a05m"],
    ["without a reset time", null, "Weekly"],
  ])("%s", (_what, resetAt, expected) => {
    expect(low_row_window({ ...row, resetAt }, en, now, { resetStyle: "relative", timeFormat: "24" })).toBe(expected);
  });
});

describe("sample spend today", () => {
  it("adds the cards' sample spend, skipping cards without one", () => {
    const cards = [card("claude", [], { spendToday: 4.26 }), card("codex", [], { spendToday: 3.14 }), card("cursor", [])];
    expect(sample_spend_today(cards)).toBeCloseTo(7.4, 10);
  });
});
