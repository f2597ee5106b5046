import { describe, expect, it } from "vitest";
import type { CoreConnectionResult } from "../scheduler/core_usage";
import { normalize_settings, type Settings } from "../settings/record";
import { account_option_label, detail_accounts } from "./detail";

const now = 5_000_000_000;
const minute = 60_000;

const settings = (value: Record<string, unknown> = {}): Settings => normalize_settings({ legalVersion: "1.1-providers-7", ...value });

function result(id: CoreConnectionResult["id"], extra: Partial<CoreConnectionResult> = {}): CoreConnectionResult {
  return { id, key: id, historyLoading: false, quotaLoading: false, loading: false, ...extra };
}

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

describe("the accounts of a core detail view", () => {
  it("adds a placeholder account for a result that failed without a card", () => {
    const failed = result("codex", {
      key: "token-codex",
      label: "Account token",
      error: "Sign in again.",
      quotaFailure: { code: "sign_in_required", message: "Sign in again.", retryAt: now + minute },
    });
    const [placeholder] = detail_accounts("codex", [], [failed, result("claude", { error: "x" })], settings());
    expect(placeholder).toMatchObject({ id: "codex", tokenOnly: true, quotaState: "sign_in_required", retryAt: now + minute, connectionKey: "token-codex", accountLabel: "Account token" });
    const [history_only] = detail_accounts("claude", [], [result("claude", { error: "x" })], settings());
    expect(history_only.historyOnly).toBe(true);
    expect(history_only.quotaState).toBeUndefined();
    expect(detail_accounts("codex", [], [failed], { ...settings(), demo: true })).toEqual([]);
  });
});
