import { afterEach, describe, expect, it } from "vitest";
import { normalize_settings } from "../settings/record";
import { FakeShell } from "../test_support/fake_shell";
import { additional_order, sort_by_additional_order } from "./additional_order";
import { additional_plan, additional_results, read_additional, unsupported_snapshot } from "./additional_usage";
import { read_failed } from "./refresh_scheduler";

const reading = {
  id: "zai",
  name: "Z.ai",
  plan: null,
  metrics: [{ label: "Weekly", usedPercent: 20, resetAt: null }],
  amounts: [],
  fetchedAt: 77,
  cached: false,
  notice: null,
};

const connection = (id: string, extra: object = {}) => ({ id, label: `${id} account`, consentVersion: 1, ...extra });

describe("additional schedule", () => {
  it("reads the switched-on connections of ready providers without a credential write under way", () => {
    const record = normalize_settings({
      legalVersion: "1.1-providers-6",
      refreshMinutes: 30,
      additionalConnections: [connection("zai"), connection("kimi", { enabled: false }), connection("openrouter")],
      pendingCredentialWrites: [{ id: "external-openrouter", generation: "0f0e0d0c-0b0a-4908-8706-050403020100", label: "x" }],
    });
    const plans = additional_plan(record, true);
    expect(plans.map((plan) => [plan.id, plan.label, plan.entry.key, plan.entry.connection])).toEqual([
      ["zai", "zai account", "zai", "zai"],
    ]);
    expect(plans[0].entry.interval(undefined)).toBe(30 * 60_000);
    expect(additional_plan(record, false)).toEqual([]);
  });

  it("gives every connection a result, loading until its first read ends", () => {
    const plans = additional_plan(
      normalize_settings({ legalVersion: "1.1-providers-7", additionalConnections: [connection("zai"), connection("kimi")] }),
      true,
    );
    const results = additional_results(plans, (entry) =>
      entry.key === "zai" ? { loading: false, attemptedAt: 5, value: reading, error: "Cached.", retryAt: 9 } : undefined,
    );
    expect(results).toEqual([
      { id: "zai", label: "zai account", loading: false, snapshot: reading, error: "Cached.", retryAt: 9, attemptedAt: 5 },
      { id: "kimi", label: "kimi account", loading: true },
    ]);
  });
});

describe("additional reads", () => {
  let shell: FakeShell;
  afterEach(() => shell.remove());

  const rejecting = (rejection: unknown) =>
    new FakeShell({
      refresh_additional_provider: () => {
        throw rejection;
      },
    });

  it("keeps a reply that passes the check", async () => {
    shell = new FakeShell({ refresh_additional_provider: () => reading });
    await expect(read_additional("zai", true)).resolves.toEqual({ value: reading, succeededAt: 77 });
    expect(shell.calls[0].args).toEqual({ providerId: "zai", forceRefresh: true });
  });

  it("refuses a reply that fails the check", async () => {
    shell = new FakeShell({ refresh_additional_provider: () => ({ ...reading, plan: undefined }) });
    await expect(read_additional("zai", false)).resolves.toEqual({ error: unsupported_snapshot });
  });

  it.each([
    ["a sentence", "Replace the key in Connections.", { error: "Replace the key in Connections." }],
    ["an object with a message and a retry time", { code: "rate_limited", message: "Wait.", retryAt: 99 }, { error: "Wait.", retryAt: 99 }],
    ["a retry time that is not finite", { message: "Wait.", retryAt: "later" }, { error: "Wait." }],
    ["something else", 404, { error: read_failed }],
    [
      "a last reading that passes the check",
      { message: "Offline.", lastSnapshot: { ...reading, cached: true } },
      { error: "Offline.", value: { ...reading, cached: true }, succeededAt: 77 },
    ],
    ["a last reading of another provider", { message: "Offline.", lastSnapshot: { ...reading, id: "kimi" } }, { error: "Offline." }],
  ])("turns a rejection with %s into its outcome", async (_what, rejection, outcome) => {
    shell = rejecting(rejection);
    await expect(read_additional("zai", false)).resolves.toEqual(outcome);
  });
});

describe("additional order", () => {
  it("puts the stored ids first and every other provider by name", () => {
    const order = additional_order({ additionalProviderOrder: ["zai", "nobody", "kimi"] }, "en-US");
    expect(order.slice(0, 2)).toEqual(["zai", "kimi"]);
    expect(order).not.toContain("nobody");
    expect(new Set(order).size).toBe(order.length);
    const items = [{ id: "x-unknown" }, { id: "kimi" }, { id: "zai" }];
    expect(sort_by_additional_order(items, order).map((item) => item.id)).toEqual(["zai", "kimi", "x-unknown"]);
  });
});
