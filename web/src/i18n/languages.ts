// The page's languages and how a `language` setting and the system's preferred languages become
// a language and a formatting locale.

export const language_ids = ["en", "fr", "ar", "es", "ja", "pt-BR", "de"] as const;
export type LanguageId = (typeof language_ids)[number];

export interface LanguageInfo {
  id: LanguageId;
  /** The language's name in itself, as the language menu shows it. */
  name: string;
  default_locale: string;
  rtl: boolean;
}

export const languages: readonly LanguageInfo[] = [
  { id: "en", name: "English", default_locale: "en-US", rtl: false },
  { id: "fr", name: "Français", default_locale: "fr-FR", rtl: false },
  { id: "ar", name: "العربية", default_locale: "ar", rtl: true },
  { id: "es", name: "Español", default_locale: "es-ES", rtl: false },
  { id: "ja", name: "日本語", default_locale: "ja-JP", rtl: false },
  { id: "pt-BR", name: "Português (Brasil)", default_locale: "pt-BR", rtl: false },
  { id: "de", name: "Deutsch", default_locale: "de-DE", rtl: false },
];

export function language_info(id: LanguageId): LanguageInfo {
  return languages.find((language) => language.id === id) as LanguageInfo;
}

export function is_language_id(value: unknown): value is LanguageId {
  return (language_ids as readonly unknown[]).includes(value);
}

export interface ResolvedLanguage {
  id: LanguageId;
  locale: string;
  rtl: boolean;
}

/** The web view's preferred languages: its list when not empty, else its one language, else none. */
export function preferred_languages(source: Pick<Navigator, "languages" | "language"> | undefined = globalThis.navigator): string[] {
  if (source === undefined) return [];
  if (source.languages !== undefined && source.languages.length > 0) return [...source.languages];
  return source.language ? [source.language] : [];
}

export function primary_subtag(tag: string): string {
  return tag.toLowerCase().split(/[-_]/, 1)[0];
}

/** The first preferred language the page speaks (any Portuguese selects pt-BR); English otherwise. */
export function system_language(preferred: readonly string[]): LanguageId {
  for (const tag of preferred) {
    const found = languages.find((language) => primary_subtag(language.id) === primary_subtag(tag));
    if (found !== undefined) return found.id;
  }
  return "en";
}

function region_of(tag: string): string | undefined {
  try {
    const locale = new Intl.Locale(tag);
    return locale.region ?? locale.maximize().region;
  } catch {
    return undefined;
  }
}

function canonical(tag: string): string | undefined {
  try {
    return Intl.getCanonicalLocales(tag)[0];
  } catch {
    return undefined;
  }
}

function formatting_locale(info: LanguageInfo, preferred: readonly string[]): string {
  if (info.id === "pt-BR") return "pt-BR";
  const primary = primary_subtag(info.id);
  const same = preferred.find((tag) => primary_subtag(tag) === primary);
  if (same !== undefined) return canonical(same) ?? info.default_locale;
  const region = preferred.length > 0 ? region_of(preferred[0]) : undefined;
  if (region !== undefined) return canonical(`${primary}-${region}`) ?? info.default_locale;
  return info.default_locale;
}

/** A `language` setting ("system", a language id, or anything else meaning "system") resolved
 * against the system's preferred languages. Arabic always formats with Latin digits. */
export function resolve_language(setting: unknown, preferred: readonly string[]): ResolvedLanguage {
  const id = is_language_id(setting) ? setting : system_language(preferred);
  const info = language_info(id);
  let locale = formatting_locale(info, preferred);
  if (id === "ar") locale = new Intl.Locale(locale, { numberingSystem: "latn" }).toString();
  return { id, locale, rtl: info.rtl };
}
