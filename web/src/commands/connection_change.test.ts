import { afterEach, describe, expect, it } from "vitest";
import { normalize_settings, type Settings, type SettingsPatch } from "../settings/record";
import { settings_key, settings_not_saved, SettingsStore } from "../settings/store";
import { FakeShell, type Call } from "../test_support/fake_shell";
import { MemoryStorage } from "../test_support/memory_storage";
import {
  change_saved_connection,
  checking_token,
  discard_pending_write,
  finish_removal,
  resume_connection,
  resume_pending_write,
  revert_settings_patch,
  settle_pending_write,
} from "./connection_change";

const uuid_v4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const generation = "11111111-2222-4333-8444-555555555555";
const snapshot = { id: "codex", metrics: [{ label: "Session", usedPercent: 10, resetAt: null }] };

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.remove();
  shell = undefined;
});

function settings_store(record: Record<string, unknown> = {}) {
  const storage = new MemoryStorage({ [settings_key]: JSON.stringify(record) });
  const store = new SettingsStore(storage);
  const writer = (update: Parameters<SettingsStore["update_settings"]>[0]) => store.update_settings(update);
  const stored = () => JSON.parse(storage.items.get(settings_key) as string) as Settings;
  return { storage, store, writer, stored };
}

/** A back end that posts the change message, waits for the page's answer and commits on saved. */
function committing(result: unknown, on_finish?: (finish: Call) => void) {
  return async (args: Record<string, unknown>, fake: FakeShell) => {
    const before = fake.calls.length;
    fake.post(args.ready, 0, { id: 7, snapshot: result });
    const finish = await fake.next_call("finish_connection_change", before);
    on_finish?.(finish);
    if (finish.args.saved !== true) throw "connection_settings_unavailable";
    return result;
  };
}

