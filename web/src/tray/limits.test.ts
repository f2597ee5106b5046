import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import type { Amount } from "../scheduler/readings";
import { backend_tray_limits } from "../test_support/tray_backend";
import { amount_value, fit_items, tray_limits } from "./limits";
import type { TrayStatus } from "./summary";

const en = new Localizer("en", "en-US", false);
const amount = (value: number, currency: string | null, unit: string): Amount => ({ label: "Balance", value, currency, unit });
// As long as a reading's unit may be.
const long_unit = "prepaid credit units of the team";

describe("the tray limits", () => {
  it("are the back end's", () => {
    expect(tray_limits).toEqual(backend_tray_limits);
  });

  it.each<[string, Amount, string | undefined]>([
    ["a short amount as it is", amount(1250, null, "credits"), "1,250\u00a0credits"],
    ["a long unit cut after the number", amount(123456789012.123456, null, long_unit), "123,456,789,012.12346\u00a0prepaid credit units of t…"],
    ["a long unit after a currency, cut at a word's end", amount(123456789012.123456, "USD", long_unit), "USD 123,456,789,012.12346\u00a0prepaid credit units…"],
    ["a unit cut to one letter", amount(1e33, null, "credits"), "1,000,000,000,000,000,000,000,000,000,000,000\u00a0c…"],
    ["nothing when the number leaves no room", amount(1e40, "USD", "credits"), undefined],
    ["nothing for a unit with a control character", amount(12, null, "cred\tits"), undefined],
  ])("make an amount a value: %s", (_, reading, value) => {
    const fitted = amount_value(reading, en);
    expect(fitted).toBe(value);
    if (fitted !== undefined) expect([...fitted].length).toBeLessThanOrEqual(backend_tray_limits.value_chars);
  });

  const status = (provider: string, value?: string): TrayStatus =>
    value === undefined
      ? { provider, remaining: 50, cached: false, demo: false, warning: false }
      : { provider, value, cached: false, demo: false, warning: false };

  it.each<[string, TrayStatus[], number, string[], number]>([
    ["keep the chosen number and count the rest", ["codex", "cursor", "zai", "kimi", "amp", "warp", "zed"].map((id) => status(id)), 5, ["codex", "cursor", "zai", "kimi", "amp"], 2],
    ["leave out a reading the back end refuses, uncounted", [status("codex"), status("deepseek", "x".repeat(49)), status("zai")], 3, ["codex", "zai"], 0],
    ["send no count without readings", [status("duckai"), status("nobody"), status("zai", "")], 3, [], 0],
  ])("fit the readings side by side: %s", (_, statuses, shown, providers, more) => {
    const fitted = fit_items(statuses, shown);
    expect([fitted.items.map((item) => item.provider), fitted.more]).toEqual([providers, more]);
  });
});
