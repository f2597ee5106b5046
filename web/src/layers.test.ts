// Every relative import under web/src (import, import type, export … from, import(), a type's
// import() and import.meta.glob; tests included) names a module of the importing file's own layer
// or of a lower one, in the order of web/src/layers.txt. A finding names the file, the line and
// both layers. Imports that leave web/src (the data files shared with the native build, a native
// header a test reads) are not the page's modules and pass.

// The page is typed for the browser; this test reads the source tree with Node.
/// <reference types="node" />
import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, join, posix } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { parse_source, relative_references, scratch_tree, walk } from "./test_support/module_references";

/** A layer's name to its line among the layers, 0 the lowest. */
type LayerOrder = Map<string, number>;

/** The tests' shared fakes: a test may import them whatever its own layer. */
const test_helpers = "test_support";

/** One layer a line, its names separated by blanks; '#' starts a comment line. */
function parse_layer_order(text: string): LayerOrder | string {
  const order: LayerOrder = new Map();
  let layer = 0;
  for (const line of text.split("\n")) {
    if (line.trim() === "" || line.startsWith("#")) continue;
    for (const name of line.trim().split(/\s+/)) {
      if (order.has(name)) return `layers.txt names ${name} twice`;
      order.set(name, layer);
    }
    layer += 1;
  }
  return order.size === 0 ? "layers.txt names no layer" : order;
}

/** The names a path under src/ may take its layer from, longest first: the folders it is or lies
 * in, or for a file at the top its name up to the first dot. */
function layer_names(path: string, is_folder: boolean): string[] {
  const folder = is_folder ? path : posix.dirname(path);
  if (folder === "") return [];
  if (folder === ".") return [posix.basename(path).split(".")[0]];
  const parts = folder.split("/");
  return parts.map((_, index) => parts.slice(0, parts.length - index).join("/"));
}

function layer_of(order: LayerOrder, path: string, is_folder: boolean): [string, number] | undefined {
  for (const name of layer_names(path, is_folder)) {
    const layer = order.get(name);
    if (layer !== undefined) return [name, layer];
  }
  return undefined;
}

/** What a specifier names, relative to src/: a glob names the folder before its first wildcard;
 * a query (`?raw`) is not part of the path. */