describe("change_saved_connection writing a credential", () => {
  it("stores the pending write before answering, then enables the connection", async () => {
    const { store, writer, stored } = settings_store({ liveProviders: [], enabled: ["claude"] });
    let at_finish: Settings | undefined;
    shell = new FakeShell({
      connect_account_token: committing(snapshot, () => (at_finish = stored())),
      finish_connection_change: () => null,
    });
    const result = await change_saved_connection("connect_account_token", { providerId: "codex", token: " t " }, writer, () => ({}));
    expect(result).toEqual(snapshot);

    const [connect] = shell.calls;
    expect(connect.args).toEqual({ providerId: "codex", token: " t ", ready: expect.any(String), generation: expect.stringMatching(uuid_v4) });
    // The record was in storage, with the pending write, when the answer left.
    expect(at_finish?.pendingCredentialWrites).toEqual([{ id: "codex", generation: connect.args.generation }]);
    expect(shell.calls[1]).toEqual({ cmd: "finish_connection_change", args: { id: 7, saved: true } });

    expect(store.latest()).toMatchObject({
      pendingCredentialWrites: [],
      liveProviders: ["codex"],
      tokenProviders: ["codex"],
      enabled: ["claude", "codex"],
      demo: false,
    });
  });

  it("answers saved false and reports the save failure when the store fails", async () => {
    const { storage, store, writer } = settings_store();
    shell = new FakeShell({
      connect_account_token: committing(snapshot, () => {
        storage.fail_writes = false;
      }),
      finish_connection_change: () => null,
    });
    const original = shell;
    storage.fail_writes = true;
    await expect(change_saved_connection("connect_account_token", { providerId: "cursor", token: "t" }, writer, () => ({}))).rejects.toBe(
      settings_not_saved,
    );
    expect(original.calls.find((call) => call.cmd === "finish_connection_change")?.args).toEqual({ id: 7, saved: false });
    expect(store.latest().pendingCredentialWrites ?? []).toEqual([]);
  });

  it.each([
    [true, "finishes the connection as if the command had succeeded", undefined],
    [false, "drops the pending write and rejects with the command's rejection", "The reply was lost."],
  ])("after a lost reply asks whether the credential was saved: %s %s", async (matches, _what, rejection) => {
    const { store, writer } = settings_store();
    shell = new FakeShell({
      connect_account_token: async (args, fake) => {
        await committing(snapshot)(args, fake);
        throw "The reply was lost.";
      },
      finish_connection_change: () => null,
      saved_connection_matches: () => matches,
    });
    const change = change_saved_connection("connect_account_token", { providerId: "codex", token: "t" }, writer, () => ({}));
    if (matches) await expect(change).resolves.toBeUndefined();
    else await expect(change).rejects.toBe(rejection);
    const check = shell.calls.find((call) => call.cmd === "saved_connection_matches");
    expect(check?.args).toEqual({ connectionId: "codex", generation: shell.calls[0].args.generation });
    expect(store.latest().pendingCredentialWrites).toEqual([]);
    expect(store.latest().liveProviders).toEqual(matches ? ["codex"] : []);
  });

  it("rejects with Resume connection when the check answers something other than a boolean", async () => {
    const { writer } = settings_store();
    shell = new FakeShell({
      connect_account_token: async (args, fake) => {
        await committing(snapshot)(args, fake);
        throw "lost";
      },
      finish_connection_change: () => null,
      saved_connection_matches: () => "yes",
    });
    await expect(change_saved_connection("connect_account_token", { providerId: "codex", token: "t" }, writer, () => ({}))).rejects.toBe(
      resume_connection,
    );
  });

  it("refuses a second change of the same connection while one runs, without calling anything", async () => {
    const { writer } = settings_store();
    let release: () => void = () => {};
    shell = new FakeShell({ connect_account_token: () => new Promise<void>((resolve) => (release = resolve)) });
    const first = change_saved_connection("connect_account_token", { providerId: "codex", token: "a" }, writer, () => ({}));
    await expect(change_saved_connection("forget_account_token", { providerId: "codex" }, writer, () => ({}))).rejects.toBe(checking_token);
    expect(shell.names()).toEqual(["connect_account_token"]);
    release();
    await first;
  });

  it("answers saved false with Resume connection while another pending write is recorded", async () => {
    const { writer, store } = settings_store({ pendingCredentialWrites: [{ id: "codex", generation }] });
    shell = new FakeShell({ connect_account_token: committing(snapshot), finish_connection_change: () => null });
    await expect(change_saved_connection("connect_account_token", { providerId: "codex", token: "t" }, writer, () => ({}))).rejects.toBe(
      resume_connection,
    );
    expect(shell.calls[1].args).toEqual({ id: 7, saved: false });
    expect(store.latest().pendingCredentialWrites).toEqual([{ id: "codex", generation }]);
  });

  it("answers saved false when the reading on the channel fails validation", async () => {
    const { writer, store } = settings_store();
    shell = new FakeShell({ connect_additional_provider: committing({ id: "other" }), finish_connection_change: () => null });
    const validate = (reading: unknown) => {
      if ((reading as { id: string }).id !== "zai") throw new Error("The provider returned an unsupported usage snapshot.");
    };
    await expect(
      change_saved_connection("connect_additional_provider", { providerId: "zai", token: "k" }, writer, () => ({}), { label: "Z", validate }),
    ).rejects.toBe("The provider returned an unsupported usage snapshot.");
    expect(shell.calls[1].args.saved).toBe(false);
    expect(store.latest().pendingCredentialWrites ?? []).toEqual([]);
  });

  it("reports a failed answer to the back end as a save failure", async () => {
    const { writer } = settings_store();
    shell = new FakeShell({
      connect_account_token: async (args, fake) => {
        fake.post(args.ready, 0, { id: 3, snapshot });
        await fake.next_call("finish_connection_change");
        await new Promise((resolve) => setTimeout(resolve, 0));
        throw "connection_settings_unavailable";
      },
      finish_connection_change: () => {
        throw "The change is no longer waiting.";
      },
      saved_connection_matches: () => false,
    });
    await expect(change_saved_connection("connect_account_token", { providerId: "codex", token: "t" }, writer, () => ({}))).rejects.toBe(
      settings_not_saved,
    );
  });

  it("records the label with the pending write of an additional provider and appends the connection", async () => {
    const { store, writer } = settings_store({ additionalConnections: [{ id: "zai", label: "Old", consentVersion: 1, enabled: false }] });
    let pending: unknown;
    shell = new FakeShell({
      connect_additional_provider: committing({ id: "zai" }, () => (pending = store.latest().pendingCredentialWrites)),
      finish_connection_change: () => null,
    });
    await change_saved_connection("connect_additional_provider", { providerId: "zai", token: "k" }, writer, () => ({ demo: false }), { label: "Work" });
    expect(pending).toEqual([{ id: "external-zai", generation: shell.calls[0].args.generation, label: "Work" }]);
    expect(store.latest().additionalConnections).toEqual([{ id: "zai", label: "Work", consentVersion: 1, enabled: true }]);
  });

  it("ignores a message that arrives after the change ended", async () => {
    const { store, writer } = settings_store();
    let channel: unknown;
    shell = new FakeShell({
      connect_additional_provider: (args) => {
        channel = args.ready;
        return { id: "kiro" };
      },
    });
    // A local provider writes no credential: nothing is stored without its message.
    await change_saved_connection("connect_additional_provider", { providerId: "kiro", token: "" }, writer, () => ({ demo: true }));
    shell.post(channel, 0, { id: 9, snapshot: null });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.names()).toEqual(["connect_additional_provider"]);
    expect(store.latest().demo).toBe(false);
  });
});

