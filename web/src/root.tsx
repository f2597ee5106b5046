// The page's root: owns the settings store and keeps the theme, the root classes and the language
// in step with the stored record.
import { useEffect, type ReactNode } from "react";
import type { LanguageState } from "./i18n/engine";
import { LanguageReadyContext, use_language_setup } from "./i18n/use_language";
import { SettingsContext, use_store_settings } from "./settings/use_settings";
import type { SettingsStore } from "./settings/store";
import { use_root_class, use_theme } from "./theme";

export function Root({ store, children }: { store: SettingsStore; children: ReactNode }) {
  const settings = use_store_settings(store);
  use_root_class("tray-panel");
  use_theme(settings.theme);
  useEffect(() => store.watch_other_pages(), [store]);
  const language: LanguageState = use_language_setup(settings.language);
  return (
    <SettingsContext.Provider value={store}>
      <LanguageReadyContext.Provider value={language.ready}>{children}</LanguageReadyContext.Provider>
    </SettingsContext.Provider>
  );
}
