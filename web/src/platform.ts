// Which desktop shell hosts the page. Inside the shell the command bridge is present; the Linux
// shell also marks the page's global object, before any page script runs, with
//   window.__tallyvaneShell = { platform: "linux" }
// The desktop rules of the panel (no outer frame, the tray icon pixels, the default panel height,
// no wake-up timer, the tray sections the tray cannot show) apply to that shell.
import { inside_shell } from "./commands/bridge_client";

export type ShellPlatform = "linux";

/** The root class the style sheet keys the desktop rules on. */
export const native_class = "native-linux";

export function shell_platform(): ShellPlatform | undefined {
  if (!inside_shell()) return undefined;
  const marker = (globalThis as { __tallyvaneShell?: { platform?: unknown } }).__tallyvaneShell;
  return marker?.platform === "linux" ? "linux" : undefined;
}

/** True when the page runs in the Linux desktop shell. */
export function is_native_desktop(): boolean {
  return shell_platform() === "linux";
}

/** Marks the document for the style sheet; run before the first render. */
export function apply_platform_class(root: HTMLElement = document.documentElement): void {
  root.classList.toggle(native_class, is_native_desktop());
}