describe("change_saved_connection changing settings only or removing", () => {
  it("applies the settings patch for a local provider and sends no generation", async () => {
    const { store, writer } = settings_store();
    shell = new FakeShell({ connect_additional_provider: committing({ id: "kiro" }), finish_connection_change: () => null });
    await change_saved_connection("connect_additional_provider", { providerId: "kiro", token: "" }, writer, () => ({
      additionalConnections: [{ id: "kiro", label: "Kiro", consentVersion: 1, enabled: true }],
    }));
    expect(shell.calls[0].args).not.toHaveProperty("generation");
    expect(store.latest().additionalConnections).toEqual([{ id: "kiro", label: "Kiro", consentVersion: 1, enabled: true }]);
    expect(store.latest().pendingCredentialRemovals).toEqual([]);
  });

  it("records the removal while the back end removes, and clears it afterwards", async () => {
    const { store, writer } = settings_store({ liveProviders: ["codex"], tokenProviders: ["codex"] });
    let during: unknown;
    shell = new FakeShell({
      forget_account_token: committing(null, () => (during = store.latest().pendingCredentialRemovals)),
      finish_connection_change: () => null,
    });
    await change_saved_connection("forget_account_token", { providerId: "codex" }, writer, (s) => ({
      liveProviders: s.liveProviders.filter((id) => id !== "codex"),
    }));
    expect(during).toEqual(["codex"]);
    expect(store.latest()).toMatchObject({ liveProviders: [], pendingCredentialRemovals: [] });
  });

  it("reverts its patch when the command fails, keeping what another change did meanwhile", async () => {
    const { store, writer } = settings_store({ liveProviders: ["codex", "cursor"], ignoredLocalProviders: [], theme: "dark" });
    shell = new FakeShell({
      forget_account_token: async (args, fake) => {
        await committing(null)(args, fake);
        // Another change lands before this one fails.
        store.update_settings((s) => ({ liveProviders: [...s.liveProviders, "claude"], theme: "light" }));
        throw "The saved token could not be removed.";
      },
      finish_connection_change: () => null,
    });
    await expect(
      change_saved_connection("forget_account_token", { providerId: "codex" }, writer, (s) => ({
        liveProviders: s.liveProviders.filter((id) => id !== "codex"),
        ignoredLocalProviders: [...s.ignoredLocalProviders, "codex"],
      })),
    ).rejects.toBe("The saved token could not be removed.");
    expect(store.latest()).toMatchObject({
      liveProviders: ["cursor", "claude", "codex"],
      ignoredLocalProviders: [],
      pendingCredentialRemovals: [],
      theme: "light",
    });
  });

  it("maps connection_settings_unavailable to the save message", async () => {
    const { writer } = settings_store();
    shell = new FakeShell({
      forget_additional_provider: () => {
        throw { code: "unavailable", message: "connection_settings_unavailable" };
      },
    });
    await expect(change_saved_connection("forget_additional_provider", { providerId: "zai" }, writer, () => ({}))).rejects.toBe(settings_not_saved);
  });

  it("passes any other rejection on unchanged", async () => {
    const { writer } = settings_store();
    const rejection = { code: "unavailable", message: "The key was refused." };
    shell = new FakeShell({
      connect_account_token: () => {
        throw rejection;
      },
    });
    await expect(change_saved_connection("connect_account_token", { providerId: "codex", token: "t" }, writer, () => ({}))).rejects.toEqual(rejection);
  });
});

