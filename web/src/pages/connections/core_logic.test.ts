import { describe, expect, it } from "vitest";
import { Localizer } from "../../i18n/localizer";
import type { CoreConnectionResult } from "../../scheduler/core_usage";
import { default_settings, type LocalProfile, type Settings } from "../../settings/record";
import {
  add_profile_patch,
  core_state_text,
  discovery_candidates,
  discovery_patch,
  enable_live_claude_patch,
  local_profile_patch,
  max_profiles,
  switch_to_profile_patch,
} from "./core_logic";

const loc = new Localizer("en", "en", false);
const record = (changes: Partial<Settings> = {}): Settings => ({ ...default_settings(), legalVersion: "1.1-providers-7", ...changes });
const profile = (key: string, providerId: LocalProfile["providerId"], paused = false, directory = `/home/me/${key}`): LocalProfile => ({
  key,
  providerId,
  label: key,
  directory,
  paused,
});
const result = (key: string, changes: Partial<CoreConnectionResult> = {}): CoreConnectionResult => ({
  id: key.replace("token-", "") as CoreConnectionResult["id"],
  key,
  historyLoading: false,
  quotaLoading: false,
  loading: false,
  ...changes,
});
const card = (changes: Record<string, unknown> = {}) =>
  ({ id: "codex", name: "Codex", fetchedAt: 1, metrics: [], cached: false, ...changes }) as unknown as CoreConnectionResult["provider"];

describe("which providers discovery looks for", () => {
  it.each<[string, Partial<Settings>, string[]]>([
    ["every enabled provider at first", {}, ["claude", "codex", "cursor"]],
    ["not one that is connected", { liveProviders: ["codex"] }, ["claude", "cursor"]],
    ["not one the user disconnected", { ignoredLocalProviders: ["claude"] }, ["codex", "cursor"]],
    ["not one with a removal under way", { pendingCredentialRemovals: ["cursor"] }, ["claude", "codex"]],
    ["not one with a pending write", { pendingCredentialWrites: [{ id: "codex", generation: "g" }] }, ["claude", "cursor"]],
    ["not one with a profile, even a paused one", { profiles: [profile("p", "claude", true)] }, ["codex", "cursor"]],
    ["not one that is switched off", { enabled: ["codex"] }, ["codex"]],
  ])("%s", (_, changes, expected) => {
    expect(discovery_candidates(record(changes))).toEqual(expected);
  });

  it("connects only the found candidates, from the sign-in rather than a token", () => {
    const latest = record({ liveProviders: ["claude"], tokenProviders: ["cursor"] });
    expect(discovery_patch(latest, ["cursor", "claude", "bogus"], ["cursor"])).toEqual({
      liveProviders: ["claude", "cursor"],
      tokenProviders: [],
    });
  });
});

describe("the state text of a core row", () => {
  const token_codex = { liveProviders: ["codex"], tokenProviders: ["codex"] } as Partial<Settings>;
  it.each<[string, "claude" | "codex" | "cursor", Partial<Settings>, CoreConnectionResult[], string]>([
    ["demo mode, enabled", "codex", { demo: true }, [], "Sample data enabled"],
    ["demo mode, switched off", "codex", { demo: true, enabled: ["claude"] }, [], "Not connected"],
    ["not connected", "codex", {}, [], "Not connected"],
    ["profiles only", "codex", { profiles: [profile("a", "codex"), profile("b", "codex"), profile("c", "codex", true)] }, [], "2\u00a0local accounts connected"],
    ["one profile", "cursor", { profiles: [profile("a", "cursor")] }, [], "1\u00a0local account connected"],
    ["a token provider's profiles do not count", "codex", { tokenProviders: ["codex"], profiles: [profile("a", "codex")] }, [], "Not connected"],
    ["Claude history read", "claude", { liveProviders: ["claude"] }, [result("claude", { provider: card({ history: { available: true } }) })], "Connected · local history"],
    ["Claude history loading", "claude", { liveProviders: ["claude"] }, [result("claude", { historyLoading: true })], "Reading local history…"],
    ["Claude without history", "claude", { liveProviders: ["claude"] }, [], "Local profile selected"],
    [
      "earlier terms keep Claude on history",
      "claude",
      { liveProviders: ["claude"], legalVersion: "1.1-providers-6", claudeLive: true },
      [result("claude", { provider: card() })],
      "Local profile selected",
    ],
    ["live Claude reading", "claude", { liveProviders: ["claude"], claudeLive: true }, [result("claude", { provider: card() })], "Connected"],
    [
      "a cached reading after a rate limit",
      "codex",
      { liveProviders: ["codex"] },
      [result("codex", { provider: card({ cached: true }), quotaFailure: { code: "rate_limited", message: "m" } })],
      "Rate limited (cached)",
    ],
    ["a cached reading", "codex", { liveProviders: ["codex"] }, [result("codex", { provider: card({ cached: true }) })], "Cached quotas"],
    ["a token reading", "codex", token_codex, [result("token-codex", { provider: card() })], "Connected with account token"],
    ["the token's reading is the one that counts", "codex", token_codex, [result("codex", { provider: card() })], "Account token selected"],
    ["a token read running", "codex", token_codex, [result("token-codex", { quotaLoading: true })], "Reading subscription limits..."],
    ["a token read failed", "codex", token_codex, [result("token-codex", { error: "Sign in again." })], "Account token needs attention"],
    [
      "the sign-in rate limited without reading",
      "cursor",
      { liveProviders: ["cursor"] },
      [result("cursor", { quotaFailure: { code: "rate_limited", message: "m" } })],
      "Local profile selected · rate limited",
    ],
  ])("%s", (_, id, changes, results, expected) => {
    expect(core_state_text(id, record(changes), results, loc)).toBe(expected);
  });
});

