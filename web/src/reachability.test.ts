// Every export of a module of the page is reachable from the page: a module that is not a test
// imports it, or its own module uses it. An export that only tests import (the unit tests, the
// shared fakes, the browser tests' fixture pages) is a piece the page never runs: wire it in or
// delete it. A finding names the file, the line and the export.

// The page is typed for the browser; this test reads the source tree with Node.
/// <reference types="node" />
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, posix } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { module_exports, parse_source, relative_references, scratch_tree, walk } from "./test_support/module_references";

const script = /\.[cm]?[jt]sx?$/;

/** Exports that tests use by design, by file, each with its reason. */
const test_seams: Record<string, Record<string, string>> = {
  "src/i18n/engine.ts": { set_pack_loaders: "the tests load packs of their own in place of the bundled assets" },
};

/** Tests and what only tests use: unit tests, the shared fakes and everything under tests/. */
function is_test(path: string): boolean {
  return path.startsWith("tests/") || path.startsWith("src/test_support/") || /\.test\.[cm]?[jt]sx?$/.test(path);
}

function glob_pattern(pattern: string): RegExp {
  const source = pattern
    .split(/(\*\*\/|\*)/)
    .map((part) => (part === "**/" ? "(?:.*/)?" : part === "*" ? "[^/]*" : part.replace(/[.+^${}()|[\]\\?]/g, "\\$&")))
    .join("");
  return new RegExp(`^${source}$`);
}

/** The script modules a specifier of `file` names, among `scripts` (paths relative to the root):
 * a glob's matches, else the file with one of the script extensions or the folder's index. */
