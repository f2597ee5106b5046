import { afterEach, describe, expect, it } from "vitest";
import { call_with_deadline, clear_lookup_log } from "../../commands/bridge_client";
import type { AdditionalResult } from "../../scheduler/additional_usage";
import type { CoreConnectionResult } from "../../scheduler/core_usage";
import { default_settings } from "../../settings/record";
import { live_card } from "../../test_support/cards";
import { FakeShell } from "../../test_support/fake_shell";
import { age_seconds, build_diagnostics, diagnostics_text, platform_name } from "./diagnostics";

const now = Date.UTC(2026, 4, 2, 12, 0, 0);
const secret = "sk-test-Secret-Token-0123456789";

function core_result(extra: Partial<CoreConnectionResult> = {}): CoreConnectionResult {
  return { id: "codex", key: "codex", historyLoading: false, quotaLoading: false, loading: false, ...extra };
}

describe("the diagnostics report", () => {
  let shell: FakeShell | undefined;
  afterEach(() => {
    shell?.remove();
    shell = undefined;
    clear_lookup_log();
  });

  it("writes the members in order with the states of every connection", () => {
    const card = live_card("codex", [
      { label: "Session", usedPercent: 40, resetAt: now - 1 },
      { label: "Weekly", usedPercent: 10, resetAt: now },
      { label: "Monthly", usedPercent: 10, resetAt: now + 1 },
      { label: "Other", usedPercent: 10, resetAt: null },
    ], now - 61_500, {
      cached: true,
      quotaState: "rate_limited",
      history: { today: "2026-05-02", days: [], models: [], coverageStart: null, rateTableDate: "", recordCount: 0, scannedAt: 0, periodDays: 30, available: true, partial: true },
    });
    const core = [
      core_result({ provider: card, loading: true, historyLoading: true }),
      core_result({ id: "claude", key: "claude", quotaFailure: { code: "sign_in_required", message: "Sign in" } }),
    ];
    const additional: AdditionalResult[] = [
      {
        id: "zai",
        label: "Mine",
        loading: false,
        error: "Rate limited",
        snapshot: { id: "zai", name: "Z.ai", plan: null, metrics: [{ label: "5 hours", usedPercent: 2, resetAt: null }], amounts: [], fetchedAt: now + 1_000, cached: true, notice: null, warning: true },
      },
      { id: "not-in-catalogue", label: "x", loading: true },
    ];
    const report = build_diagnostics({ ...default_settings(), refreshMinutes: 15, historyDays: 90 }, core, additional, {
      now,
      in_shell: true,
      user_agent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15",
      lookups: [],
    });
    expect(Object.keys(report)).toEqual([
      "kind", "formatVersion", "appVersion", "buildId", "generatedAt", "runtime", "platform", "scope", "timingScope", "settings", "core", "additional", "lookups",
    ]);
    expect(report).toMatchObject({
      kind: "TallyvaneDiagnostics",
      formatVersion: 1,
      appVersion: "0.1.5",
      generatedAt: "2026-05-02T12:00:00.000Z",
      runtime: "native",
      platform: "other",
      settings: { refreshMinutes: 15, historyDays: 90, demo: false },
    });
    expect(report.buildId).toMatch(/^[0-9a-f]{12}$/);
    expect(report.core).toEqual([
      { provider: "codex", pending: true, historyPending: true, quotaState: "rate_limited", cached: true, ageSeconds: 61, quotaWindows: 4, expiredWindows: 2, history: { available: true, partial: true, days: 0 } },
      { provider: "claude", pending: false, historyPending: false, quotaState: "sign_in_required", cached: false, ageSeconds: null, quotaWindows: 0, expiredWindows: 0, history: null },
    ]);
    expect(report.additional).toEqual([
      { provider: "zai", source: "api", pending: false, failed: true, cached: true, warning: true, ageSeconds: "future", quotaWindows: 1, reportedAmountFields: 0 },
      { provider: "unknown", source: "unknown", pending: true, failed: false, cached: false, warning: false, ageSeconds: null, quotaWindows: 0, reportedAmountFields: 0 },
    ]);
  });

  it.each([
    [undefined, null],
    [Number.NaN, null],
    [now + 1, "future"],
    [now, 0],
    [now - 999, 0],
    [now - 1_000, 1],
  ])("gives a reading fetched at %s the age %j", (fetched, age) => {
    expect(age_seconds(fetched, now)).toBe(age);
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4)", "macOS"],
    ["something MAC-like", "macOS"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "other"],
  ])("names the platform of %s", (agent, name) => {
    expect(platform_name(agent)).toBe(name);
  });

  it("never carries a credential, label, folder or message", async () => {
    shell = new FakeShell({ refresh_provider: () => Promise.reject({ code: "unavailable", message: `bad ${secret}` }) });
    await call_with_deadline("refresh_provider", { providerId: secret, token: secret }).catch(() => {});
    const settings = {
      ...default_settings(),
      profiles: [{ key: "p1", providerId: "codex" as const, label: secret, directory: `/home/me/${secret}`, paused: false }],
      additionalConnections: [{ id: "zai", label: secret, consentVersion: 1 as const, enabled: true }],
      pendingCredentialWrites: [{ id: "external-zai", generation: "0d1b8c3e-6a5f-4b7e-9c2d-1e0f3a4b5c6d", label: secret }],
    };
    const card = live_card("codex", [{ label: secret, usedPercent: 12, resetAt: null }], now, { accountLabel: secret, plan: secret });
    const text = diagnostics_text(
      build_diagnostics(
        settings,
        [core_result({ key: secret, label: secret, provider: card, error: secret, quotaFailure: { code: "unavailable", message: secret } })],
        [{ id: "zai", label: secret, loading: false, error: secret }],
        { now },
      ),
    );
    expect(text).not.toContain("Secret-Token");
    expect(text).not.toContain("/home/me");
    expect(JSON.parse(text).lookups).toEqual([
      expect.objectContaining({ command: "refresh_provider", provider: "unknown", outcome: "unavailable" }),
    ]);
  });
});
