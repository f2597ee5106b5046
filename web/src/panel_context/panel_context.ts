// What the panel root hands to every view, page and card through `use_panel`: the settings with
// their one writer, the view state, the schedulers' results and what is derived from them, the
// local-discovery state and the shared operations.
import { createContext, useContext } from "react";
import type { NotificationControls } from "../alerts/use_alerts";
import type { AdditionalResult } from "../scheduler/additional_usage";
import type { ProviderCard } from "../scheduler/readings";
import type { AdditionalUsage, CoreUsage } from "../scheduler/use_usage";
import type { AdditionalConnection, CoreProvider, Settings } from "../settings/record";
import type { SettingsStore, SettingsUpdate } from "../settings/store";
import type { TrayComposition } from "../tray/summary";

export type PanelView =
  | "overview"
  | "claude"
  | "codex"
  | "cursor"
  | `additional:${string}`
  | "costs"
  | "connections"
  | "settings"
  | "help";
export type CostRange = "Today" | "Yesterday" | "30 Days";
export type PanelDialog = "none" | "license" | "reset";

/** What the local-discovery check shows. */
export interface DiscoveryView {
  /** A check runs ("Checking local connections..."). */
  checking: boolean;
  /** The last check failed ("Local connections could not be checked. …"). */
  failed: boolean;
}

export interface LocalDiscoveryState extends DiscoveryView {
  /** Runs the check again (the panel's refresh-all). */
  refresh(): void;
}

export interface PanelContextValue {
  /** The current record. */
  settings: Settings;
  /** The store's writer; false when the record could not be stored. */
  update_settings(update: SettingsUpdate): boolean;
  store: SettingsStore;
  /** Sample data instead of readings (only ever on outside the shell). */
  demo: boolean;
  in_shell: boolean;
  /** When the panel started (ms). */
  started_at: number;
  /** The drawing clock (ms), kept current by the root. */
  now: number;
  view: PanelView;
  go_to_view(view: PanelView): void;
  /** Connection key of the account of a core detail view; empty means the first. */
  selected_account: string;
  set_selected_account(connection_key: string): void;
  cost_range: CostRange;
  set_cost_range(range: CostRange): void;
  dialog: PanelDialog;
  set_dialog(dialog: PanelDialog): void;
  core: CoreUsage;
  additional: AdditionalUsage;
  /** The additional results in the user's additional order. */
  additional_results: AdditionalResult[];
  /** Sorted by `providerOrder`; the sample cards in demo mode. */
  core_cards: ProviderCard[];
  /** The rail's core entries. */
  connected_core: CoreProvider[];
  /** The rail's additional entries, in the additional order. */
  shown_additional: AdditionalConnection[];
  anything_connected: boolean;
  /** Either scheduler is loading. */
  loading: boolean;
  /** The local-discovery check's state. */
  discovery: LocalDiscoveryState;
  /** The page's one notification controller. */
  notifications: NotificationControls;
  /** What the tray is sent (the pin menu reads its windows). */
  tray: TrayComposition;
  is_expanded(fold_key: string): boolean;
  toggle_fold(fold_key: string): void;
  /** The status line below the view; it clears itself after a while and on a view change. */
  set_status_message(text: string): void;
  refresh_all(): void;
}

export const PanelContext = createContext<PanelContextValue | null>(null);

export function use_panel(): PanelContextValue {
  const value = useContext(PanelContext);
  if (value === null) throw new Error("use_panel needs the panel root");
  return value;
}
