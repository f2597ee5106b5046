import { describe, expect, it } from "vitest";
import { english_pack, Localizer, percent_left, type Pack } from "./localizer";

const english = new Localizer("en", "en-US", false);
const minute = 60_000;
const now = Date.UTC(2026, 0, 15, 12, 0, 0);

describe("formatting in English", () => {
  it.each([
    [0, "0"],
    [0.05, "<0.1"],
    [0.1, "0.1"],
    [42.25, "42.3"],
    [99.9, "99.9"],
    [99.95, ">99.9"],
    [100, "100"],
    [130, "130"],
  ])("percent text of %d is %s", (value, text) => {
    expect(english.percent_text(value)).toBe(text);
  });

  it.each([
    [130, 0],
    [-5, 100],
    [22.5, 77.5],
  ])("percent left of %d used is %d", (used, left) => {
    expect(percent_left(used)).toBe(left);
  });

  it.each([
    ["no reset time", null, "Reset time unavailable"],
    ["30 seconds away", now + 30_000, "1m"],
    ["exactly now", now, "Reset due"],
    ["in the past", now - minute, "Reset due"],
    ["59 minutes", now + 59 * minute, "59m"],
    ["90 minutes", now + 90 * minute, "1h\u00a030m"],
    ["1,500 minutes", now + 1500 * minute, "1d\u00a01h"],
    ["a day and a second", now + 1440 * minute + 1000, "1d\u00a00h"],
  ])("reset countdown, %s", (_what, reset, text) => {
    expect(english.reset_countdown(reset, now)).toBe(text);
  });

  it.each([
    ["no reset time", null, "relative", "Reset time unavailable"],
    ["in the past", now - 1, "relative", "Reset due · refresh to update"],
    ["at the very moment", now, "relative", "Reset due · refresh to update"],
    ["relative", now + 90 * minute, "relative", "Resets in 1h\u00a030m"],
    ["30 seconds away", now + 30_000, "relative", "Resets in 1m"],
  ] as const)("reset text, %s", (_what, reset, style, text) => {
    expect(english.reset_text(reset, now, style)).toBe(text);
  });

  it("writes an absolute reset with the date and time in the chosen hour cycle", () => {
    const reset = new Date(2026, 0, 15, 15, 5).getTime();
    expect(english.reset_text(reset, reset - minute, "absolute", "24")).toBe("Resets Jan 15, 15:05");
    expect(english.reset_text(reset, reset - minute, "absolute", "12")).toBe("Resets Jan 15, 3:05\u00a0PM");
  });

  it.each([
    [now + 30_000, "1m"],
    [now - minute, "1m"],
    [now + 59 * minute, "59m"],
    [now + 60 * minute, "1h\u00a00m"],
    [now + 61 * minute - 1, "1h\u00a01m"],
    [now + 1500 * minute, "25h\u00a00m"],
  ])("retry duration until %d", (retry, text) => {
    expect(english.retry_duration(retry, now)).toBe(text);
  });

  it("formats times of day with the setting's hour cycle", () => {
    const time = new Date(2026, 5, 1, 0, 7).getTime();
    expect(english.time_of_day(time, "24")).toBe("00:07");
    expect(english.time_of_day(time, "12")).toBe("12:07\u00a0AM");
    expect(english.time_of_day(time, "auto")).toBe("12:07\u00a0AM");
    expect(english.date_time(time, "24")).toBe("Jun 1, 00:07");
  });

  it.each([
    ["2026-03-09", false, "Mar 9"],
    ["2026-03-09", true, "Mar 9, 2026"],
    ["not a date", false, "not a date"],
  ])("calendar date of %s", (day, with_year, text) => {
    expect(english.calendar_date(day, with_year)).toBe(text);
  });

  it("formats numbers, compact numbers, currencies and plurals", () => {
    expect(english.whole_number(1234567.8)).toBe("1,234,568");
    expect(english.compact_number(1_250_000)).toBe("1.3M");
    expect(english.compact_number(950)).toBe("950");
    // The number a compact text stands for: what the words after it agree with.
    expect([950, 1234, 12_345, 999_950, 1_250_000].map((value) => english.compact_count(value))).toEqual([
      950, 1200, 12_300, 1_000_000, 1_300_000,
    ]);
    expect(english.number_text(12.5, { min: 2, max: 6 })).toBe("12.50");
    expect(english.currency_text(12.5)).toBe("$12.50");
    expect(english.currency_text(3, "EUR", { maximumFractionDigits: 0 })).toBe("€3");
    expect(english.t("common.units.days", 1)).toBe("1\u00a0day");
    expect(english.t("common.units.days", 2)).toBe("2\u00a0days");
    expect(english.t("common.units.tokens", 1, "1")).toBe("1\u00a0token");
    expect(english.t("common.units.tokens", 1200, "1.2K")).toBe("1.2K\u00a0tokens");
    expect(english.t("common.lastDays", 30)).toBe("Last 30\u00a0days");
    expect(english.t("panel.tray.limit", "Codex", "Session", "78")).toBe("Codex Session 78%\u00a0left");
    expect(english.t("settings.refresh.minutes", 15)).toBe("15\u00a0min");
    expect(english.t("connections.legal.kilobytes", 1500)).toBe("1,500\u00a0KB");
  });

  it.each([
    ["Today", "Today"],
    ["Yesterday", "Yesterday"],
    ["30 Days", "30\u00a0Days"],
    ["anything else", "30\u00a0Days"],
  ])("cost range %s", (range, text) => {
    expect(english.cost_range_name(range)).toBe(text);
  });

  it("joins phrases with a blank, dropping empty parts", () => {
    expect(english.join(["Claude", "", undefined, "Pro"])).toBe("Claude Pro");
  });

  it("fills the choices of select messages", () => {
    expect(english.t("provider.meter.label", "Codex", "Session", "remaining", "yes")).toBe("Cached Codex Session remaining");
    expect(english.t("provider.meter.label", "Codex", "Session", "used", "")).toBe("Codex Session used");
    expect(english.t("provider.meter.description", "78%\u00a0left", "Resets in 1h", "", "")).toBe("78%\u00a0left. Resets in 1h");
    expect(english.t("provider.meter.description", "78%\u00a0left", "Resets in 1h", "Jan 5, 3:00\u00a0PM", "90%\u00a0used by reset")).toBe(
      "78%\u00a0left. Resets in 1h. Jan 5, 3:00\u00a0PM. At current pace: 90%\u00a0used by reset",
    );
    expect(english.t("provider.limits.cachedNotice", "yes", "3:00\u00a0PM", "")).toBe(
      "Usage checks are rate limited. Cached quotas from 3:00\u00a0PM. Retrying automatically.",
    );
    expect(english.t("provider.limits.cachedNotice", "yes", "3:00\u00a0PM", "12m")).toBe(
      "Usage checks are rate limited. Cached quotas from 3:00\u00a0PM. Retrying automatically in 12m.",
    );
    expect(english.t("provider.limits.cachedNotice", "", "3:00 PM", "")).toBe("Cached quotas from 3:00\u00a0PM. Refresh unavailable.");
    expect(english.t("provider.history.bar", 1, "Mar 1", "1,200 tokens", "")).toBe("Mar 1: 1,200\u00a0tokens");
    expect(english.t("provider.history.bar", 7, "Mar 1 – Mar 7", "9,000 tokens", 5)).toBe(
      "Mar 1 – Mar 7: 9,000\u00a0tokens (5\u00a0of 7\u00a0days recorded)",
    );
    expect(english.t("provider.card.toggle", "Codex", "collapsed")).toBe("Expand Codex overview card");
    expect(english.t("provider.card.toggle", "Codex", "expanded")).toBe("Collapse Codex overview card");
  });

  it("passes texts without a native entry through unchanged", () => {
    expect(english.native_text("Weekly")).toBe("Weekly");
    expect(english.native_text(undefined)).toBeUndefined();
  });
});

