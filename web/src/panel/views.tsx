// The view drawn in the panel's content region. Each view reads what it needs through
// `use_panel`; a view whose component is not part of the page yet draws nothing.
import { ConnectionsPage } from "../pages/connections/connections_page";
import { SettingsPage } from "../pages/settings/settings_page";
import type { PanelShortcutControls } from "../pages/settings/use_panel_shortcut";
import { CostsView } from "../views/costs_view";
import { AdditionalDetailView, CoreDetailView } from "../views/detail_view";
import { HelpView } from "../views/help_view";
import { OverviewView } from "../views/overview_view";
import type { PanelView } from "../panel_context/panel_context";

export interface ViewContentProps {
  view: PanelView;
  /** The panel shortcut, run by the root from start-up. */
  shortcut: PanelShortcutControls;
}

export function ViewContent({ view, shortcut }: ViewContentProps) {
  if (view.startsWith("additional:")) return <AdditionalDetailView id={view.slice("additional:".length)} />;
  switch (view) {
    case "overview":
      return <OverviewView />;
    case "claude":
    case "codex":
    case "cursor":
      return <CoreDetailView provider={view} />;
    case "costs":
      return <CostsView />;
    case "connections":
      return <ConnectionsPage />;
    case "settings":
      return <SettingsPage shortcut={shortcut} />;
    case "help":
      return <HelpView />;
    default:
      return null;
  }
}