describe("pending writes", () => {
  it("finish_removal completes only a removal still recorded", async () => {
    shell = new FakeShell({ forget_account_token: committing(null), finish_connection_change: () => null });
    const recorded = settings_store({ pendingCredentialRemovals: ["cursor"] });
    await finish_removal("cursor", false, recorded.writer);
    expect(recorded.store.latest().pendingCredentialRemovals).toEqual([]);

    const none = settings_store({ pendingCredentialRemovals: [] });
    shell.remove();
    shell = new FakeShell({ forget_account_token: committing(null), finish_connection_change: () => null });
    await expect(finish_removal("cursor", false, none.writer)).rejects.toBe(settings_not_saved);
    expect(shell.calls[1].args.saved).toBe(false);
  });

  it("discard_pending_write forgets a core connection that was waiting", async () => {
    const { store, writer } = settings_store({
      liveProviders: ["cursor"],
      tokenProviders: [],
      pendingCredentialWrites: [{ id: "cursor", generation }],
    });
    shell = new FakeShell({ forget_account_token: committing(null), finish_connection_change: () => null });
    await discard_pending_write({ id: "cursor", generation }, writer);
    expect(shell.calls[0]).toMatchObject({ cmd: "forget_account_token", args: { providerId: "cursor" } });
    expect(shell.calls[1].args.saved).toBe(true);
    expect(store.latest()).toMatchObject({
      liveProviders: [],
      tokenProviders: ["cursor"],
      ignoredLocalProviders: ["cursor"],
      pendingCredentialWrites: [],
      pendingCredentialRemovals: [],
    });
  });

  it("discard_pending_write forgets an additional connection that was waiting", async () => {
    const { store, writer } = settings_store({
      additionalConnections: [{ id: "zai", label: "Z", consentVersion: 1 }, { id: "kimi", label: "K", consentVersion: 1 }],
      pendingCredentialWrites: [{ id: "external-zai", generation, label: "Z" }],
    });
    shell = new FakeShell({ forget_additional_provider: committing(null), finish_connection_change: () => null });
    await discard_pending_write({ id: "external-zai", generation, label: "Z" }, writer);
    expect(shell.calls[0]).toMatchObject({ cmd: "forget_additional_provider", args: { providerId: "zai" } });
    expect(store.latest().additionalConnections?.map((c) => c.id)).toEqual(["kimi"]);
    expect(store.latest().pendingCredentialWrites).toEqual([]);
  });

  it.each([
    [true, ["codex"]],
    [false, []],
  ])("resume_pending_write settles the write with the answer %s", async (matches, live) => {
    const { store, writer } = settings_store({ pendingCredentialWrites: [{ id: "codex", generation }] });
    shell = new FakeShell({ saved_connection_matches: () => matches });
    await resume_pending_write({ id: "codex", generation }, writer);
    expect(store.latest().pendingCredentialWrites).toEqual([]);
    expect(store.latest().liveProviders).toEqual(live);
  });

  it("resume_pending_write does nothing while its connection is busy, and reports a failed store", async () => {
    const { storage, writer } = settings_store({ pendingCredentialWrites: [{ id: "codex", generation }] });
    let release: () => void = () => {};
    shell = new FakeShell({ connect_account_token: () => new Promise<void>((resolve) => (release = resolve)), saved_connection_matches: () => true });
    const running = change_saved_connection("connect_account_token", { providerId: "codex", token: "t" }, writer, () => ({}));
    await resume_pending_write({ id: "codex", generation }, writer);
    expect(shell.names()).toEqual(["connect_account_token"]);
    release();
    await running;
    storage.fail_writes = true;
    await expect(resume_pending_write({ id: "codex", generation }, writer)).rejects.toBe(settings_not_saved);
  });
});