describe("formatting in other locales", () => {
  const arabic = new Localizer("ar", "ar-u-nu-latn", true);
  const japanese = new Localizer("ja", "ja-JP", false);

  it("writes Arabic digits 0-9 and isolates a Latin currency symbol from them", () => {
    expect(arabic.whole_number(1234)).toMatch(/^\u20661.?234\u2069$/);
    expect(arabic.percent_text(42.5)).toMatch(/^\u206642.5\u2069$/);
    const amount = arabic.currency_text(12.5, "USD");
    expect(amount).toMatch(/[0-9]/);
    expect(amount).not.toMatch(/[\u0660-\u0669]/);
    expect(amount).toContain("\u2066US$\u2069");
    // A symbol without Latin letters stays as it is.
    expect(arabic.currency_text(3, "EGP")).not.toContain("\u2066");
    expect(english.currency_text(3, "USD")).not.toContain("\u2066");
  });

  it("reads the number a compact text stands for on the locale's own scale", () => {
    expect(japanese.compact_number(12_345)).toBe("1.2万");
    expect(japanese.compact_count(12_345)).toBe(12_000);
    expect(japanese.compact_count(1_234)).toBe(1_234);
    expect(arabic.compact_count(1_234_567)).toBe(1_200_000);
  });

  // Values put into right-to-left messages keep their own direction: a quantity with its signs
  // reads left to right as one piece, anything else takes its first letter's direction.
  const lri = "\u2066";
  const fsi = "\u2068";
  const pdi = "\u2069";
  it.each<[string, () => string, string]>([
    ["a share under 0.1 % with its signs", () => arabic.t("provider.history.share", arabic.percent_text(0.05)), `${lri}<0.1%${pdi}`],
    ["an approximate amount and its tokens", () => arabic.t("provider.history.withCost", 186, arabic.currency_text(0.8), "186"), `${lri}~0.80\u00a0${lri}US$${pdi}${pdi} · ${lri}186${pdi}\u00a0tokens`],
    ["a percentage after a window name", () => arabic.t("panel.tray.limit", "Codex", "الجلسة", 60), `${fsi}Codex${pdi} ${fsi}الجلسة${pdi} ${lri}60%${pdi}\u00a0left`],
    ["an English back-end sentence", () => arabic.native_text("Too many requests."), `${fsi}Too many requests.${pdi}`],
    ["an English sentence inside a message", () => arabic.t("panel.status.withRetry", arabic.native_text("Usage unavailable"), arabic.retry_duration(90 * 60_000, 0)), `${fsi}Usage unavailable${pdi}. Usage retry in ${lri}${lri}1${pdi}h\u00a0${lri}30${pdi}m${pdi}`],
    ["an amount with an untranslated unit", () => arabic.isolate("1,250 credits"), `${lri}1,250 credits${pdi}`],
  ])("Arabic: %s", (_what, text, expected) => {
    expect(text()).toBe(expected);
  });

  it("leaves left-to-right languages without isolates", () => {
    expect(english.t("provider.history.share", english.percent_text(0.05))).toBe("<0.1%");
    expect(english.native_text("Too many requests.")).toBe("Too many requests.");
    expect(english.isolate("1,250 credits")).toBe("1,250 credits");
  });

  it("joins Japanese phrases without blanks", () => {
    expect(japanese.join(["ローカル履歴", "", "今日"])).toBe("ローカル履歴今日");
  });

  it("chooses plural forms by the locale's rules, falling back to other", () => {
    const forms = { zero: "none", one: "one", two: "two", few: "few", many: "many", other: "other" };
    expect([0, 1, 2, 3, 11, 100].map((n) => arabic.plural(forms, n))).toEqual(["none", "one", "two", "few", "many", "other"]);
    expect(arabic.plural({ other: "only" }, 2)).toBe("only");
    expect(japanese.plural({ one: "one", other: "other" }, 1)).toBe("other");
  });

  it("reads a pack's own texts and native entries, English where the pack has a value form", () => {
    const pack: Pack = {
      messages: {
        ...english_pack.messages,
        panel: { ...english_pack.messages.panel, providerDetails: "Détails de {name}" },
        common: { ...english_pack.messages.common, units: { ...english_pack.messages.common.units, days: { one: "{n} jour", other: "{n} jours" } } },
      },
      native: { Weekly: "Hebdomadaire" },
    };
    const french = new Localizer("fr", "fr-FR", false, pack);
    expect(french.t("panel.providerDetails", "Codex")).toBe("Détails de Codex");
    expect(french.t("common.units.days", 1)).toBe("1\u00a0jour");
    expect(french.t("common.units.days", 1500)).toBe("1\u202f500\u00a0jours");
    expect(french.native_text("Weekly")).toBe("Hebdomadaire");
    expect(french.native_text("Monthly")).toBe("Monthly");
  });
});
