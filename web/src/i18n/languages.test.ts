import { describe, expect, it } from "vitest";
import { preferred_languages, resolve_language, system_language } from "./languages";

describe("resolve_language", () => {
  it.each([
    ["system on pt-PT chooses Brazilian Portuguese", "system", ["pt-PT"], { id: "pt-BR", locale: "pt-BR", rtl: false }],
    ["system skips languages the page lacks", "system", ["zh-CN", "de-AT"], { id: "de", locale: "de-AT", rtl: false }],
    ["system with none of ours is English in the first region", "system", ["zh-CN"], { id: "en", locale: "en-CN", rtl: false }],
    ["a chosen language takes the matching preferred tag whole", "fr", ["en-US", "fr-CA"], { id: "fr", locale: "fr-CA", rtl: false }],
    ["a chosen language takes the first preferred region", "fr", ["en-GB"], { id: "fr", locale: "fr-GB", rtl: false }],
    ["a region found by expanding the tag", "ja", ["de"], { id: "ja", locale: "ja-DE", rtl: false }],
    ["no preferred languages gives the default locale", "es", [], { id: "es", locale: "es-ES", rtl: false }],
    ["no preferred languages and system gives English", "system", [], { id: "en", locale: "en-US", rtl: false }],
    ["Arabic writes Latin digits and right to left", "ar", ["ar-EG"], { id: "ar", locale: "ar-EG-u-nu-latn", rtl: true }],
    ["Arabic by default", "ar", [], { id: "ar", locale: "ar-u-nu-latn", rtl: true }],
    ["pt-BR always formats as pt-BR", "pt-BR", ["pt-PT"], { id: "pt-BR", locale: "pt-BR", rtl: false }],
    ["an unknown setting reads as system", "klingon", ["de-CH"], { id: "de", locale: "de-CH", rtl: false }],
    ["a tag the locale machinery refuses gives the default locale", "de", ["de-!!"], { id: "de", locale: "de-DE", rtl: false }],
    ["underscore tags are matched by their primary subtag", "system", ["es_MX"], { id: "es", locale: "es-ES", rtl: false }],
  ])("%s", (_what, setting, preferred, expected) => {
    expect(resolve_language(setting, preferred)).toEqual(expected);
  });

  it("reads the web view's list, else its one language", () => {
    expect(preferred_languages({ languages: ["fr-CA", "en"], language: "de" })).toEqual(["fr-CA", "en"]);
    expect(preferred_languages({ languages: [], language: "de" })).toEqual(["de"]);
    expect(preferred_languages({ languages: [], language: "" })).toEqual([]);
    expect(system_language(["PT-br"])).toBe("pt-BR");
  });
});
