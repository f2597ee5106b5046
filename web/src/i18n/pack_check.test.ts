import { describe, expect, it } from "vitest";
import { languages } from "./languages";
import { english_pack, type Pack } from "./localizer";
import { check_pack } from "./pack_check";

const bundled = import.meta.glob<{ default: Pack }>("./packs/*.ts", { eager: true });

function changed(edit: (messages: Record<string, Record<string, unknown>>) => void, native: Record<string, unknown> = {}): unknown {
  const messages = structuredClone(english_pack.messages) as unknown as Record<string, Record<string, unknown>>;
  edit(messages);
  return { messages, native };
}

describe("check_pack", () => {
  it("accepts the English table itself", () => {
    expect(check_pack(english_pack, "en-US")).toEqual([]);
  });

  it.each(Object.entries(bundled))("accepts the bundled pack %s", (file, module) => {
    const id = file.replace(/^.*\/|\.ts$/g, "");
    const language = languages.find((entry) => entry.id === id);
    expect(language).toBeDefined();
    expect(check_pack(module.default, language?.default_locale ?? "")).toEqual([]);
  });

  it.each([
    ["a missing path", (m: Record<string, Record<string, unknown>>) => delete m.panel.demo, "panel.demo: missing"],
    ["an extra path", (m: Record<string, Record<string, unknown>>) => (m.panel.extra = "x"), "panel.extra: not in the English table"],
    ["a text where a group belongs", (m: Record<string, Record<string, unknown>>) => (m.panel.pages = "Pages"), "panel.pages: expected a group"],
    ["a lost placeholder", (m: Record<string, Record<string, unknown>>) => (m.panel.providerDetails = "Details"), "panel.providerDetails: uses {} instead of {name}"],
    [
      "a renamed placeholder",
      (m: Record<string, Record<string, unknown>>) => (m.panel.providerDetails = "{nom} détails"),
      "panel.providerDetails: uses {nom} instead of {name}",
    ],
    ["a placeholder in a plain text", (m: Record<string, Record<string, unknown>>) => (m.panel.demo = "Demo {x}"), "panel.demo: uses {x} instead of {}"],
    ["an unclosed brace", (m: Record<string, Record<string, unknown>>) => (m.panel.providerDetails = "{name details"), "panel.providerDetails: unclosed"],
    [
      "plural forms where a text belongs",
      (m: Record<string, Record<string, unknown>>) => (m.panel.demo = { other: "Demo" }),
      "panel.demo: expected a text",
    ],
    [
      "a text where plural forms belong",
      (m: Record<string, Record<string, unknown>>) => ((m.common as Record<string, unknown>).lastDays = "Last {n} days"),
      "common.lastDays: expected plural forms",
    ],
    [
      "a plural category English does not have",
      (m: Record<string, Record<string, unknown>>) => ((m.common as Record<string, unknown>).lastDays = { few: "x {n}", other: "Last {n} days" }),
      'common.lastDays: "few" is not a plural category of this language',
    ],
    [
      "a plural form the language needs left out",
      (m: Record<string, Record<string, unknown>>) => ((m.common as Record<string, unknown>).lastDays = { other: "Last {n} days" }),
      'common.lastDays: the "one" form is missing',
    ],
    [
      "plural forms without other",
      (m: Record<string, Record<string, unknown>>) => ((m.common as Record<string, unknown>).lastDays = { one: "Last day" }),
      'common.lastDays: the "other" form is missing',
    ],
    [
      "a plural form with an unknown value",
      (m: Record<string, Record<string, unknown>>) => ((m.common as Record<string, unknown>).lastDays = { other: "Last {days} days" }),
      "common.lastDays.other: uses {days} instead of {n}",
    ],
    [
      "an unknown select case",
      (m: Record<string, Record<string, unknown>>) =>
        ((m.provider.card as Record<string, unknown>).toggle = "{state, select, folded {Expand {card}} other {Collapse {card}}}"),
      'provider.card.toggle: unknown case "folded" of {state}',
    ],
    [
      "a select without other",
      (m: Record<string, Record<string, unknown>>) => ((m.provider.card as Record<string, unknown>).toggle = "{state, select, collapsed {Expand {card}}}"),
      "provider.card.toggle: select \"state\" needs an \"other\" case",
    ],
  ])("reports %s", (_what, edit, problem) => {
    const problems = check_pack(changed(edit), "en-US");
    expect(problems.some((found) => found.startsWith(problem))).toBe(true);
  });

  it("holds each bundled pack to the plural categories of its own language", () => {
    const arabic = bundled["./packs/ar.ts"].default;
    expect(check_pack(arabic, "ar")).toEqual([]);
    // English has no "zero", "two", "few" or "many".
    expect(check_pack(arabic, "en-US")).toContain('common.units.days: "two" is not a plural category of this language');
    const without_two = structuredClone(arabic);
    delete (without_two.messages.common.units as Record<string, Record<string, string>>).days.two;
    expect(check_pack(without_two, "ar")).toEqual(['common.units.days: the "two" form is missing']);
    // Loading accepts any categories, whatever the web view's plural rules know; a missing form
    // falls back to "other" there.
    expect(check_pack(arabic, "en-US", { any_category: true })).toEqual([]);
    expect(check_pack(without_two, "ar", { any_category: true })).toEqual([]);
  });

  it("reports native entries that are not texts and packs that are not objects", () => {
    expect(check_pack(changed(() => {}, { Weekly: 5 }), "en-US")).toEqual(['native "Weekly": expected a text']);
    expect(check_pack(null, "en-US")).toEqual(["the pack is not an object"]);
  });
});
