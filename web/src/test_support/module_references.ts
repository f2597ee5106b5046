// What a source file of the page takes from other modules and what it offers them, read with the
// TypeScript compiler's parser, and the scratch trees the checks' own tests write: the checks of
// the layer order and of test-only exports share them.

// The page is typed for the browser; the checks read the source tree with Node.
/// <reference types="node" />
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import ts from "typescript";
import { afterEach, beforeEach } from "vitest";

/** The names a reference takes from its module: "all" for a namespace import, `import()`, a
 * glob or `export *`; none for an import made for its side effects. */
export type TakenNames = readonly string[] | "all";

export interface ModuleReference {
  specifier: string;
  line: number;
  names: TakenNames;
}

/** A file of the tree, parsed once for every reader below. */
export function parse_source(file_name: string, text: string): ts.SourceFile {
  const kind = file_name.endsWith(".tsx") ? ts.ScriptKind.TSX : /\.[cm]?js$/.test(file_name) ? ts.ScriptKind.JS : ts.ScriptKind.TS;
  return ts.createSourceFile(file_name, text, ts.ScriptTarget.Latest, true, kind);
}

function is_import_meta_glob(expression: ts.Expression): boolean {
  return (
    ts.isPropertyAccessExpression(expression) &&
    expression.name.text === "glob" &&
    ts.isMetaProperty(expression.expression) &&
    expression.expression.keywordToken === ts.SyntaxKind.ImportKeyword
  );
}

function import_names(node: ts.ImportDeclaration): TakenNames {
  const clause = node.importClause;
  if (clause === undefined) return [];
  const names: string[] = clause.name === undefined ? [] : ["default"];
  const bindings = clause.namedBindings;
  if (bindings !== undefined && ts.isNamespaceImport(bindings)) return "all";
  for (const element of bindings?.elements ?? []) names.push((element.propertyName ?? element.name).text);
  return names;
}

function export_from_names(node: ts.ExportDeclaration): TakenNames {
  const clause = node.exportClause;
  if (clause === undefined || ts.isNamespaceExport(clause)) return "all";
  return clause.elements.map((element) => (element.propertyName ?? element.name).text);
}

/** The first name of a type's `import("…").Name.Inner`; all of them for `typeof import("…")`. */
function import_type_names(node: ts.ImportTypeNode): TakenNames {
  let qualifier = node.qualifier;
  if (qualifier === undefined) return "all";
  while (ts.isQualifiedName(qualifier)) qualifier = qualifier.left;
  return [qualifier.text];
}

/** The relative module specifiers of a source file with the line each stands on and the names it
 * takes; comments and other strings are not specifiers. */
