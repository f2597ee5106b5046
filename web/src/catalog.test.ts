import { describe, expect, it } from "vitest";
import providersFile from "../../data/providers.json";
import { catalog, findCatalogEntry, is_available } from "./catalog";

describe("catalog", () => {
  it("holds the data file's entries in order, with every member unchanged", () => {
    const file = providersFile as Record<string, unknown>[];
    expect(catalog).toHaveLength(44);
    catalog.forEach((entry, index) => {
      const { dashboard, docs, requests, ...members } = entry;
      const { requests: fileRequests, ...fileMembers } = file[index] as { requests: Record<string, unknown>[] };
      expect(Object.keys(entry)).toEqual([...Object.keys(file[index]), "dashboard", "docs"]);
      expect(members).toEqual(fileMembers);
      expect(requests.map(({ url, ...request }) => request)).toEqual(fileRequests);
      expect(typeof dashboard + typeof docs).toBe("stringstring");
    });
  });

  it("takes addresses from the host settings as the native catalogue does", () => {
    const deepseek = findCatalogEntry("deepseek");
    expect(deepseek?.dashboard).toBe("https://platform.deepseek.com/usage");
    expect(deepseek?.requests.map((request) => request.url)).toEqual(["https://api.deepseek.com/user/balance"]);
    // No origin known: no address at all.
    expect(findCatalogEntry("pioneer")?.requests.map((request) => request.url)).toEqual([""]);
    expect(findCatalogEntry("pioneer")?.dashboard).toBe("");
  });

  it("offers a provider read by requests as available only with an https address for each", () => {
    const available = catalog.filter(is_available);
    const without = available.flatMap((entry) => entry.requests.filter((request) => !request.url.startsWith("https://")).map(() => entry.id));
    expect(without).toEqual([]);
    expect(available.filter((entry) => entry.source === "api").length).toBeGreaterThan(0);
    expect(catalog.filter((entry) => entry.state === "research").some(is_available)).toBe(false);
  });

  it("looks entries up by exact id", () => {
    expect(findCatalogEntry("zai-cn")?.name).toBe("Z.ai China (BigModel)");
    expect(findCatalogEntry("DeepSeek")).toBeUndefined();
    expect(findCatalogEntry("")).toBeUndefined();
  });
});
