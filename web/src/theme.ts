// The colour theme: the settings' choice, or the system's colour-scheme preference followed live.
// It is applied to the root element before the first render, so the first frame has it.
import { useEffect } from "react";
import type { Theme } from "./settings/record";

export type ResolvedTheme = "dark" | "light";

const dark_query = "(prefers-color-scheme: dark)";

export function resolve_theme(setting: Theme | undefined, system_prefers_dark: boolean): ResolvedTheme {
  if (setting === "dark" || setting === "light") return setting;
  return system_prefers_dark ? "dark" : "light";
}

function system_prefers_dark(): boolean {
  return globalThis.matchMedia?.(dark_query).matches ?? true;
}

export function apply_theme(setting: Theme | undefined, root: HTMLElement = document.documentElement): void {
  root.dataset.theme = resolve_theme(setting, system_prefers_dark());
}

/** Keeps the root's theme in step with the setting and, for "system", with the system. */
export function use_theme(setting: Theme | undefined): void {
  useEffect(() => {
    apply_theme(setting);
    if (setting === "dark" || setting === "light") return;
    const query = window.matchMedia(dark_query);
    const follow = () => apply_theme(setting);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [setting]);
}

/** Adds a class to the root element while the calling component is mounted. */
export function use_root_class(name: string): void {
  useEffect(() => {
    const root = document.documentElement;
    root.classList.add(name);
    return () => root.classList.remove(name);
  }, [name]);
}