function resolve_modules(scripts: ReadonlySet<string>, file: string, specifier: string): string[] {
  const bare = specifier.split("?")[0];
  const joined = posix.normalize(posix.join(posix.dirname(file), bare));
  if (/[*{]/.test(bare)) {
    const pattern = glob_pattern(joined);
    return [...scripts].filter((path) => pattern.test(path));
  }
  const candidates = [joined, ...[".ts", ".tsx", "/index.ts", "/index.tsx"].map((ending) => joined + ending)];
  const found = candidates.find((path) => scripts.has(path) && script.test(path));
  return found === undefined ? [] : [found];
}

type Taken = Map<string, Set<string> | "all">;

function take(taken: Taken, module: string, names: readonly string[] | "all"): void {
  const before = taken.get(module);
  if (before === "all") return;
  if (names === "all") {
    taken.set(module, "all");
    return;
  }
  const set = before ?? new Set<string>();
  for (const name of names) set.add(name);
  taken.set(module, set);
}

const takes = (taken: Taken, module: string, name: string) => {
  const names = taken.get(module);
  return names === "all" || (names?.has(name) ?? false);
};

/** Every export under `root`/src that no module but tests takes and its own module does not use,
 * one line each, by file and line; `seams` by file names the exports that may be. `root` holds
 * src/ and, when present, tests/. */
function reachability_findings(root: string, seams: Record<string, Record<string, string>> = {}): string[] {
  const files = ["src", "tests"]
    .filter((folder) => existsSync(join(root, folder)))
    .flatMap((folder) => walk(join(root, folder)).files.map((file) => `${folder}/${file}`))
    .filter((file) => script.test(file) && !file.endsWith(".d.ts"));
  const scripts = new Set(files);
  const sources = new Map(files.map((file) => [file, parse_source(file, readFileSync(join(root, file), "utf8"))]));
  const by_pages: Taken = new Map();
  const by_tests: Taken = new Map();
  for (const [file, source] of sources) {
    for (const { specifier, names } of relative_references(source)) {
      for (const module of resolve_modules(scripts, file, specifier)) take(is_test(file) ? by_tests : by_pages, module, names);
    }
  }

  const findings: { file: string; line: number; text: string }[] = [];
  for (const [file, source] of sources) {
    if (!file.startsWith("src/") || is_test(file)) continue;
    for (const { name, line, used_inside } of module_exports(source)) {
      if (used_inside || takes(by_pages, file, name) || seams[file]?.[name] !== undefined) continue;
      const who = takes(by_tests, file, name) ? "only tests import it" : "nothing imports it";
      findings.push({ file, line, text: `${file}:${line}: ${name}: ${who}` });
    }
  }
  return findings.sort((a, b) => (a.file !== b.file ? (a.file < b.file ? -1 : 1) : a.line - b.line)).map((finding) => finding.text);
}

describe("the page's exports", () => {
  // It parses the whole tree, which takes seconds on a busy machine.
  it("are all reachable from the page", { timeout: 60_000 }, () => {
    const web_root = dirname(dirname(fileURLToPath(import.meta.url)));
    expect(existsSync(join(web_root, "src", "main.tsx")), `not the page's folder: ${web_root}`).toBe(true);
    expect(reachability_findings(web_root, test_seams)).toEqual([]);
  });
});

describe("the reachability check", () => {
  const { root, write } = scratch_tree("tallyvane-reach-");

  it("names exports that only tests import or nothing imports, and passes every way a module takes one", () => {
    write("src/main.tsx", [
      'import { shown, uses_helper, type Shape } from "./parts/shapes";',
      'import * as all from "./parts/every";',
      'import { passed } from "./parts";',
      'import Default from "./parts/default_export";',
      'import "./parts/side_effect";',
      'const later = () => import("./parts/later");',
      'const packs = import.meta.glob("./packs/*.ts");',
      'type Deep = import("./parts/types").Outer.Inner;',
      "// import { tested } from './parts/shapes';",
      "const note = 'unshown';",
    ]);
    write("src/parts/shapes.ts", [
      "export interface Shape { side: number }",
      "export const shown = 1;",
      "export function helper(): number {",
      "  return 2;",
      "}",
      "export function uses_helper(): number {",
      "  return helper();",
      "}",
      "export function tested(): number {",
      "  return 3;",
      "}",
      "export function overloaded(a: string): string;",
      "export function overloaded(a: number): number;",
      "export function overloaded(a: unknown): unknown {",
      "  return a;",
      "}",
      "const local = 4;",
      "export { local as renamed, local as unshown };",
      "export function seam(): void {}",
    ]);
    write("src/parts/every.ts", ["export const a = 1;", "export const b = 2;"]);
    write("src/parts/index.ts", ['export { passed, dropped } from "./passed";']);
    write("src/parts/passed.ts", ["export const passed = 1;", "export const dropped = 2;"]);
    write("src/parts/default_export.ts", ["export default function Default() {}"]);
    write("src/parts/side_effect.ts", ["export const effect = 1;"]);
    write("src/parts/later.ts", ["export const loaded = 1;"]);
    write("src/parts/types.ts", ["export namespace Outer { export type Inner = number }", "export type Other = string;"]);
    write("src/packs/fr.ts", ["export default {};"]);
    write("src/parts/shapes.test.ts", ['import { tested, overloaded, seam } from "./shapes";']);
    write("src/test_support/fake.ts", ['import { renamed } from "../parts/shapes";', "export const unused_fake = 1;"]);
    write("tests/fixtures/page.tsx", ['import { effect } from "../../src/parts/side_effect";']);
    write("src/env.d.ts", ["export declare const declared: number;"]);

    expect(reachability_findings(root(), { "src/parts/shapes.ts": { seam: "the tests' own shapes" } })).toEqual([
      "src/parts/index.ts:1: dropped: nothing imports it",
      "src/parts/shapes.ts:9: tested: only tests import it",
      "src/parts/shapes.ts:12: overloaded: only tests import it",
      "src/parts/shapes.ts:18: renamed: only tests import it",
      "src/parts/shapes.ts:18: unshown: nothing imports it",
      "src/parts/side_effect.ts:1: effect: only tests import it",
      "src/parts/types.ts:2: Other: nothing imports it",
    ]);
  });
});
