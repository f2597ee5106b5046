import { describe, expect, it } from "vitest";
import { findCatalogEntry } from "../../catalog";
import type { AdditionalResult } from "../../scheduler/additional_usage";
import { additional_order } from "../../scheduler/additional_order";
import { default_settings, type AdditionalConnection, type Settings } from "../../settings/record";
import {
  can_connect,
  connect_additional_patch,
  connection_label,
  credential_text,
  picker_lists,
  request_hosts,
  type PickerFilter,
} from "./picker_logic";

const connection = (id: string, label = id): AdditionalConnection => ({ id, label, consentVersion: 1, enabled: true });
const failed = (id: string): AdditionalResult => ({ id, label: id, loading: false, error: "Usage could not be read." });
const ok = (id: string): AdditionalResult => ({ id, label: id, loading: false });

function lists(search: string, filter: PickerFilter, settings: Partial<Settings> = {}, results: AdditionalResult[] = []) {
  const record = { ...default_settings(), ...settings };
  return picker_lists(record, results, additional_order(record, "en"), search, filter);
}
const ids = (entries: { entry: { id: string } }[]) => entries.map((item) => item.entry.id);
// The ready API providers the host settings have no address for yet.
const without_address = [
  "synthetic", "crofai", "pioneer", "factory", "factory-eu", "grok", "kimi", "minimax", "minimax-cn", "commandcode",
  "neuralwatt", "alibaba", "alibaba-cn",
];

describe("the picker's lists", () => {
  const connected: Partial<Settings> = {
    additionalConnections: [connection("zai", "Work GLM"), connection("kiro"), connection("duckai")],
  };
  const results = [failed("zai"), ok("kiro")];

  it.each<[string, string, PickerFilter, (main: string[], other: string[]) => void]>([
    ["a search on the name keeps both Z.ai entries", "zai", "all", (main) => expect(main).toEqual(["zai", "zai-cn"])],
    ["the search is trimmed and ignores case", "  Z.AI ", "all", (main) => expect(main).toEqual(["zai", "zai-cn"])],
    ["a search matches the connection's label", "work glm", "all", (main) => expect(main).toEqual(["zai"])],
    ["a search matches the id", "zai-cn", "all", (main) => expect(main).toEqual(["zai-cn"])],
    [
      "connected keeps every stored connection, a research one too",
      "",
      "connected",
      (main) => expect(main.sort()).toEqual(["duckai", "kiro", "zai"]),
    ],
    ["attention keeps connected entries whose read failed", "", "attention", (main) => expect(main).toEqual(["zai"])],
    [
      "a source filter keeps ready entries of that source only",
      "",
      "local",
      (main) => expect(main.sort()).toEqual(["cline", "jetbrains", "kiro", "muse", "pi", "xal", "zcode"]),
    ],
    ["cli", "", "cli", (main) => expect(main.sort()).toEqual(["byteplus", "qoder"])],
    ["nothing matches", "no such provider", "all", (main, other) => expect([main, other]).toEqual([[], []])],
    [
      "an unconnected research entry is only in the second list",
      "copilot",
      "all",
      (main, other) => {
        expect(main).toEqual(["copilot"]);
        expect(other).toEqual(["microsoft-copilot"]);
      },
    ],
    ["a connected research entry stays in the main list", "duck", "all", (main, other) => expect([main, other]).toEqual([["duckai"], []])],
  ])("%s", (_, search, filter, check) => {
    const { main, other } = lists(search, filter, connected, results);
    check(ids(main), other.map((entry) => entry.id));
  });

  it("lists the entries this build can read in the stored order first, then by name", () => {
    const { all, other } = lists("", "all", { additionalProviderOrder: ["zed", "amp"] });
    expect(ids(all).slice(0, 4)).toEqual(["zed", "amp", "antigravity", "byteplus"]);
    expect(all).toHaveLength(42 - without_address.length);
    expect(other.map((entry) => entry.id).sort()).toEqual([...without_address, "duckai", "microsoft-copilot"].sort());
  });

  it.each(without_address)("shows %s, which has no address yet, as not available in this build", (id) => {
    const { main, other } = lists(id, "all");
    expect([ids(main).includes(id), other.map((entry) => entry.id).includes(id)]).toEqual([false, true]);
    expect(lists(id, "api").other).toEqual([]);
    // Connected by an earlier build or an imported file: listed, so that it can be disconnected.
    expect(ids(lists(id, "all", { additionalConnections: [connection(id)] }).main)).toContain(id);
  });

  it("ignores a stored connection whose id is not in the catalogue", () => {
    const { all } = lists("", "connected", { additionalConnections: [connection("gone")] });
    expect(all.some((item) => item.connection !== undefined)).toBe(false);
  });
});

describe("what a connect sends and stores", () => {
  const gemini = findCatalogEntry("gemini")!;
  const deepseek = findCatalogEntry("deepseek")!;

  it("sends a key without scope exactly as typed, and one with scope inside a JSON object", () => {
    expect(credential_text(deepseek, "  sk-1 ", "ignored")).toBe("  sk-1 ");
    expect(JSON.parse(credential_text(gemini, " tok ", "  my-project "))).toEqual({ accessToken: " tok ", projectId: "my-project" });
  });

  it.each([
    ["Work", "Work"],
    ["   ", "Gemini CLI"],
    ["\u0007Team\u007f a\nb ", "Team ab"],
    ["", "Gemini CLI"],
  ])("stores the label %j as %j", (typed, stored) => {
    expect(connection_label(typed, gemini.name)).toBe(stored);
  });

  it.each<[string, Parameters<typeof can_connect>[1], boolean]>([
    ["everything given", { credential: "k", scope_value: "p", acknowledged: true, busy: false }, true],
    ["box not ticked", { credential: "k", scope_value: "p", acknowledged: false, busy: false }, false],
    ["blank key", { credential: "  ", scope_value: "p", acknowledged: true, busy: false }, false],
    ["blank scope", { credential: "k", scope_value: " ", acknowledged: true, busy: false }, false],
    ["busy", { credential: "k", scope_value: "p", acknowledged: true, busy: true }, false],
  ])("the connect button of a scoped key provider: %s", (_, form, allowed) => {
    expect(can_connect(gemini, form)).toBe(allowed);
  });

  it("lets a local provider connect with the box alone", () => {
    const kiro = findCatalogEntry("kiro")!;
    expect(can_connect(kiro, { credential: "", scope_value: "", acknowledged: true, busy: false })).toBe(true);
  });

  it("replaces the provider's earlier connection and appends it last", () => {
    const latest = { ...default_settings(), demo: true, additionalConnections: [connection("zai", "Old"), connection("amp")] };
    expect(connect_additional_patch(latest, "zai", "New")).toEqual({
      demo: false,
      additionalConnections: [connection("amp"), connection("zai", "New")],
    });
  });

  it("names each request host once, in request order", () => {
    expect(request_hosts(findCatalogEntry("openrouter")!)).toEqual(["openrouter.ai"]);
    expect(request_hosts({ requests: [{ key: "a", path: "/a", url: "" }, { key: "b", path: "/b", url: "https://x.test/b" }] })).toEqual([
      "x.test",
    ]);
  });
});
