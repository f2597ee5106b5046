import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { activate, active_language, LanguageSetup, load_pack, loading_class, set_pack_loaders, t, type LanguageSetupHooks } from "./engine";
import { english_pack, type Pack } from "./localizer";

// The document element as far as the engine touches it.
const root = { lang: "", dir: "", classes: new Set<string>() };
const fake_document = {
  documentElement: {
    get lang() {
      return root.lang;
    },
    set lang(value: string) {
      root.lang = value;
    },
    get dir() {
      return root.dir;
    },
    set dir(value: string) {
      root.dir = value;
    },
    classList: { remove: (name: string) => root.classes.delete(name), add: (name: string) => root.classes.add(name) },
  },
};

const french: Pack = {
  messages: { ...english_pack.messages, panel: { ...english_pack.messages.panel, demo: "Démo" } },
  native: { Weekly: "Hebdomadaire" },
};

type Gate = { resolve: () => void; reject: () => void; calls: number };

function gated_loaders(ids: Record<string, Pack | "broken">, install: typeof set_pack_loaders = set_pack_loaders) {
  const gates = new Map<string, Gate>();
  const loaders = new Map(
    Object.entries(ids).map(([id, pack]) => [
      id,
      () => {
        const gate = gates.get(id) ?? { resolve: () => {}, reject: () => {}, calls: 0 };
        gate.calls += 1;
        gates.set(id, gate);
        return new Promise<{ default: Pack }>((resolve, reject) => {
          gate.resolve = () => resolve({ default: pack === "broken" ? ({ messages: {}, native: {} } as unknown as Pack) : pack });
          gate.reject = () => reject(new Error("network"));
        });
      },
    ]),
  );
  install(loaders);
  return gates;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeAll(() => {
  (globalThis as { document?: unknown }).document = fake_document;
});
afterAll(() => {
  delete (globalThis as { document?: unknown }).document;
});
afterEach(() => set_pack_loaders(undefined));

describe("activation", () => {
  it("activates English at once and sets the document's language and direction", () => {
    expect(activate("en", ["en-GB"])).toBe(true);
    expect(active_language().locale).toBe("en-GB");
    expect(root).toMatchObject({ lang: "en", dir: "ltr" });
  });

  it("activates another language only once its pack is loaded", async () => {
    const gates = gated_loaders({ fr: french, ar: english_pack });
    expect(activate("fr", ["fr-CA"])).toBe(false);
    const loading = load_pack("fr");
    gates.get("fr")?.resolve();
    await loading;
    expect(activate("fr", ["fr-CA"])).toBe(true);
    expect(t("panel.demo")).toBe("Démo");
    expect(active_language().native_text("Weekly")).toBe("Hebdomadaire");
    expect(root).toMatchObject({ lang: "fr", dir: "ltr" });

    const arabic = load_pack("ar");
    gates.get("ar")?.resolve();
    await arabic;
    expect(activate("ar", [])).toBe(true);
    expect(root).toMatchObject({ lang: "ar", dir: "rtl" });
  });

  it("refuses a pack that does not fit the English table, and a language without one", async () => {
    const gates = gated_loaders({ fr: "broken" });
    const loading = load_pack("fr");
    gates.get("fr")?.resolve();
    await expect(loading).rejects.toThrow(/do not fit/);
    await expect(load_pack("de")).rejects.toThrow(/no messages/);
    expect(activate("fr", [])).toBe(false);
  });
});

describe("Japanese phrase breaks", () => {
  // A fresh engine, whose phrase-break module is not loaded yet, with that module observed.
  async function fresh_engine() {
    vi.resetModules();
    const marks = vi.fn();
    vi.doMock("./phrase_breaks", () => ({ mark_phrase_breaks: marks, break_phrases: (text: string) => text }));
    const engine = await import("./engine");
    return { engine, marks };
  }

  it("stay on when another language's pack arrives after the Japanese one", async () => {
    const { engine, marks } = await fresh_engine();
    const gates = gated_loaders({ ja: french, de: french }, engine.set_pack_loaders);
    const japanese = engine.load_pack("ja");
    const german = engine.load_pack("de");
    gates.get("ja")?.resolve();
    await japanese;
    gates.get("de")?.resolve();
    await german;

    expect(engine.activate("ja")).toBe(true);
    expect(marks).toHaveBeenLastCalledWith(true);
    expect(engine.activate("de")).toBe(true);
    expect(marks).toHaveBeenLastCalledWith(false);
    engine.set_pack_loaders(undefined);
    vi.doUnmock("./phrase_breaks");
  });
});

describe("LanguageSetup", () => {
  function setup() {
    const hooks: LanguageSetupHooks = { tell_back_end: vi.fn(), render_again: vi.fn() };
    return { hooks, setup: new LanguageSetup(hooks) };
  }

  it("shows English at once and tells the back end", () => {
    const { hooks, setup: language } = setup();
    root.classes.add(loading_class);
    const state = language.render("system", ["en-AU"]);
    expect(state).toEqual({ resolved: { id: "en", locale: "en-AU", rtl: false }, fallback: false, ready: true });
    language.after_render(state);
    expect(root.classes.has(loading_class)).toBe(false);
    expect(hooks.tell_back_end).toHaveBeenCalledWith("en");
    language.after_render(language.render("system", ["en-AU"]));
    expect(hooks.tell_back_end).toHaveBeenCalledTimes(1);
  });

  it("loads a language's pack, renders again when it arrives and then activates it", async () => {
    const gates = gated_loaders({ fr: french });
    const { hooks, setup: language } = setup();
    root.classes.add(loading_class);
    const waiting = language.render("fr", []);
    expect(waiting.ready).toBe(false);
    language.after_render(waiting);
    language.after_render(language.render("fr", []));
    expect(gates.get("fr")?.calls).toBe(1);
    expect(root.classes.has(loading_class)).toBe(true);
    gates.get("fr")?.resolve();
    await settle();
    expect(hooks.render_again).toHaveBeenCalledTimes(1);
    const ready = language.render("fr", []);
    expect(ready).toMatchObject({ ready: true, fallback: false });
    language.after_render(ready);
    expect(hooks.tell_back_end).toHaveBeenLastCalledWith("fr");
    expect(root.classes.has(loading_class)).toBe(false);
  });

  it("falls back to English after a failed load, and retries once another language was chosen", async () => {
    const gates = gated_loaders({ fr: french });
    const { hooks, setup: language } = setup();
    language.after_render(language.render("fr", []));
    gates.get("fr")?.reject();
    await settle();
    expect(hooks.render_again).toHaveBeenCalledTimes(1);
    const fallback = language.render("fr", ["fr-FR"]);
    expect(fallback).toMatchObject({ ready: true, fallback: true });
    expect(active_language().id).toBe("en");
    language.after_render(fallback);
    expect(hooks.tell_back_end).toHaveBeenLastCalledWith("en");

    // Choosing the same language again keeps the fallback; choosing another one first retries.
    language.after_render(language.render("fr", []));
    expect(gates.get("fr")?.calls).toBe(1);
    language.after_render(language.render("en", []));
    language.after_render(language.render("fr", []));
    expect(gates.get("fr")?.calls).toBe(2);
  });

  it("keeps a pack that arrives after the choice changed, without rendering again", async () => {
    const gates = gated_loaders({ fr: french });
    const { hooks, setup: language } = setup();
    language.after_render(language.render("fr", []));
    language.after_render(language.render("en", []));
    gates.get("fr")?.resolve();
    await settle();
    expect(hooks.render_again).not.toHaveBeenCalled();
    expect(activate("fr", [])).toBe(true);
  });
});
