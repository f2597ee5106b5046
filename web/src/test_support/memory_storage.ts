// Local storage in memory, able to refuse reads or writes as a full or denied store does.
import type { TextStorage } from "../settings/store";

export class MemoryStorage implements TextStorage {
  readonly items = new Map<string, string>();
  fail_reads = false;
  fail_writes = false;

  constructor(entries: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(entries)) this.items.set(key, value);
  }

  getItem(key: string): string | null {
    if (this.fail_reads) throw new Error("SecurityError");
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.fail_writes) throw new Error("QuotaExceededError");
    this.items.set(key, value);
  }

  removeItem(key: string): void {
    if (this.fail_writes) throw new Error("SecurityError");
    this.items.delete(key);
  }
}
