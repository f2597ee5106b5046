// Message texts with named values: "{name}" and "{name, select, key {text} other {text}}".
// A select takes the case whose key equals the value; an empty value takes "none"; anything
// without a case takes "other". Texts are parsed once and kept.

type Part =
  | { kind: "text"; text: string }
  | { kind: "value"; name: string }
  | { kind: "select"; name: string; cases: Map<string, Part[]> };

export class TemplateError extends Error {}

const name_pattern = /^[A-Za-z][A-Za-z0-9_]*$/;
const max_depth = 4;

function parse_parts(text: string, start: number, depth: number, nested: boolean): [Part[], number] {
  const parts: Part[] = [];
  let at = start;
  let literal = "";
  while (at < text.length) {
    const char = text[at];
    if (char === "}") {
      if (!nested) throw new TemplateError(`unmatched "}" in "${text}"`);
      break;
    }
    if (char !== "{") {
      literal += char;
      at += 1;
      continue;
    }
    if (literal !== "") parts.push({ kind: "text", text: literal });
    literal = "";
    const [part, next] = parse_placeholder(text, at + 1, depth);
    parts.push(part);
    at = next;
  }
  if (literal !== "") parts.push({ kind: "text", text: literal });
  return [parts, at];
}

function parse_placeholder(text: string, start: number, depth: number): [Part, number] {
  const close = text.indexOf("}", start);
  const comma = text.indexOf(",", start);
  if (close < 0) throw new TemplateError(`unclosed "{" in "${text}"`);
  if (comma < 0 || close < comma) {
    const name = text.slice(start, close).trim();
    if (!name_pattern.test(name)) throw new TemplateError(`bad placeholder "{${name}}" in "${text}"`);
    return [{ kind: "value", name }, close + 1];
  }
  const name = text.slice(start, comma).trim();
  const head = /^\s*select\s*,/.exec(text.slice(comma + 1));
  if (!name_pattern.test(name) || head === null) throw new TemplateError(`bad select "{${name}, …}" in "${text}"`);
  if (depth >= max_depth) throw new TemplateError(`selects nested too deeply in "${text}"`);
  const cases = new Map<string, Part[]>();
  let at = comma + 1 + head[0].length;
  for (;;) {
    const key = /^\s*([A-Za-z0-9_]+)\s*\{/.exec(text.slice(at));
    if (key === null) break;
    if (cases.has(key[1])) throw new TemplateError(`repeated case "${key[1]}" in "${text}"`);
    const [parts, end] = parse_parts(text, at + key[0].length, depth + 1, true);
    if (text[end] !== "}") throw new TemplateError(`unclosed case "${key[1]}" in "${text}"`);
    cases.set(key[1], parts);
    at = end + 1;
  }
  const end = /^\s*\}/.exec(text.slice(at));
  if (end === null || !cases.has("other")) throw new TemplateError(`select "${name}" needs an "other" case in "${text}"`);
  return [{ kind: "select", name, cases }, at + end[0].length];
}

const parsed = new Map<string, Part[]>();

function parse(text: string): Part[] {
  let parts = parsed.get(text);
  if (parts === undefined) {
    parts = parse_parts(text, 0, 0, false)[0];
    parsed.set(text, parts);
  }
  return parts;
}

function visit(parts: Part[], seen: (part: Part) => void): void {
  for (const part of parts) {
    seen(part);
    if (part.kind === "select") for (const inner of part.cases.values()) visit(inner, seen);
  }
}

/** Every value name a text uses, in order of first use. Throws a TemplateError for a malformed text. */
export function value_names(text: string): string[] {
  const names: string[] = [];
  visit(parse(text), (part) => {
    if (part.kind !== "text" && !names.includes(part.name)) names.push(part.name);
  });
  return names;
}

/** The case keys of every select of a text, by value name. */
export function select_cases(text: string): Map<string, Set<string>> {
  const selects = new Map<string, Set<string>>();
  visit(parse(text), (part) => {
    if (part.kind !== "select") return;
    const keys = selects.get(part.name) ?? new Set<string>();
    for (const key of part.cases.keys()) keys.add(key);
    selects.set(part.name, keys);
  });
  return selects;
}

/** How values are put in: each through `wrap`, with the sign the text writes right before it (one
 * of `before`) and right after it (one of `after`), which then belong to the value. */
export interface ValueWrapping {
  before: string;
  after: string;
  wrap(value: string, before: string, after: string): string;
}

function fill_parts(parts: Part[], values: ReadonlyMap<string, string>, wrapping: ValueWrapping | undefined): string {
  let out = "";
  let skip = 0; // characters of the next text that went into the value before it
  parts.forEach((part, index) => {
    if (part.kind === "text") {
      out += part.text.slice(skip);
    } else if (part.kind === "value") {
      const value = values.get(part.name) ?? "";
      if (wrapping === undefined || value === "") {
        out += value;
      } else {
        const previous = out.at(-1) ?? "";
        const next = parts[index + 1];
        const following = next?.kind === "text" ? next.text[0] : "";
        const before = previous !== "" && wrapping.before.includes(previous) ? previous : "";
        const after = following !== "" && wrapping.after.includes(following) ? following : "";
        if (before !== "") out = out.slice(0, -1);
        out += wrapping.wrap(value, before, after);
        skip = after.length;
        return;
      }
    } else {
      const value = values.get(part.name) ?? "";
      const chosen = part.cases.get(value === "" ? "none" : value) ?? part.cases.get("other") ?? [];
      out += fill_parts(chosen, values, wrapping);
    }
    skip = 0;
  });
  return out;
}

/** The text with its values filled in. */
export function fill_template(text: string, values: ReadonlyMap<string, string>, wrapping?: ValueWrapping): string {
  return fill_parts(parse(text), values, wrapping);
}
