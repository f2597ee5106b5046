// One language at work: its messages, its native-text table and every formatting operation in its
// formatting locale. The engine (engine.ts) keeps the active one.
import { en, type EnglishMessages } from "./messages_en";
import type {
  CheckedPackTree,
  EnglishMessage,
  LanguagePack,
  LeafAt,
  LeafPaths,
  PluralForms,
  PluralMessage,
  ValueMessage,
  ValuesOf,
} from "./pack_types";
import { isolate_quantity, isolate_value, leading_signs, trailing_signs } from "./bidi";
import { bind_units, unbreakable } from "./line_breaks";
import { fill_template, type ValueWrapping } from "./template";

export type MessagePath = LeafPaths<EnglishMessages>;
export type MessageValues<P extends MessagePath> = ValuesOf<LeafAt<EnglishMessages, P>>;
export type Pack = LanguagePack<EnglishMessages>;

/** Writes a language pack: the compiler checks its paths against the English table and that each
 * text uses the values its English message takes (the structural check at load also catches
 * values a text should not use). */
export function define_pack<const M extends CheckedPackTree<EnglishMessages>>(pack: {
  messages: M;
  native: Readonly<Record<string, string>>;
}): Pack {
  return pack as unknown as Pack;
}

export type TimeFormat = "auto" | "12" | "24";
export type ResetStyle = "relative" | "absolute";

function english_leaf(path: string): EnglishMessage | undefined {
  let node: unknown = en;
  for (const key of path.split(".")) {
    if (typeof node !== "object" || node === null || !Object.hasOwn(node, key)) return undefined;
    node = (node as Record<string, unknown>)[key];
  }
  return node as EnglishMessage | undefined;
}

function pack_leaf(pack: Pack, path: string): unknown {
  let node: unknown = pack.messages;
  for (const key of path.split(".")) {
    if (typeof node !== "object" || node === null || !Object.hasOwn(node, key)) return undefined;
    node = (node as Record<string, unknown>)[key];
  }
  return node;
}

function is_plural(message: EnglishMessage | undefined): message is PluralMessage {
  return typeof message === "object" && message.kind === "plural";
}

function is_values(message: EnglishMessage | undefined): message is ValueMessage {
  return typeof message === "object" && message.kind === "values";
}

/** English as a pack: texts where the table has values, forms where it has plurals. */
function as_pack(tree: object): unknown {
  const out: Record<string, unknown> = {};
  for (const [key, node] of Object.entries(tree)) {
    if (typeof node === "string") out[key] = node;
    else if (is_values(node)) out[key] = node.text;
    else if (is_plural(node)) out[key] = node.forms;
    else out[key] = as_pack(node as object);
  }
  return out;
}

export const english_pack: Pack = { messages: as_pack(en) as Pack["messages"], native: {} };

const hour_cycles: Record<TimeFormat, Intl.DateTimeFormatOptions["hourCycle"]> = {
  auto: undefined,
  "12": "h12",
  "24": "h23",
};

const latin_letter = /[A-Za-z]/;

/** One formatter per set of options, made on first use. */
function cached<T>(formats: Map<string, T>, options: object, make: () => T): T {
  const key = JSON.stringify(options);
  let format = formats.get(key);
  if (format === undefined) {
    format = make();
    formats.set(key, format);
  }
  return format;
}
const minute = 60_000;
const compact_options: Intl.NumberFormatOptions = { notation: "compact", maximumFractionDigits: 1 };

// Values put into right-to-left messages keep their own direction, with the signs around them.
const right_to_left_values: ValueWrapping = { before: leading_signs, after: trailing_signs, wrap: isolate_value };

export class Localizer {
  private readonly number_formats = new Map<string, Intl.NumberFormat>();
  private readonly date_formats = new Map<string, Intl.DateTimeFormat>();
  private readonly plural_rules: Intl.PluralRules;

  constructor(
    readonly id: string,
    readonly locale: string,
    readonly rtl: boolean,
    private readonly pack: Pack = english_pack,
  ) {
    this.plural_rules = new Intl.PluralRules(locale);
  }

