// The connections view: the pending connections, the local-discovery line, the core providers
// with their profiles, and the additional providers.
import type { SettingsWriter } from "../../commands/connection_change";
import { t } from "../../i18n/engine";
import { use_localizer } from "../../i18n/use_language";
import type { DiscoveryView } from "../../panel_context/panel_context";
import type { AdditionalResult } from "../../scheduler/additional_usage";
import type { CoreConnectionResult } from "../../scheduler/core_usage";
import type { Settings } from "../../settings/record";
import { AdditionalPicker } from "./additional_picker";
import { CoreConnections } from "./core_connections";
import type { PendingConnectionsState } from "./pending_connections";
import { PendingRows } from "./pending_rows";
import "./connections.css";

export interface ConnectionsViewProps {
  settings: Settings;
  /** `update_settings` of the settings store. */
  writer: SettingsWriter;
  /** The store's latest record (replies arrive after renders). */
  latest(): Settings;
  in_shell: boolean;
  core_results: readonly CoreConnectionResult[];
  /** The core scheduler's `tokenChanged`. */
  core_token_changed(id: string): void;
  additional_results: readonly AdditionalResult[];
  /** The additional scheduler's `tokenChanged`. */
  additional_token_changed(id: string): void;
  discovery: DiscoveryView;
  pending: PendingConnectionsState | undefined;
}

export function ConnectionsView(props: ConnectionsViewProps) {
  use_localizer();
  const { settings, writer, latest, in_shell, discovery } = props;
  return (
    <div className="connections-page">
      <PendingRows pending={props.pending} />
      {discovery.checking && (
        <p className="quick-caption" role="status">
          {t("panel.checkingLocal")}
        </p>
      )}
      {discovery.failed && (
        <p className="form-error" role="alert">
          {t("provider.discoveryFailed")}
        </p>
      )}
      <CoreConnections
        settings={settings}
        results={props.core_results}
        in_shell={in_shell}
        deps={{ writer, latest, token_changed: props.core_token_changed, in_shell }}
      />
      <AdditionalPicker
        settings={settings}
        results={props.additional_results}
        in_shell={in_shell}
        deps={{ writer, token_changed: props.additional_token_changed }}
      />
    </div>
  );
}
