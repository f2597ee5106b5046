// Opening a provider's own pages from a card: through the shell's `open_provider_page` inside the
// desktop shell, else (a browser preview) the page opens the same address itself, in a new
// browsing context without opener or referrer.
import hostTable from "../../../data/hosts.json";
import { findCatalogEntry } from "../catalog";
import { call_command } from "../commands/bridge_client";

export type ProviderPage = "status" | "usage";

const hosts = hostTable as Record<string, Partial<Record<string, string>>>;

/** The address the page opens itself for a provider's page, or undefined. */
export function provider_page_address(provider_id: string, page: ProviderPage): string | undefined {
  const core = provider_id === "claude" || provider_id === "codex" || provider_id === "cursor";
  const address = core ? hosts[provider_id]?.[page] : page === "usage" ? findCatalogEntry(provider_id)?.dashboard : undefined;
  // Only the secure web pages of the built-in tables are opened.
  return address !== undefined && address.startsWith("https://") ? address : undefined;
}

/** Opens the page; resolves false when it could not be opened. */
export async function open_provider_page(provider_id: string, page: ProviderPage, in_shell: boolean): Promise<boolean> {
  if (in_shell) {
    try {
      await call_command("open_provider_page", { providerId: provider_id, page });
      return true;
    } catch {
      return false;
    }
  }
  const address = provider_page_address(provider_id, page);
  if (address === undefined) return false;
  // With "noopener" the call gives no window back, so a blocked pop-up cannot be told apart.
  window.open(address, "_blank", "noopener,noreferrer");
  return true;
}
