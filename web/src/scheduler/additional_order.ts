// The user's order of the additional providers: the stored ids first, then every other catalogue
// id by name in the locale's collation.
import { catalog } from "../catalog";
import { active_language } from "../i18n/engine";
import type { Settings } from "../settings/record";

export function additional_order(
  settings: Pick<Settings, "additionalProviderOrder">,
  locale: string = active_language().locale,
): string[] {
  const stored = (settings.additionalProviderOrder ?? []).filter((id) => catalog.some((entry) => entry.id === id));
  const collator = new Intl.Collator(locale);
  const rest = catalog
    .filter((entry) => !stored.includes(entry.id))
    .sort((a, b) => collator.compare(a.name, b.name))
    .map((entry) => entry.id);
  return [...new Set([...stored, ...rest])];
}

/** `items` sorted by their id's place in the order; ids outside it go last, keeping their order. */
export function sort_by_additional_order<T extends { id: string }>(items: readonly T[], order: readonly string[]): T[] {
  const place = new Map(order.map((id, index) => [id, index]));
  const rank = (item: T) => place.get(item.id) ?? order.length;
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => rank(a.item) - rank(b.item) || a.index - b.index)
    .map(({ item }) => item);
}