function resolve_target(root: string, file: string, specifier: string): { path: string; is_folder: boolean } {
  const bare = specifier.split("?")[0];
  const wildcard = bare.search(/[*?{[]/);
  const fixed = wildcard < 0 ? bare : bare.slice(0, bare.lastIndexOf("/", wildcard) + 1);
  const path = posix.normalize(posix.join(posix.dirname(file), fixed)).replace(/\/$/, "");
  const is_folder = wildcard >= 0 || (existsSync(join(root, path)) && statSync(join(root, path)).isDirectory());
  return { path: path === "." ? "" : path, is_folder };
}

interface Finding {
  file: string;
  line: number;
  text: string;
}

function by_place(a: Finding, b: Finding): number {
  if (a.file !== b.file) return a.file < b.file ? -1 : 1;
  if (a.line !== b.line) return a.line - b.line;
  return a.text < b.text ? -1 : a.text > b.text ? 1 : 0;
}

/** Every way in which the tree under `root` breaks the order of `root`/layers.txt, one line each,
 * by file and line: upward imports, modules and imports the order does not place, and names in
 * the order that the tree lacks. */
function layer_findings(root: string): string[] {
  const order = parse_layer_order(readFileSync(join(root, "layers.txt"), "utf8"));
  if (typeof order === "string") return [order];

  const { files, folders } = walk(root);
  const present = new Set([...folders, ...files.filter((file) => !file.includes("/")).map((file) => file.split(".")[0])]);
  const findings: Finding[] = [];
  for (const name of order.keys()) {
    if (!present.has(name)) findings.push({ file: "", line: 0, text: `layers.txt names ${name}, which src/ lacks` });
  }

  for (const file of files.filter((name) => /\.tsx?$/.test(name))) {
    const own = layer_of(order, file, false);
    if (own === undefined) {
      findings.push({ file, line: 0, text: `src/${file}: no layer of layers.txt holds it` });
      continue;
    }
    const is_test = /\.test\.tsx?$/.test(file);
    for (const { specifier, line } of relative_references(parse_source(file, readFileSync(join(root, file), "utf8")))) {
      const target = resolve_target(root, file, specifier);
      if (target.path === ".." || target.path.startsWith("../")) continue;
      const where = `src/${file}:${line}: "${specifier}"`;
      const imported = layer_of(order, target.path, target.is_folder);
      if (imported === undefined) {
        findings.push({ file, line, text: `${where} is in no layer of layers.txt` });
      } else if (imported[1] > own[1] && !(is_test && imported[0] === test_helpers)) {
        findings.push({ file, line, text: `${where} runs up from ${own[0]} to ${imported[0]}` });
      }
    }
  }
  return findings.sort(by_place).map((finding) => finding.text);
}

describe("the page's layers", () => {
  // It parses the whole tree, which takes seconds on a busy machine.
  it("has no module that imports one of a higher layer", { timeout: 60_000 }, () => {
    const source_root = dirname(fileURLToPath(import.meta.url));
    expect(existsSync(join(source_root, "layers.txt"))).toBe(true);
    expect(existsSync(join(source_root, "main.tsx")), `not the page's source tree: ${source_root}`).toBe(true);
    expect(layer_findings(source_root)).toEqual([]);
  });
});

describe("the layer check", () => {
  const tree = scratch_tree("tallyvane-layers-");
  const write = (relative: string, lines: string[]) => tree.write(`src/${relative}`, lines);
  const findings = () => layer_findings(join(tree.root(), "src"));

  it("names each upward import with its line, in every form an import takes", () => {
    write("layers.txt", ["# lowest first", "assets", "text", "core", "engine engine/parts", "app main", "test_support"]);
    write("assets/mark.svg", ["<svg/>"]);
    write("text.ts", ['type Later = typeof import("./engine/index");']);
    write("text.test.ts", ['import { a } from "./text";', 'import { fake } from "./test_support/fake";']);
    write("core/record.ts", [
      'import { a } from "../text";',
      'import mark from "../assets/mark.svg";',
      'import type { Result } from "../app/result";',
      '// import { b } from "../app/result";',
      'const note = \'from "../app/result"\';',
      "export {",
      "  run,",
      '} from "../engine/parts/run";',
    ]);
    write("core/record.test.ts", ['import { fake } from "../test_support/fake";', 'import "./record";', 'import "../app/result";']);
    write("core/helper.ts", ['export * from "../engine";', 'import { fake } from "../test_support/fake";']);
    write("engine/index.ts", ['import { run } from "./parts/run";', 'import hosts from "../../data/hosts.json";']);
    write("engine/parts/run.ts", ['import { engine } from "..";', 'import { piece } from "./deep/piece";']);
    write("engine/parts/deep/piece.ts", ['const later = () => import("../../../app/result");']);
    write("app/result.ts", ['import { run } from "../engine/parts/run";', 'const packs = import.meta.glob("./packs/*.ts");']);
    write("app/packs/en.ts", []);
    write("main.tsx", ['import "./app/style.css";', 'const all = import.meta.glob(["./core/*.ts", "./test_support/*.ts"]);']);
    write("test_support/fake.ts", ['import { result } from "../app/result";']);

    expect(findings()).toEqual([
      'src/core/helper.ts:1: "../engine" runs up from core to engine',
      'src/core/helper.ts:2: "../test_support/fake" runs up from core to test_support',
      'src/core/record.test.ts:3: "../app/result" runs up from core to app',
      'src/core/record.ts:3: "../app/result" runs up from core to app',
      'src/core/record.ts:8: "../engine/parts/run" runs up from core to engine/parts',
      'src/engine/parts/deep/piece.ts:1: "../../../app/result" runs up from engine/parts to app',
      'src/main.tsx:2: "./test_support/*.ts" runs up from main to test_support',
      'src/text.ts:1: "./engine/index" runs up from text to engine',
    ]);
  });

  it("names modules and imports the order does not place, and names it has that the tree lacks", () => {
    write("layers.txt", ["text", "core", "gone"]);
    write("text.ts", []);
    write("core/record.ts", ['import { thing } from "../extra/thing";', 'import { tool } from "../tools";']);
    write("core/notes.txt", ['import "../extra/thing";']);
    write("extra/thing.ts", []);
    write("tools.ts", []);

    expect(findings()).toEqual([
      "layers.txt names gone, which src/ lacks",
      'src/core/record.ts:1: "../extra/thing" is in no layer of layers.txt',
      'src/core/record.ts:2: "../tools" is in no layer of layers.txt',
      "src/extra/thing.ts: no layer of layers.txt holds it",
      "src/tools.ts: no layer of layers.txt holds it",
    ]);
  });

  it("refuses an order that names a layer twice", () => {
    write("layers.txt", ["text", "core text"]);
    expect(findings()).toEqual(["layers.txt names text twice"]);
  });
});
