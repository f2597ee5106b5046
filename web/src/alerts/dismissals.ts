// The dismissed alert keys, kept in local storage: the last 100, read again when another page of
// this origin changes them. A store that cannot be written keeps the dismissal until a reload.
import { browser_storage, type TextStorage } from "../settings/store";

export const dismissals_key = "tallyvane.alert-dismissals.v1";
export const max_dismissals = 100;

export function read_dismissals(storage: TextStorage | undefined): string[] {
  try {
    const text = storage?.getItem(dismissals_key);
    if (text === null || text === undefined) return [];
    const list: unknown = JSON.parse(text);
    if (!Array.isArray(list)) return [];
    return list.filter((key): key is string => typeof key === "string").slice(-max_dismissals);
  } catch {
    return [];
  }
}

export class DismissalStore {
  private keys: string[];
  private readonly listeners = new Set<() => void>();

  constructor(private readonly storage: TextStorage | undefined = browser_storage()) {
    this.keys = read_dismissals(storage);
  }

  list(): readonly string[] {
    return this.keys;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  dismiss(key: string): void {
    this.keys = [...this.keys.filter((kept) => kept !== key), key].slice(-max_dismissals);
    try {
      this.storage?.setItem(dismissals_key, JSON.stringify(this.keys));
    } catch {
      // Still dismissed in this page.
    }
    this.notify();
  }

  reload(): void {
    this.keys = read_dismissals(this.storage);
    this.notify();
  }

  /** Reads the list again when another page changes it or clears the whole store. */
  watch_other_pages(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): () => void {
    const on_storage = (event: StorageEvent) => {
      if (event.key === dismissals_key || event.key === null) this.reload();
    };
    target.addEventListener("storage", on_storage);
    return () => target.removeEventListener("storage", on_storage);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
