// Every pack against its English original: names, numbers and file names kept, plural forms for
// each category the language distinguishes, and the same native-text keys in each.
import { describe, expect, it } from "vitest";
import { Localizer, type Pack } from "./localizer";
import { en } from "./messages_en";
import type { EnglishMessage } from "./pack_types";

const bundled = import.meta.glob<{ default: Pack }>("./packs/*.ts", { eager: true });

// The plural categories each language's messages must cover (its count forms), written out so
// that a platform whose plural rules know fewer categories cannot excuse a missing form.
const plural_needs: Record<string, readonly string[]> = {
  fr: ["many", "one", "other"],
  ar: ["few", "many", "one", "other", "two", "zero"],
  es: ["many", "one", "other"],
  ja: ["other"],
  "pt-BR": ["many", "one", "other"],
  de: ["one", "other"],
};

const packs = Object.entries(bundled)
  .map(([file, module]) => [file.replace(/^.*\/|\.ts$/g, ""), module.default] as const)
  .filter(([id]) => id in plural_needs);

// Product, provider and platform names, written the same way in every language.
const names = [
  "Tallyvane", "Claude Code", "Claude", "Codex", "Cursor", "Anthropic", "OpenAI", "Anysphere", "ChatGPT", "GitHub",
  "macOS", "Keychain", "CSV", "JSON", "CLI", "API", "OAuth", "Qoder", "Kiro", "JetBrains", "AI Assistant", "BytePlus",
  "Fireworks", "Zed", "Warp", "Gemini", "Cline", "Zcode", "DeepSeek", "Kimi", "Droid", "OpenCode", "Ollama", "Venice",
  "Neuralwatt", "Perplexity", "Grok", "Muse", "Amp", "Antigravity", "Coding Plan", "Token Plan", "Model Studio",
];

/** Every text of the English table with the pack's text at the same path (each plural form apart). */
function text_pairs(english: object, local: unknown, path = ""): [string, string, string][] {
  const pairs: [string, string, string][] = [];
  for (const [key, node] of Object.entries(english) as [string, EnglishMessage | object][]) {
    const at = path === "" ? key : `${path}.${key}`;
    const here = (local as Record<string, unknown>)[key];
    if (typeof node === "string") pairs.push([at, node, here as string]);
    else if ("kind" in node && node.kind === "values") pairs.push([at, node.text, here as string]);
    else if ("kind" in node && node.kind === "plural") {
      const forms = here as Record<string, string>;
      pairs.push([at, node.forms.other, forms.other]);
      if (node.forms.one !== undefined && forms.one !== undefined) pairs.push([`${at}.one`, node.forms.one, forms.one]);
    } else pairs.push(...text_pairs(node, here, at));
  }
  return pairs;
}

function plural_paths(english: object, path = ""): string[] {
  return Object.entries(english).flatMap(([key, node]: [string, EnglishMessage | object]) => {
    const at = path === "" ? key : `${path}.${key}`;
    if (typeof node === "string" || ("kind" in node && node.kind === "values")) return [];
    if ("kind" in node && node.kind === "plural") return [at];
    return plural_paths(node, at);
  });
}

function leaf(tree: unknown, path: string): unknown {
  return path.split(".").reduce((node, key) => (node as Record<string, unknown>)[key], tree);
}

// Numbers a language writes as words when they count one thing ("ساعة واحدة", one hour).
const spelled_out: Record<string, readonly string[]> = { ar: ["1", "2"] };

/** What a translation must keep of the English text: names, numbers and file or field names. */
function kept_parts(text: string, id: string): string[] {
  const found = names.filter((name) => text.includes(name));
  const numbers = (text.match(/\d+/g) ?? []).filter((number) => !spelled_out[id]?.includes(number));
  const files = text.match(/[\w./]*(?:_\w|\.json|\.txt|\.vscdb)[\w./]*/g) ?? [];
  return [...found, ...numbers, ...files.map((file) => file.replace(/[.]+$/, ""))];
}

describe.each(packs)("the %s pack", (id, pack) => {
  const all_texts = [
    ...text_pairs(en, pack.messages).map(([path, english, local]) => [path, english, local] as const),
    ...Object.entries(pack.native).map(([english, local]) => [`native "${english}"`, english, local] as const),
  ];

  it("keeps names, numbers and file names of every English text", () => {
    const lost = all_texts.flatMap(([where, english, local]) =>
      kept_parts(english, id)
        .filter((part) => !local.includes(part))
        .map((part) => `${where}: ${part}`),
    );
    expect(lost).toEqual([]);
  });

  it("gives each plural message a form for every category of the language", () => {
    const wrong = plural_paths(en).filter((path) => {
      const forms = Object.keys(leaf(pack.messages, path) as object).sort();
      return forms.join() !== plural_needs[id].join();
    });
    expect(wrong).toEqual([]);
  });

  it("translates the same back-end texts as the other packs", () => {
    const keys = Object.keys(pack.native).sort();
    for (const [other_id, other] of packs) {
      if (other_id === id) continue;
      expect({ id, missing: Object.keys(other.native).filter((key) => !(key in pack.native)) }).toEqual({ id, missing: [] });
    }
    expect(keys.length).toBeGreaterThan(0);
  });
});

describe("the native-text tables", () => {
  it("hold the same English texts in every pack", () => {
    const tables = Object.entries(bundled).map(([file, module]) => [file, Object.keys(module.default.native).sort()] as const);
    const [first, ...rest] = tables;
    for (const [file, keys] of rest) {
      expect({ file, missing: first[1].filter((key) => !keys.includes(key)), extra: keys.filter((key) => !first[1].includes(key)) })
        .toEqual({ file, missing: [], extra: [] });
    }
  });
});