describe("settle_pending_write", () => {
  const with_writes = (extra: Record<string, unknown> = {}) =>
    normalize_settings({
      pendingCredentialWrites: [{ id: "external-zai", generation, label: "Z" }, { id: "cursor", generation }],
      ...extra,
    });

  it.each<[string, Settings, { id: string; generation: string; label?: string }, boolean, SettingsPatch]>([
    ["another generation", with_writes(), { id: "cursor", generation: generation.replace("1", "9") }, true, {}],
    [
      "not saved: only the write goes",
      with_writes(),
      { id: "cursor", generation },
      false,
      { pendingCredentialWrites: [{ id: "external-zai", generation, label: "Z" }] },
    ],
    [
      "a saved core write enables the connection once",
      with_writes({ liveProviders: ["cursor"], enabled: ["claude"], pendingCredentialRemovals: ["cursor", "codex"] }),
      { id: "cursor", generation },
      true,
      {
        pendingCredentialWrites: [{ id: "external-zai", generation, label: "Z" }],
        pendingCredentialRemovals: ["codex"],
        demo: false,
        liveProviders: ["cursor"],
        tokenProviders: ["cursor"],
        enabled: ["claude", "cursor"],
      },
    ],
    [
      "a saved additional write replaces its connection, last",
      with_writes({
        additionalConnections: [
          { id: "zai", label: "Old", consentVersion: 1, enabled: false },
          { id: "kimi", label: "K", consentVersion: 1 },
        ],
      }),
      { id: "external-zai", generation, label: "Z" },
      true,
      {
        pendingCredentialWrites: [{ id: "cursor", generation }],
        pendingCredentialRemovals: [],
        demo: false,
        additionalConnections: [
          { id: "kimi", label: "K", consentVersion: 1, enabled: true },
          { id: "zai", label: "Z", consentVersion: 1, enabled: true },
        ],
      },
    ],
  ])("%s", (_what, settings, write, saved, expected) => {
    expect(settle_pending_write(settings, write, saved)).toEqual(expected);
  });
});

describe("revert_settings_patch", () => {
  const before = normalize_settings({ liveProviders: ["codex"], theme: "dark", legalVersion: "1" });
  it.each<[string, Record<string, unknown>, SettingsPatch, SettingsPatch]>([
    ["an untouched key goes back", { theme: "light" }, { theme: "light" }, { theme: "dark" }],
    ["a key changed since stays", { theme: "system" }, { theme: "light" }, {}],
    ["a key the patch added is removed again", { trayPin: { provider: "codex", connection: "codex" } }, { trayPin: { provider: "codex", connection: "codex" } }, { trayPin: undefined }],
    ["an unchanged list goes back whole", { liveProviders: ["cursor"] }, { liveProviders: ["cursor"] }, { liveProviders: ["codex"] }],
    [
      "a list changed since loses only what the patch added and regains what it removed",
      { liveProviders: ["cursor", "claude"] },
      { liveProviders: ["cursor"] },
      { liveProviders: ["claude", "codex"] },
    ],
    ["a list absent before counts as empty", { expandedCards: ["x", "y"] }, { expandedCards: ["x"] }, { expandedCards: ["y"] }],
  ])("%s", (_what, current_changes, patch, expected) => {
    const current = { ...before, ...current_changes } as Settings;
    expect(revert_settings_patch(current, before, patch)).toEqual(expected);
  });
});
