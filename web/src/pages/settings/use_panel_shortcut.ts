// The panel-shortcut hook the panel root runs from start-up; the settings page draws its state.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { PanelShortcutController, type ShortcutView, type StoreShortcut } from "./panel_shortcut";

export interface PanelShortcutControls extends ShortcutView {
  apply(shortcut: string | null): void;
}

/** Call once, in the panel root, with the stored `panelShortcut` and a function that stores a new
 * value (the record's writer). */
export function use_panel_shortcut(stored: string | undefined, store: StoreShortcut): PanelShortcutControls {
  const ref = useRef<PanelShortcutController | null>(null);
  ref.current ??= new PanelShortcutController(stored);
  const controller = ref.current;
  const latest_store = useRef(store);
  latest_store.current = store;
  const view = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.view(),
  );
  useEffect(() => {
    void controller.start();
  }, [controller]);
  return { ...view, apply: (shortcut) => void controller.apply(shortcut, (value) => latest_store.current(value)) };
}
