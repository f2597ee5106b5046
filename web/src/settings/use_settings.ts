// The panel's settings store as React sees it.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { Settings } from "./record";
import type { SettingsStore } from "./store";

export const SettingsContext = createContext<SettingsStore | null>(null);

export function use_settings_store(): SettingsStore {
  const store = useContext(SettingsContext);
  if (store === null) throw new Error("use_settings_store needs the panel root");
  return store;
}

/** The latest record of `store`; the component renders again whenever it changes. */
export function use_store_settings(store: SettingsStore): Settings {
  return useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.latest(),
  );
}

/** The latest stored record of the panel. */
export function use_settings(): Settings {
  return use_store_settings(use_settings_store());
}