  /** The message at `path` with its values; numbers among them in the locale's number format. A
   * number never leaves the word after it, and in right-to-left languages every value keeps its
   * own direction. */
  t<P extends MessagePath>(path: P, ...values: MessageValues<P>): string {
    return bind_units(this.message(path, values as readonly (string | number)[]));
  }

  private message(path: string, given: readonly (string | number)[]): string {
    const english = english_leaf(path);
    const local = pack_leaf(this.pack, path);
    if (english === undefined) return path;
    if (typeof english === "string") return typeof local === "string" ? local : english;
    const names = english.values;
    const filled = new Map<string, string>();
    names.forEach((name, index) => {
      const value = given[index];
      filled.set(name, typeof value === "number" ? this.number_text(value) : (value ?? ""));
    });
    const wrapping = this.rtl ? right_to_left_values : undefined;
    if (english.kind === "values") return fill_template(typeof local === "string" ? local : english.text, filled, wrapping);
    const forms = typeof local === "object" && local !== null ? (local as PluralForms) : english.forms;
    return fill_template(this.plural(forms, Number(given[0])), filled, wrapping);
  }

  /** The active language's text for an English text from outside the message table; one without
   * a translation keeps its own direction in right-to-left languages. */
  native_text(text: string): string;
  native_text(text: string | undefined | null): string | undefined;
  native_text(text: string | undefined | null): string | undefined {
    if (text === undefined || text === null) return undefined;
    if (Object.hasOwn(this.pack.native, text)) return bind_units(this.pack.native[text]);
    return this.isolate(bind_units(text));
  }

  /** A text from outside the page (a name, an amount) in its own direction in right-to-left
   * languages: a quantity left to right, anything else by its first letter. */
  isolate(text: string): string {
    return this.rtl ? isolate_value(text) : text;
  }

  /** A formatted number, date or time: in right-to-left languages a quantity reads left to right. */
  private quantity(text: string): string {
    return this.rtl ? isolate_quantity(text) : text;
  }

  private number_format(options: Intl.NumberFormatOptions): Intl.NumberFormat {
    return cached(this.number_formats, options, () => new Intl.NumberFormat(this.locale, options));
  }

  private date_format(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
    return cached(this.date_formats, options, () => new Intl.DateTimeFormat(this.locale, options));
  }

  number_text(value: number, digits: { min?: number; max?: number } = {}): string {
    return this.quantity(this.plain_number(value, digits));
  }

  private plain_number(value: number, digits: { min?: number; max?: number } = {}): string {
    const options: Intl.NumberFormatOptions = {};
    if (digits.min !== undefined) options.minimumFractionDigits = digits.min;
    if (digits.max !== undefined) options.maximumFractionDigits = Math.max(digits.max, digits.min ?? 0);
    return this.number_format(options).format(value);
  }

  /** The form for the plural category of `count`, else the `other` form. */
  plural(forms: PluralForms, count: number): string {
    return forms[this.plural_rules.select(count)] ?? forms.other;
  }

  /** The non-empty parts joined by a blank (by nothing in Japanese). */
  join(parts: readonly (string | undefined | null | false)[]): string {
    const kept = parts.filter((part): part is string => typeof part === "string" && part !== "");
    return kept.join(this.locale.startsWith("ja") ? "" : " ");
  }

  /** A currency amount; in Arabic a symbol written in Latin letters is isolated from the digits. */
  currency_text(value: number, currency = "USD", options: Intl.NumberFormatOptions = {}): string {
    const format = this.number_format({ ...options, style: "currency", currency });
    if (!this.locale.startsWith("ar")) return this.quantity(format.format(value));
    return this.quantity(
      format
        .formatToParts(value)
        .map((part) => (part.type === "currency" && latin_letter.test(part.value) ? `\u2066${part.value}\u2069` : part.value))
        .join(""),
    );
  }

  time_of_day(time: number, time_format: TimeFormat = "auto"): string {
    return this.quantity(unbreakable(this.date_format({ hour: "numeric", minute: "2-digit", hourCycle: hour_cycles[time_format] }).format(time)));
  }

