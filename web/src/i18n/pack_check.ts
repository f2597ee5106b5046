// The structural check of a language pack against the English table: the same paths, texts with
// exactly the English values, selects with known cases, and plural forms for exactly the
// categories the language has. A pack that fails is not used.
import { en } from "./messages_en";
import { plural_categories, type EnglishMessage, type EnglishTree } from "./pack_types";
import { select_cases, value_names, TemplateError } from "./template";

function is_tree(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function same_names(found: readonly string[], expected: readonly string[]): boolean {
  return found.length === expected.length && found.every((name) => expected.includes(name));
}

function check_text(path: string, text: unknown, values: readonly string[], english_text: string | undefined, problems: string[], subset = false): void {
  if (typeof text !== "string") {
    problems.push(`${path}: expected a text`);
    return;
  }
  let names: string[];
  try {
    names = value_names(text);
  } catch (error) {
    problems.push(`${path}: ${error instanceof TemplateError ? error.message : String(error)}`);
    return;
  }
  const fits = subset ? names.every((name) => values.includes(name)) : same_names(names, values);
  if (!fits) problems.push(`${path}: uses {${names.join("}, {")}} instead of {${values.join("}, {")}}`);
  if (english_text === undefined) return;
  const known = select_cases(english_text);
  for (const [name, keys] of select_cases(text)) {
    const allowed = known.get(name);
    for (const key of keys) {
      if (key !== "other" && !allowed?.has(key)) problems.push(`${path}: unknown case "${key}" of {${name}}`);
    }
  }
}

interface Categories {
  /** The plural categories a form may be written for. */
  allowed: ReadonlySet<string>;
  /** The categories every plural message must give a form for. */
  needed: ReadonlySet<string>;
}

function check_node(path: string, english: EnglishMessage | EnglishTree, local: unknown, categories: Categories, problems: string[]): void {
  if (typeof english === "string") {
    check_text(path, local, [], undefined, problems);
  } else if (english.kind === "values" && typeof english.text === "string") {
    check_text(path, local, english.values as readonly string[], english.text as string, problems);
  } else if (english.kind === "plural" && is_tree(english.forms)) {
    if (!is_tree(local)) {
      problems.push(`${path}: expected plural forms`);
      return;
    }
    if (typeof local.other !== "string") problems.push(`${path}: the "other" form is missing`);
    for (const [category, form] of Object.entries(local)) {
      if (!categories.allowed.has(category)) problems.push(`${path}: "${category}" is not a plural category of this language`);
      else check_text(`${path}.${category}`, form, english.values as readonly string[], undefined, problems, true);
    }
    for (const category of categories.needed) {
      if (category !== "other" && !Object.hasOwn(local, category)) problems.push(`${path}: the "${category}" form is missing`);
    }
  } else {
    if (!is_tree(local)) {
      problems.push(`${path}: expected a group`);
      return;
    }
    const tree = english as EnglishTree;
    for (const key of Object.keys(tree)) {
      const child = path === "" ? key : `${path}.${key}`;
      if (!Object.hasOwn(local, key)) problems.push(`${child}: missing`);
      else check_node(child, tree[key], local[key], categories, problems);
    }
    for (const key of Object.keys(local)) {
      if (!Object.hasOwn(tree, key)) problems.push(`${path === "" ? key : `${path}.${key}`}: not in the English table`);
    }
  }
}

/** Every problem of a pack for a language whose plural rules are those of `locale`; none when it
 * fits. Each plural message needs a form for every category of those rules. `any_category`
 * accepts any set of categories instead: the web view's plural rules may know other categories
 * than the ones the pack was written for, and a missing form falls back to "other". */
export function check_pack(pack: unknown, locale: string, { any_category = false } = {}): string[] {
  const problems: string[] = [];
  if (!is_tree(pack)) return ["the pack is not an object"];
  const known = new Intl.PluralRules(locale).resolvedOptions().pluralCategories;
  const language = new Set<string>(known.filter((category) => (plural_categories as readonly string[]).includes(category)));
  const categories: Categories = any_category
    ? { allowed: new Set(plural_categories), needed: new Set() }
    : { allowed: language, needed: language };
  check_node("", en as unknown as EnglishTree, pack.messages, categories, problems);
  if (!is_tree(pack.native)) {
    problems.push("native: expected a table of texts");
  } else {
    for (const [key, text] of Object.entries(pack.native)) {
      if (typeof text !== "string") problems.push(`native "${key}": expected a text`);
    }
  }
  return problems;
}
