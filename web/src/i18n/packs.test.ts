// The French, Spanish and Brazilian Portuguese packs against their English originals: names,
// numbers and file names kept, plural forms for each category the language distinguishes, and
// the same native-text keys in each.
import { describe, expect, it } from "vitest";
import type { Pack } from "./localizer";
import { en } from "./messages_en";
import type { EnglishMessage } from "./pack_types";

const bundled = import.meta.glob<{ default: Pack }>("./packs/*.ts", { eager: true });

// The plural categories each language's messages must cover (its count forms).
const plural_needs: Record<string, readonly string[]> = {
  fr: ["many", "one", "other"],
  es: ["many", "one", "other"],
  "pt-BR": ["one", "other"],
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

/** What a translation must keep of the English text: names, numbers and file or field names. */
function kept_parts(text: string): string[] {
  const found = names.filter((name) => text.includes(name));
  const numbers = text.match(/\d+/g) ?? [];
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
      kept_parts(english)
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
