// The view drawn in the panel's content region. Each view reads what it needs through
// `use_panel`; a view whose component is not part of the page yet draws nothing.
import { SettingsPage } from "../pages/settings/settings_page";
import type { PanelShortcutControls } from "../pages/settings/use_panel_shortcut";
import type { PanelView } from "./panel_context";

export function ViewContent({ view, shortcut }: { view: PanelView; shortcut: PanelShortcutControls }) {
  if (view.startsWith("additional:")) return null;
  switch (view) {
    case "overview":
      return null;
    case "claude":
    case "codex":
    case "cursor":
      return null;
    case "costs":
      return null;
    case "connections":
      return null;
    case "settings":
      return <SettingsPage shortcut={shortcut} />;
    case "help":
      return null;
    default:
      return null;
  }
}
