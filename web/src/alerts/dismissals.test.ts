import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../test_support/memory_storage";
import { dismissals_key, DismissalStore, read_dismissals } from "./dismissals";

describe("alert dismissals", () => {
  it.each([
    ["nothing stored", undefined, []],
    ["text that is not JSON", "[", []],
    ["an object", '{"a":1}', []],
    ["a list with other values", '["a", 1, null, "b"]', ["a", "b"]],
    ["more than 100 keys", JSON.stringify(Array.from({ length: 105 }, (_, index) => `k${index}`)), Array.from({ length: 100 }, (_, index) => `k${index + 5}`)],
  ])("reads %s", (_what, text, keys) => {
    const storage = new MemoryStorage(text === undefined ? {} : { [dismissals_key]: text });
    expect(read_dismissals(storage)).toEqual(keys);
  });

  it("moves a dismissed key to the end, keeps the last 100 and stores them", () => {
    const storage = new MemoryStorage({ [dismissals_key]: JSON.stringify(Array.from({ length: 100 }, (_, index) => `k${index}`)) });
    const store = new DismissalStore(storage);
    store.dismiss("k0");
    store.dismiss("new");
    const stored = JSON.parse(storage.items.get(dismissals_key) ?? "[]");
    expect(stored).toHaveLength(100);
    expect(stored.slice(-2)).toEqual(["k0", "new"]);
    expect(stored[0]).toBe("k2");
  });

  it("keeps a dismissal in the page when the store cannot be written", () => {
    const storage = new MemoryStorage();
    storage.fail_writes = true;
    const store = new DismissalStore(storage);
    store.dismiss("a");
    expect(store.list()).toEqual(["a"]);
  });

  it("reads the list again when another page changes it or clears the store", () => {
    const storage = new MemoryStorage();
    const store = new DismissalStore(storage);
    const target = new EventTarget();
    const stop = store.watch_other_pages(target as unknown as Window);
    storage.items.set(dismissals_key, '["x"]');
    target.dispatchEvent(Object.assign(new Event("storage"), { key: "other" }));
    expect(store.list()).toEqual([]);
    target.dispatchEvent(Object.assign(new Event("storage"), { key: dismissals_key }));
    expect(store.list()).toEqual(["x"]);
    storage.items.clear();
    target.dispatchEvent(Object.assign(new Event("storage"), { key: null }));
    expect(store.list()).toEqual([]);
    stop();
  });
});
