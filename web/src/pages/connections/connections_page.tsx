// The connections view as the panel shows it, fed by the panel's state.
import { use_panel } from "../../panel_context/panel_context";
import { ConnectionsView } from "./connections_view";
import { use_running_pending_connections } from "./pending_connections";

export function ConnectionsPage() {
  const panel = use_panel();
  const pending = use_running_pending_connections();
  return (
    <ConnectionsView
      settings={panel.settings}
      writer={(update) => panel.update_settings(update)}
      latest={() => panel.store.latest()}
      in_shell={panel.in_shell}
      core_results={panel.core.results}
      core_token_changed={panel.core.tokenChanged}
      additional_results={panel.additional.results}
      additional_token_changed={panel.additional.tokenChanged}
      discovery={panel.discovery}
      pending={pending}
    />
  );
}