  date_time(time: number, time_format: TimeFormat = "auto"): string {
    return this.date_format({
      month: "short",
      day: "numeric",
      hour: "numeric",
      minute: "2-digit",
      hourCycle: hour_cycles[time_format],
    }).format(time);
  }

  /** A year-month-day text read as a local date; the text itself when it is not one. */
  calendar_date(day: string, with_year = false): string {
    const parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
    if (parts === null) return day;
    const date = new Date(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]));
    if (Number.isNaN(date.getTime())) return day;
    return this.date_format({ month: "short", day: "numeric", ...(with_year ? { year: "numeric" } : {}) }).format(date);
  }

  whole_number(value: number): string {
    return this.quantity(this.number_format({ maximumFractionDigits: 0 }).format(value));
  }

  compact_number(value: number): string {
    return this.quantity(this.number_format(compact_options).format(value));
  }

  /** The number the compact text of `value` stands for ("1.2K" for 1,234 stands for 1,200): the
   * words after a compact number take their plural form from it, not from `value`. */
  compact_count(value: number): number {
    const parts = this.number_format(compact_options).formatToParts(value);
    if (!parts.some((part) => part.type === "compact")) return value;
    const digits = (type: string) => parts.filter((part) => part.type === type).map((part) => part.value).join("");
    const shown = Number(`${digits("integer")}.${digits("fraction") || "0"}`);
    if (!(shown > 0) || !(value > 0)) return value;
    return Math.round(shown * 10 ** Math.round(Math.log10(value / shown)));
  }

  /** A percentage with at most one fraction digit that never rounds a sliver to 0 or a near-full
   * window to 100. */
  percent_text(value: number): string {
    if (value > 0 && value < 0.1) return this.quantity(`<${this.plain_number(0.1, { max: 1 })}`);
    if (value > 99.9 && value < 100) return this.quantity(`>${this.plain_number(99.9, { max: 1 })}`);
    return this.number_text(value, { max: 1 });
  }

  /** Whole minutes to a reset as days and hours, hours and minutes, or minutes. */
  reset_countdown(reset: number | null | undefined, now: number): string {
    if (reset === null || reset === undefined) return this.t("common.reset.unavailable");
    const total = Math.max(0, Math.ceil((reset - now) / minute));
    if (total === 0) return this.t("common.reset.due");
    const days = Math.floor(total / 1440);
    const hours = Math.floor((total % 1440) / 60);
    if (days > 0) return unbreakable(this.t("common.duration.daysHours", days, hours));
    if (hours > 0) return unbreakable(this.t("common.duration.hoursMinutes", hours, total % 60));
    return unbreakable(this.t("common.duration.minutes", total));
  }

  reset_text(
    reset: number | null | undefined,
    now: number,
    style: ResetStyle = "relative",
    time_format: TimeFormat = "auto",
  ): string {
    if (reset === null || reset === undefined) return this.t("common.reset.unavailable");
    if (reset <= now) return this.t("common.reset.dueRefresh");
    if (style === "absolute") return this.t("common.reset.at", this.date_time(reset, time_format));
    return this.t("common.reset.in", this.reset_countdown(reset, now));
  }

  /** Whole minutes until a retry, at least one; hours and minutes from an hour on. */
  retry_duration(retry: number, now: number): string {
    const total = Math.max(1, Math.ceil((retry - now) / minute));
    if (total >= 60) return unbreakable(this.t("common.duration.hoursMinutes", Math.floor(total / 60), total % 60));
    return unbreakable(this.t("common.duration.minutes", total));
  }

  cost_range_name(range: string): string {
    if (range === "Today") return this.t("panel.costs.today");
    if (range === "Yesterday") return this.t("panel.costs.yesterday");
    return this.t("panel.costs.days30");
  }
}

/** The percent left of a window. */
export function percent_left(used_percent: number): number {
  return Math.min(100, Math.max(0, 100 - used_percent));
}