describe("counted words", () => {
  const locales: Record<string, string> = { fr: "fr-FR", ar: "ar-u-nu-latn", es: "es-ES", ja: "ja-JP", "pt-BR": "pt-BR", de: "de-DE" };
  const localizer = (id: string) => new Localizer(id, locales[id], id === "ar", bundled[`./packs/${id}.ts`].default);
  // Blanks of any width read as one and direction isolates as nothing, so the table shows words
  // rather than spacing.
  const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ").replace(/[\u200e\u200f\u2066-\u2069]/g, "");

  it.each([
    ["ar", "settings.refresh.minutes", [0, 1, 2, 3, 5, 11, 100], ["0 دقيقة", "دقيقة واحدة", "دقيقتان", "3 دقائق", "5 دقائق", "11 دقيقة", "100 دقيقة"]],
    ["ar", "connections.profiles.added", [1, 2, 3, 11, 100], ["أُضيف حساب واحد", "أُضيف حسابان", "أُضيفت 3 حسابات", "أُضيف 11 حسابًا", "أُضيف 100 حساب"]],
    ["ar", "provider.history.chartEmpty", [1, 7, 30, 365], [
      "لم يُسجَّل أي استخدام للرموز في آخر يوم",
      "لم يُسجَّل أي استخدام للرموز في آخر 7 أيام",
      "لم يُسجَّل أي استخدام للرموز في آخر 30 يومًا",
      "لم يُسجَّل أي استخدام للرموز في آخر 365 يومًا",
    ]],
    ["fr", "provider.codex.resetsAvailable", [0, 1, 2], ["0 disponible", "1 disponible", "2 disponibles"]],
    ["fr", "connections.profiles.added", [1, 3], ["1 ajouté", "3 ajoutés"]],
    ["es", "provider.codex.resetsAvailable", [0, 1, 2], ["0 disponibles", "1 disponible", "2 disponibles"]],
    ["pt-BR", "provider.codex.resetsAvailable", [0, 1, 2], ["0 disponível", "1 disponível", "2 disponíveis"]],
    ["pt-BR", "connections.profiles.added", [1, 2], ["1 adicionada", "2 adicionadas"]],
    ["de", "panel.costs.excludesUnpriced", [1, 5], [
      "Nicht enthalten: 1 Token von Modellen ohne bekannten Preis.",
      "Nicht enthalten: 5 Tokens von Modellen ohne bekannten Preis.",
    ]],
    ["ja", "settings.refresh.minutes", [1, 5], ["1分", "5分"]],
  ] as const)("%s %s", (id, path, counts, texts) => {
    const loc = localizer(id);
    expect(counts.map((count) => plain(loc.t(path, count)))).toEqual(texts);
  });

  it.each([
    ["ar", [1, 2, 7, 42, 1_234_000], ["رمز واحد", "رمزان", "7 رموز", "42 رمزًا", "1,234,000 رمز"]],
    ["fr", [0, 1, 2, 1_000_000], ["0 jeton", "1 jeton", "2 jetons", "1 000 000 de jetons"]],
    ["es", [1, 2, 1_000_000], ["1 token", "2 tokens", "1.000.000 de tokens"]],
    ["de", [1, 2], ["1 Token", "2 Tokens"]],
  ] as const)("%s words after a whole number agree with it", (id, counts, texts) => {
    const loc = localizer(id);
    const shown = (count: number) => plain(loc.t("common.units.tokens", count, loc.number_text(count)));
    expect(counts.map(shown)).toEqual(texts);
  });

  it.each([
    ["ar", [5, 1_234, 2_500_000], ["5 رموز", "1.2 ألف رمز", "2.5 مليون رمز"]],
    ["fr", [1, 1_234, 20_000_000], ["1 jeton", "1,2 k jetons", "20 M de jetons"]],
    ["es", [1, 1_234], ["1 token", "1,2 mil tokens"]],
    ["de", [1, 2_500_000], ["1 Token", "2,5 Mio. Tokens"]],
  ] as const)("%s words after a compact number agree with the number shown", (id, counts, texts) => {
    const loc = localizer(id);
    const shown = (count: number) => plain(loc.t("common.units.tokens", loc.compact_count(count), loc.compact_number(count)));
    expect(counts.map(shown)).toEqual(texts);
  });
});

describe("durations inside sentences", () => {
  const all = Object.entries(bundled).map(([file, module]) => [file.replace(/^.*\/|\.ts$/g, ""), module.default] as const);
  const now = Date.UTC(2026, 2, 1, 12);
  const minute = 60_000;

  it.each(all)("%s never doubles the full stop after a duration", (id, pack) => {
    const loc = new Localizer(id, id === "ar" ? "ar-u-nu-latn" : id, id === "ar", pack);
    const durations = [10, 137, 4_560].map((minutes) => loc.reset_countdown(now + minutes * minute, now));
    const sentences = durations.flatMap((duration) => [
      loc.t("provider.limits.paused", duration),
      loc.t("provider.limits.cachedNotice", "yes", loc.time_of_day(now), duration),
      loc.t("panel.status.withRetry", loc.t("panel.status.usageRateLimited"), duration),
      loc.t("common.reset.in", duration),
    ]);
    expect(sentences.filter((sentence) => /\.\s*\./.test(sentence))).toEqual([]);
  });
});
