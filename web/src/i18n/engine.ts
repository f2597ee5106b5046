// The active language of the page: which packs are loaded, activation (document language and
// direction), the per-render language set-up with its English fallback, and the message and
// formatting calls every view uses.
import { language_info, preferred_languages, resolve_language, type LanguageId, type ResolvedLanguage } from "./languages";
import { english_pack, Localizer, type MessagePath, type MessageValues, type Pack } from "./localizer";
import { check_pack } from "./pack_check";

type PackModule = { default: Pack };
type PackLoader = () => Promise<PackModule>;
type PhraseBreaks = typeof import("./phrase_breaks");

// One script asset per language, loaded on demand; English is part of the main script.
const bundled = import.meta.glob<PackModule>("./packs/*.ts");
const default_loaders = new Map<string, PackLoader>(
  Object.entries(bundled).map(([file, load]) => [file.replace(/^.*\/|\.ts$/g, ""), load]),
);

let loaders: ReadonlyMap<string, PackLoader> = default_loaders;
const packs = new Map<string, Pack>([["en", english_pack]]);
const loading = new Map<string, Promise<void>>();
// Japanese breaks lines between phrases; the phrase model comes with the Japanese pack.
let phrase_breaks: PhraseBreaks | undefined;
const phrase_languages = new Set<string>(["ja"]);

let active = new Localizer("en", "en-US", false, english_pack);
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/** Hears every change of the active language. */
export function subscribe_language(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function active_language(): Localizer {
  return active;
}

/** Loads a language's pack once; rejects when it is missing or does not fit the English table. */
export function load_pack(id: LanguageId): Promise<void> {
  if (packs.has(id)) return Promise.resolve();
  let pending = loading.get(id);
  if (pending === undefined) {
    const load = loaders.get(id);
    // Only a language that breaks between phrases loads the model: another language's load must
    // never write it, or one that ends after the Japanese load would drop it.
    const breaks = phrase_languages.has(id)
      ? import("./phrase_breaks").then((module) => {
          phrase_breaks = module;
        })
      : undefined;
    const both = load === undefined ? Promise.reject(new Error(`no messages for ${id}`)) : Promise.all([load(), breaks]);
    pending = both.then(([module]) => {
      const problems = check_pack(module.default, language_info(id).default_locale, { any_category: true });
      if (problems.length > 0) throw new Error(`the ${id} messages do not fit: ${problems[0]}`);
      packs.set(id, module.default);
    });
    // A failed load may be tried again later.
    pending.catch(() => loading.delete(id));
    loading.set(id, pending);
  }
  return pending;
}

function set_document_language(language: ResolvedLanguage): void {
  const root = globalThis.document?.documentElement;
  if (root === undefined) return;
  root.lang = language.id;
  root.dir = language.rtl ? "rtl" : "ltr";
}

function make_active(language: ResolvedLanguage, pack: Pack): void {
  if (active.id !== language.id || active.locale !== language.locale) {
    active = new Localizer(language.id, language.locale, language.rtl, pack);
    notify();
  }
  set_document_language(language);
  phrase_breaks?.mark_phrase_breaks(phrase_languages.has(language.id));
}

/** Makes a `language` setting active when its pack is loaded; reports whether it did. */
export function activate(setting: unknown, preferred: readonly string[] = preferred_languages()): boolean {
  const language = resolve_language(setting, preferred);
  const pack = packs.get(language.id);
  if (pack === undefined) return false;
  make_active(language, pack);
  return true;
}

/** The message at `path` in the active language. */
export function t<P extends MessagePath>(path: P, ...values: MessageValues<P>): string {
  return active.t(path, ...values);
}

/** The active language's text for an English text from outside the message table. */
export function native_text(text: string): string;
export function native_text(text: string | undefined | null): string | undefined;
export function native_text(text: string | undefined | null): string | undefined {
  return active.native_text(text);
}

export const loading_class = "loading-initial-language";

export interface LanguageSetupHooks {
  /** Called when the active language or the fallback changed, with the id the back end should use. */
  tell_back_end(language: LanguageId): void;
  /** Called when a pack arrived or failed, so the panel renders again. */
  render_again(): void;
}

export interface LanguageState {
  resolved: ResolvedLanguage;
  fallback: boolean;
  ready: boolean;
}

/**
 * The language set-up the panel runs on every render: activate the chosen language, fall back to
 * English once its pack failed to load, load it otherwise, and tell the back end what is shown.
 */
export class LanguageSetup {
  private failed: LanguageId | undefined;
  private wanted: LanguageId | undefined;
  private requested: LanguageId | undefined;
  private told: string | undefined;

  constructor(private readonly hooks: LanguageSetupHooks) {}

  /** Steps during the render. */
  render(setting: unknown, preferred: readonly string[] = preferred_languages()): LanguageState {
    const resolved = resolve_language(setting, preferred);
    this.wanted = resolved.id;
    // Choosing another language forgets the failure, so choosing this one again retries.
    if (this.failed !== undefined && this.failed !== resolved.id) this.failed = undefined;
    if (activate(resolved.id, preferred)) return { resolved, fallback: false, ready: true };
    if (this.failed === resolved.id) {
      activate("en", preferred);
      return { resolved, fallback: true, ready: true };
    }
    return { resolved, fallback: false, ready: false };
  }

  /** Steps after the render. */
  after_render(state: LanguageState): void {
    const { resolved } = state;
    if (state.ready) {
      globalThis.document?.documentElement.classList.remove(loading_class);
      const language: LanguageId = state.fallback ? "en" : resolved.id;
      const key = `${language}:${state.fallback}`;
      if (this.told !== key) {
        this.told = key;
        this.hooks.tell_back_end(language);
      }
      return;
    }
    if (this.requested === resolved.id) return;
    this.requested = resolved.id;
    load_pack(resolved.id).then(
      () => this.settle(resolved.id, false),
      () => this.settle(resolved.id, true),
    );
  }

  private settle(id: LanguageId, failed: boolean): void {
    if (this.requested === id) this.requested = undefined;
    // A pack that arrives after the choice changed is kept, but changes nothing now.
    if (this.wanted !== id) return;
    if (failed) this.failed = id;
    this.hooks.render_again();
  }
}

/** Test seam: the pack loaders by language id (the bundled per-language assets by default). Drops
 * every loaded pack but English and makes English active. */
export function set_pack_loaders(replacement: ReadonlyMap<string, PackLoader> | undefined): void {
  loaders = replacement ?? default_loaders;
  for (const id of [...packs.keys()]) if (id !== "en") packs.delete(id);
  loading.clear();
  active = new Localizer("en", "en-US", false, english_pack);
  notify();
}
