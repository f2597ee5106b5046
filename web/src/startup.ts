// Start-up before the first render: the platform class, the stored theme and language, so the
// first painted frame already has them; then the page renders into #root.
import { createElement, StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { activate, loading_class } from "./i18n/engine";
import { apply_platform_class } from "./platform";
import { SettingsStore } from "./settings/store";
import { apply_theme } from "./theme";
import { ErrorBoundary } from "./ui/error_boundary";

export function start_page(render: (store: SettingsStore) => ReactNode): void {
  const root = document.documentElement;
  apply_platform_class(root);
  const store = new SettingsStore();
  const settings = store.latest();
  apply_theme(settings.theme, root);
  // Until the stored language's messages arrive the panel stays invisible.
  if (!activate(settings.language)) root.classList.add(loading_class);
  const element = document.getElementById("root");
  if (element === null) return;
  createRoot(element).render(createElement(StrictMode, null, createElement(ErrorBoundary, null, render(store))));
}