describe("the settings changes of the core actions", () => {
  it("reads a token provider from its sign-in again and pauses its profiles", () => {
    const latest = record({
      demo: true,
      liveProviders: ["codex"],
      tokenProviders: ["codex", "cursor"],
      ignoredLocalProviders: ["codex"],
      enabled: ["claude"],
      profiles: [profile("a", "codex"), profile("b", "claude")],
    });
    expect(local_profile_patch(latest, "codex")).toEqual({
      demo: false,
      liveProviders: ["codex"],
      enabled: ["claude", "codex"],
      tokenProviders: ["cursor"],
      ignoredLocalProviders: [],
      profiles: [profile("a", "codex", true), profile("b", "claude")],
    });
  });

  it.each<[string, Partial<Settings>, string[]]>([
    ["adds Claude to the connections", {}, ["claude"]],
    ["leaves it out while a Claude profile reads it", { profiles: [profile("a", "claude")] }, []],
    ["adds it when every Claude profile is paused", { profiles: [profile("a", "claude", true)] }, ["claude"]],
  ])("live Claude usage %s", (_, changes, live) => {
    const patch = enable_live_claude_patch(record({ legalVersion: "1.1-providers-6", ignoredLocalProviders: ["claude"], ...changes }));
    expect(patch).toMatchObject({ legalVersion: "1.1-providers-7", claudeLive: true, liveProviders: live, ignoredLocalProviders: [] });
  });

  it("adds a profile against the latest record: the limit and the duplicate folder are checked again", () => {
    const full = record({ profiles: Array.from({ length: max_profiles }, (_, index) => profile(`p${index}`, "claude")) });
    const fresh = { key: "new", providerId: "codex" as const, label: "  Work  ", directory: "/home/me/work" };
    expect(() => add_profile_patch(full, fresh)).toThrow("This local profile could not be connected.");
    const taken = record({ profiles: [profile("old", "codex", false, "/home/me/work")] });
    expect(() => add_profile_patch(taken, fresh)).toThrow("This local profile is already connected.");
    const other_provider = record({ profiles: [profile("old", "claude", false, "/home/me/work")] });
    expect(add_profile_patch(other_provider, fresh).profiles?.at(-1)).toEqual({ ...fresh, label: "Work", paused: false });
    expect(add_profile_patch(record({ tokenProviders: ["codex"] }), fresh)).toEqual({ profiles: [{ ...fresh, label: "Work", paused: true }] });
  });

  it("switches a token provider to one profile, or throws when the profile is gone", () => {
    const latest = record({
      liveProviders: ["codex"],
      tokenProviders: ["codex"],
      profiles: [profile("a", "codex", true), profile("b", "codex", false), profile("c", "claude", true)],
    });
    expect(switch_to_profile_patch(latest, "a")).toEqual({
      tokenProviders: [],
      liveProviders: [],
      ignoredLocalProviders: ["codex"],
      enabled: ["claude", "codex", "cursor"],
      profiles: [profile("a", "codex", false), profile("b", "codex", true), profile("c", "claude", true)],
      demo: false,
    });
    expect(() => switch_to_profile_patch(latest, "gone")).toThrow("This local profile could not be connected.");
  });
});
