// React side of the language engine: the panel's per-render set-up, whether the stored language is
// shown yet, and a subscription for components that format text.
import { createContext, useEffect, useReducer, useRef, useSyncExternalStore } from "react";
import { call_command, inside_shell } from "../commands/bridge_client";
import { active_language, LanguageSetup, subscribe_language, type LanguageState } from "./engine";
import type { Localizer } from "./localizer";

/** Whether the stored language's messages are shown yet (the notices wait for them). */
export const LanguageReadyContext = createContext(false);

/** The language set-up of the panel: call once per render with the `language` setting. */
export function use_language_setup(setting: unknown): LanguageState {
  const [, render_again] = useReducer((count: number) => count + 1, 0);
  const setup = useRef<LanguageSetup | null>(null);
  if (setup.current === null) {
    setup.current = new LanguageSetup({
      tell_back_end(language) {
        // The back end only labels its own texts with it; a failure changes nothing here.
        if (inside_shell()) call_command("set_language", { language }).catch(() => {});
      },
      render_again,
    });
  }
  useEffect(() => {
    // "system" follows a change of the preferred languages at once.
    window.addEventListener("languagechange", render_again);
    return () => window.removeEventListener("languagechange", render_again);
  }, []);
  const state = setup.current.render(setting);
  useEffect(() => setup.current?.after_render(state));
  return state;
}

/** The active language; the component renders again when it changes. */
export function use_localizer(): Localizer {
  return useSyncExternalStore(subscribe_language, active_language);
}
