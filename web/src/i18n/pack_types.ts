// The shape of a language pack, derived from the English table so that every pack has the same
// paths, and every call names a real path with the right number of values.
//
// Message texts: "{name}" is replaced by a value; "{name, select, key {text} other {text}}" picks
// the case whose key equals the value ("none" matches an empty value, "other" anything else) and
// may use placeholders inside. A plural message chooses one text per plural category of the
// formatting locale by its first value.

export type PluralCategory = "zero" | "one" | "two" | "few" | "many" | "other";
export const plural_categories: readonly PluralCategory[] = ["zero", "one", "two", "few", "many", "other"];

export type PluralForms = { [C in PluralCategory]?: string } & { other: string };

/** An English message that takes values, in this order. */
export interface ValueMessage<P extends readonly string[] = readonly string[]> {
  readonly kind: "values";
  readonly values: P;
  readonly text: string;
}

/** An English plural message; its first value is the count that chooses the form. */
export interface PluralMessage<P extends readonly string[] = readonly string[]> {
  readonly kind: "plural";
  readonly values: P;
  readonly forms: PluralForms;
}

export type EnglishMessage = string | ValueMessage | PluralMessage;
export interface EnglishTree {
  readonly [key: string]: EnglishMessage | EnglishTree;
}

/** A message of a translated pack: a text where English has a text or values, forms for a plural. */
export type PackTree<T> = {
  readonly [K in keyof T]: T[K] extends string | ValueMessage
    ? string
    : T[K] extends PluralMessage
      ? PluralForms
      : PackTree<T[K]>;
};

export type LeafPaths<T, Prefix extends string = ""> = {
  [K in keyof T & string]: T[K] extends string | ValueMessage | PluralMessage
    ? `${Prefix}${K}`
    : LeafPaths<T[K], `${Prefix}${K}.`>;
}[keyof T & string];

export type LeafAt<T, P extends string> = P extends `${infer Head}.${infer Rest}`
  ? Head extends keyof T
    ? LeafAt<T[Head], Rest>
    : never
  : P extends keyof T
    ? T[P]
    : never;

/** The values a message takes: none for a text, one per named value otherwise (plural counts are numbers). */
export type ValuesOf<M> = M extends ValueMessage<infer P>
  ? { [I in keyof P]: string | number }
  : M extends PluralMessage<infer P>
    ? P extends readonly [string, ...infer Rest]
      ? [count: number, ...{ [I in keyof Rest]: string | number }]
      : never
    : [];

export interface LanguagePack<T> {
  messages: PackTree<T>;
  /** English text from outside the table (back-end messages, labels, plans) → this language's text. */
  native: Readonly<Record<string, string>>;
}

/** A text that uses every one of the named values (as "{name}" or as a select on it). */
export type UsesValues<P extends readonly string[]> = P extends readonly [infer Name extends string, ...infer Rest extends readonly string[]]
  ? `${string}{${Name}${"}" | ","}${string}` & UsesValues<Rest>
  : string;

/** The pack shape with each text required to use the English message's values; a pack written
 * with `define_pack` is checked against it by the compiler. */
export type CheckedPackTree<T> = {
  readonly [K in keyof T]: T[K] extends ValueMessage<infer P>
    ? UsesValues<P>
    : T[K] extends string
      ? string
      : T[K] extends PluralMessage
        ? PluralForms
        : CheckedPackTree<T[K]>;
};
