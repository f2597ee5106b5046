// The tray summary as the panel root uses it: composed on every render, sent when it changed.
import { useEffect, useRef } from "react";
import { inside_shell } from "../commands/bridge_client";
import { use_localizer } from "../i18n/use_language";
import { is_native_desktop } from "../platform";
import { compose_tray, type TrayComposition, type TrayInputs } from "./summary";
import { TraySender } from "./tray_sender";

/** Composes the summary and, inside the shell, sends it whenever it changed; `on_failure` is told
 * when the back end refused it (the root shows `panel.messages.menuBarFailed`). */
export function use_tray_summary(inputs: TrayInputs, on_failure: () => void): TrayComposition {
  const localizer = use_localizer();
  const composition = compose_tray(inputs, localizer);
  const failure = useRef(on_failure);
  failure.current = on_failure;
  const sender = useRef<TraySender | null>(null);
  if (sender.current === null) sender.current = new TraySender(() => failure.current());
  useEffect(() => {
    if (inside_shell()) sender.current?.update(composition, is_native_desktop());
  });
  return composition;
}