export function relative_references(source: ts.SourceFile): ModuleReference[] {
  const found: ModuleReference[] = [];
  const add = (node: ts.Node | undefined, names: TakenNames) => {
    if (node === undefined || !ts.isStringLiteralLike(node) || !/^\.\.?(\/|$)/.test(node.text)) return;
    found.push({ specifier: node.text, line: source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1, names });
  };
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node)) add(node.moduleSpecifier, import_names(node));
    else if (ts.isExportDeclaration(node)) add(node.moduleSpecifier, export_from_names(node));
    else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) add(node.argument.literal, import_type_names(node));
    else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) add(node.arguments[0], "all");
    else if (ts.isCallExpression(node) && is_import_meta_glob(node.expression)) {
      const patterns = node.arguments[0];
      if (patterns !== undefined && ts.isArrayLiteralExpression(patterns)) patterns.elements.forEach((element) => add(element, "all"));
      else add(patterns, "all");
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

export interface ModuleExport {
  name: string;
  line: number;
  /** The module itself refers to it outside its declarations. */
  used_inside: boolean;
}

function has_export_keyword(node: ts.Node): boolean {
  return ts.canHaveModifiers(node) && (ts.getModifiers(node) ?? []).some((modifier) => modifier.kind === ts.SyntaxKind.ExportKeyword);
}

function is_default(node: ts.Node): boolean {
  return ts.canHaveModifiers(node) && (ts.getModifiers(node) ?? []).some((modifier) => modifier.kind === ts.SyntaxKind.DefaultKeyword);
}

/** The names a module exports by its declarations, export lists and `export { … } from` (not
 * `export *`), each with its first line and whether the module uses it itself. */
export function module_exports(source: ts.SourceFile): ModuleExport[] {
  const line_of = (node: ts.Node) => source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
  // Exported name → the local name it stands for, its line, and the identifiers that declare it.
  const exported = new Map<string, { local: string; line: number }>();
  const declaring = new Set<ts.Node>();
  const offer = (name: string, local: string, node: ts.Node) => {
    if (!exported.has(name)) exported.set(name, { local, line: line_of(node) });
  };

  for (const statement of source.statements) {
    if (ts.isExportAssignment(statement)) {
      offer("default", "", statement);
    } else if (ts.isExportDeclaration(statement)) {
      if (statement.exportClause === undefined || !ts.isNamedExports(statement.exportClause)) continue;
      const passed_on = statement.moduleSpecifier !== undefined;
      for (const element of statement.exportClause.elements) {
        // A name passed on from another module is no local of this one.
        offer(element.name.text, passed_on ? "" : (element.propertyName ?? element.name).text, element);
        declaring.add(element.name);
        if (element.propertyName !== undefined) declaring.add(element.propertyName);
      }
    } else if (has_export_keyword(statement)) {
      if (ts.isVariableStatement(statement)) {
        for (const declaration of statement.declarationList.declarations) {
          if (!ts.isIdentifier(declaration.name)) continue;
          offer(declaration.name.text, declaration.name.text, declaration);
          declaring.add(declaration.name);
        }
        continue;
      }
      const named = statement as ts.DeclarationStatement;
      const name = named.name !== undefined && ts.isIdentifier(named.name) ? named.name.text : undefined;
      if (is_default(statement)) offer("default", name ?? "", statement);
      else if (name !== undefined) offer(name, name, statement);
    }
  }
  // Every declaration of an exported local (overloads, merged interfaces) declares it.
  const locals = new Set([...exported.values()].map((entry) => entry.local));
  for (const statement of source.statements) {
    const names = ts.isVariableStatement(statement)
      ? statement.declarationList.declarations.map((declaration) => declaration.name)
      : [(statement as ts.DeclarationStatement).name];
    for (const name of names) if (name !== undefined && ts.isIdentifier(name) && locals.has(name.text)) declaring.add(name);
  }

  const used = new Set<string>();
  const visit = (node: ts.Node): void => {
    if (ts.isIdentifier(node) && locals.has(node.text) && !declaring.has(node)) used.add(node.text);
    ts.forEachChild(node, visit);
  };
  visit(source);
  return [...exported].map(([name, { local, line }]) => ({ name, line, used_inside: used.has(local) }));
}

/** Every file under `root`, '/'-separated and relative to it, and every folder. */
export function walk(root: string, folder = "", files: string[] = [], folders: string[] = []): { files: string[]; folders: string[] } {
  for (const entry of readdirSync(join(root, folder), { withFileTypes: true })) {
    const path = folder === "" ? entry.name : `${folder}/${entry.name}`;
    if (entry.isDirectory()) {
      folders.push(path);
      walk(root, path, files, folders);
    } else if (entry.isFile()) {
      files.push(path);
    }
  }
  return { files, folders };
}

/** A folder of its own for each test of a check, removed after it: `root()` and `write`, which puts
 * a file of `lines` at a path relative to it. */
export function scratch_tree(prefix: string): { root(): string; write(relative: string, lines: string[]): void } {
  let root = "";
  beforeEach(() => {
    root = mkdtempSync(join(tmpdir(), prefix));
  });
  afterEach(() => rmSync(root, { recursive: true, force: true }));
  return {
    root: () => root,
    write(relative, lines) {
      const path = join(root, relative);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, lines.join("\n") + "\n");
    },
  };
}
