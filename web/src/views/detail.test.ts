import { describe, expect, it } from "vitest";
import type { CoreConnectionResult } from "../scheduler/core_usage";
import type { ProviderCard } from "../scheduler/readings";
import { live_card } from "../test_support/cards";
import { account_option_label, detail_accounts, shown_account } from "./detail";

const now = 8_000_000_000;

function result(id: ProviderCard["id"], key: string, extra: Partial<CoreConnectionResult> = {}): CoreConnectionResult {
  return { id, key, historyLoading: false, quotaLoading: false, loading: false, ...extra };
}

const codex_card = live_card("codex", [], now);
const work_card = live_card("codex", [], now, { connectionKey: "p-work", accountLabel: "Work" });

describe("detail accounts", () => {
  it("lists the provider's cards, then a stand-in for each failed connection without a card", () => {
    const results = [
      result("codex", "codex", { provider: codex_card }),
      result("codex", "token-codex", {
        label: "Account token",
        error: "Rate limited.",
        quotaFailure: { code: "rate_limited", message: "Rate limited.", retryAt: now + 60_000 },
      }),
      result("codex", "p-work", { provider: work_card }),
      result("codex", "p-quiet", { label: "Quiet" }),
      result("cursor", "cursor", { error: "Unavailable." }),
    ];
    const accounts = detail_accounts("codex", [codex_card, work_card], results, { demo: false, claude_live: false });
    expect(accounts.map((account) => [account.card.connectionKey, account.result?.key])).toEqual([
      ["codex", "codex"],
      ["p-work", "p-work"],
      ["token-codex", "token-codex"],
    ]);
    expect(accounts[2].card).toMatchObject({
      id: "codex",
      name: "Codex",
      plan: "",
      metrics: [],
      tokenOnly: true,
      quotaState: "rate_limited",
      retryAt: now + 60_000,
      accountLabel: "Account token",
    });
  });

  it.each<[string, boolean, Partial<ProviderCard>]>([
    ["Claude without live usage is history-only, without a quota state", false, { historyOnly: true, quotaState: undefined }],
    ["Claude with live usage has the failure code, or unavailable", true, { historyOnly: undefined, quotaState: "unavailable" }],
  ])("%s", (_what, claude_live, expected) => {
    const accounts = detail_accounts("claude", [], [result("claude", "claude", { error: "history could not be read" })], { demo: false, claude_live });
    expect(accounts).toHaveLength(1);
    expect(accounts[0].card.historyOnly).toBe(expected.historyOnly);
    expect(accounts[0].card.quotaState).toBe(expected.quotaState);
    expect(accounts[0].card.tokenOnly).toBe(false);
  });

  it("shows only the sample cards in demo mode", () => {
    const accounts = detail_accounts("codex", [codex_card], [result("codex", "token-codex", { error: "x" })], { demo: true, claude_live: false });
    expect(accounts).toEqual([{ card: codex_card }]);
  });
});

describe("the shown account", () => {
  const accounts = [{ card: codex_card }, { card: work_card }];
  it.each([
    ["the selected key", "p-work", "p-work"],
    ["the first without a selection", "", "codex"],
    ["the first when the selected account is gone", "p-gone", "codex"],
  ])("%s", (_what, selected, expected) => {
    expect(shown_account(accounts, selected)?.card.connectionKey).toBe(expected);
  });

  it("is none without accounts", () => {
    expect(shown_account([], "codex")).toBeUndefined();
  });
});

describe("account picker labels", () => {
  it.each([
    [undefined, "Default profile"],
    ["Default profile", "Default profile"],
    ["Account token", "Account access token"],
    ["Work", "Work"],
  ])("%s reads %s", (label, expected) => {
    expect(account_option_label({ accountLabel: label })).toBe(expected);
  });
});
