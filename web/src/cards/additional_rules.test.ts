import { describe, expect, it } from "vitest";
import { Localizer } from "../i18n/localizer";
import type { AdditionalSnapshot } from "../scheduler/readings";
import {
  additional_cached_line,
  additional_name,
  additional_retry_blocked,
  additional_title,
  amount_tooltip,
} from "./additional_rules";
import { provider_page_address } from "./provider_pages";

const en = new Localizer("en", "en-US", false);
const now = Date.UTC(2026, 0, 15, 12, 0, 0);

const snapshot = (extra: Partial<AdditionalSnapshot> = {}): AdditionalSnapshot => ({
  id: "openrouter",
  name: "OpenRouter",
  plan: null,
  metrics: [{ label: "Monthly", usedPercent: 10, resetAt: null }],
  amounts: [],
  fetchedAt: now - 60_000,
  cached: true,
  notice: null,
  ...extra,
});

describe("additional card texts", () => {
  it.each([
    ["OpenRouter", "OpenRouter", "OpenRouter"],
    ["OpenRouter", "Work key", "OpenRouter · Work key"],
    ["OpenRouter", "", "OpenRouter"],
  ])("%s labelled %s is titled %s", (name, label, title) => {
    expect(additional_title(name, label)).toBe(title);
  });

  it("names a connection by its catalogue entry, else by its label", () => {
    expect(additional_name({ id: "openrouter", label: "Mine" })).toBe("OpenRouter");
    expect(additional_name({ id: "not-in-the-catalogue", label: "Mine" })).toBe("Mine");
  });

  it.each<[string, Partial<AdditionalSnapshot>, number, string | undefined]>([
    ["live", { cached: false }, now, undefined],
    ["cached and still shown", {}, now, `Cached usage from ${en.time_of_day(now - 60_000, "24")}.`],
    ["cached past its expiry", {}, now - 60_000 + 300_001, "The cached reading has expired."],
    ["cached amounts only", { metrics: [], amounts: [{ label: "Credits", value: 3, currency: null, unit: "" }] }, now, `Cached usage from ${en.time_of_day(now - 60_000, "24")}.`],
  ])("cached line, %s", (_what, extra, at, line) => {
    expect(additional_cached_line(snapshot(extra), at, { timeFormat: "24" }, en)).toBe(line);
  });

  it.each([
    [{ label: "USD balance", value: 12.5, currency: "USD", unit: "" }, "12.5 USD"],
    [{ label: "Credits", value: 1250, currency: null, unit: "credits" }, "1250 credits"],
    [{ label: "Requests", value: 7, currency: null, unit: "" }, "7"],
  ])("tooltip of %o is %s", (amount, text) => {
    expect(amount_tooltip(amount)).toBe(text);
  });

  it.each([
    [{ loading: true }, true],
    [{ loading: false, retryAt: now + 1 }, true],
    [{ loading: false, retryAt: now }, false],
    [{ loading: false }, false],
  ])("retry blocked for %o: %s", (result, blocked) => {
    expect(additional_retry_blocked(result, now)).toBe(blocked);
  });
});

describe("provider pages opened by the page itself", () => {
  it.each<[string, "status" | "usage", string | undefined]>([
    ["claude", "usage", "https://claude.ai/settings/usage"],
    ["codex", "usage", "https://chatgpt.com/settings/usage?tab=overview"],
    ["cursor", "status", "https://status.cursor.com/"],
    ["openrouter", "usage", "https://openrouter.ai/settings/credits"],
    ["openrouter", "status", undefined],
    ["tallyvane", "usage", undefined],
  ])("%s %s", (id, page, address) => {
    expect(provider_page_address(id, page)).toBe(address);
  });
});
