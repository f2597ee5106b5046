// "More providers": every catalogue provider that can be connected, with search, filter, the
// reorder handles, the connect form and the disconnect toggle; and the providers that cannot be
// tracked yet, with their dashboards.
import { useRef, useState, type FormEvent } from "react";
import { is_available, type CatalogEntry } from "../../catalog";
import { t, native_text } from "../../i18n/engine";
import type { AdditionalResult } from "../../scheduler/additional_usage";
import { additional_order } from "../../scheduler/additional_order";
import { terms_accepted } from "../../scheduler/connections";
import type { Settings } from "../../settings/record";
import { ModalDialog } from "../../ui/dialog";
import { Icon } from "../../ui/icons";
import { AdditionalLogo } from "../../ui/marks";
import { AppSelect } from "../../ui/select";
import type { Shown } from "../shown";
import { ErrorLine } from "./error_line";
import { connect_additional, disconnect_additional, finish_additional_removal, open_dashboard, type PickerDeps } from "./picker_flows";
import {
  can_connect,
  catalogue_name,
  is_picker_filter,
  max_connection_label,
  max_credential,
  max_scope_value,
  picker_filters,
  picker_lists,
  request_hosts,
  type PickerEntry,
  type PickerFilter,
} from "./picker_logic";
import { use_reorder } from "./reorder";
import { UnlockControl } from "./unlock";

export interface AdditionalPickerProps {
  settings: Settings;
  results: readonly AdditionalResult[];
  deps: PickerDeps;
  in_shell: boolean;
}

export function AdditionalPicker({ settings, results, deps, in_shell }: AdditionalPickerProps) {
  const [search, set_search] = useState("");
  const [filter, set_filter] = useState<PickerFilter>("all");
  const [open_entry, set_open_entry] = useState<CatalogEntry | undefined>(undefined);
  const [disconnecting, set_disconnecting] = useState<string | undefined>(undefined);
  const [error, set_error] = useState<Shown | undefined>(undefined);
  const [other_open, set_other_open] = useState(false);
  const list = useRef<HTMLUListElement>(null);

  const order = additional_order(settings);
  const { all, main, other } = picker_lists(settings, results, order, search, filter);
  const reorder = use_reorder({
    ids: all.map((item) => item.entry.id),
    save: (ids) => deps.writer({ additionalProviderOrder: ids }),
    name_of: catalogue_name,
    list,
  });
  const searching = search.trim() !== "";
  const handles = !searching && filter === "all";

  const disconnect = async (id: string) => {
    if (disconnecting !== undefined) return;
    set_error(undefined);
    set_disconnecting(id);
    const failure = await disconnect_additional(id, deps);
    set_disconnecting(undefined);
    set_error(failure);
  };
  const finish = async (id: string) => {
    set_error(undefined);
    set_error(await finish_additional_removal(id, deps));
  };
  const dashboard = async (id: string) => {
    set_error(undefined);
    set_error(await open_dashboard(id, deps));
  };

  return (
    <details className="connections-panel connections-picker">
      <summary>{t("connections.additional.summary")}</summary>
      <p className="quick-caption">{t("connections.additional.intro")}</p>
      <div className="picker-tools">
        <input
          type="search"
          className="picker-search"
          aria-label={t("connections.searchProviders")}
          placeholder={t("connections.searchProviders")}
          value={search}
          onChange={(event) => set_search(event.target.value)}
        />
        <AppSelect
          label={t("connections.filterProviders")}
          className="picker-filter"
          options={picker_filters.map((value) => ({ value, label: t(`connections.providerFilters.${value}`) }))}
          value={filter}
          onChange={(value) => {
            if (is_picker_filter(value)) set_filter(value);
          }}
        />
      </div>
      <p className="connections-status" role="status">
        {reorder.status}
      </p>
      {main.length > 0 && (
        <ul className="connection-list picker-list" aria-label={t("connections.additional.listLabel")} ref={list}>
          {main.map((item) => (
            <PickerRow
              key={item.entry.id}
              item={item}
              settings={settings}
              in_shell={in_shell}
              handle={handles ? reorder.handle(item.entry.id) : undefined}
              row_props={reorder.row(item.entry.id)}
              disconnecting={disconnecting}
              on_toggle={() => {
                if (item.connection !== undefined) {
                  void disconnect(item.entry.id);
                } else {
                  set_error(undefined);
                  set_open_entry(item.entry);
                }
              }}
              on_manage={() => {
                set_error(undefined);
                set_open_entry(item.entry);
              }}
              on_finish={() => void finish(item.entry.id)}
            />
          ))}
        </ul>
      )}
      {other.length > 0 && (
        <details
          className="picker-other"
          open={searching || other_open}
          onToggle={(event) => set_other_open(event.currentTarget.open)}
        >
          <summary>{t("connections.additional.otherSummary")}</summary>
          <p className="quick-caption">{t("connections.additional.otherIntro")}</p>
          <ul className="connection-list" aria-label={t("connections.additional.otherListLabel")}>
            {other.map((entry) => (
              <li key={entry.id} className="connection-row picker-other-row">
                <div className="connection-row-main">
                  <AdditionalLogo id={entry.id} size={22} />
                  <span className="connection-text">
                    <span className="connection-name">{entry.name}</span>
                    <span className="connection-state">{t("connections.additional.trackingUnavailable")}</span>
                  </span>
                  {entry.dashboard !== "" && (
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={t("connections.additional.openDashboard", entry.name)}
                      title={t("connections.additional.openDashboardTitle")}
                      disabled={!in_shell}
                      onClick={() => void dashboard(entry.id)}
                    >
                      <Icon name="external" />
                    </button>
                  )}
                </div>
              </li>
            ))}
          </ul>
        </details>
      )}
      {main.length === 0 && other.length === 0 && <p className="quick-caption">{t("connections.noMatchingProviders")}</p>}
      {open_entry === undefined && <ErrorLine shown={error} />}
      {open_entry !== undefined && (
        <ConnectForm
          entry={open_entry}
          stored_label={(settings.additionalConnections ?? []).find((connection) => connection.id === open_entry.id)?.label}
          consent={terms_accepted(settings)}
          deps={deps}
          error={error}
          set_error={set_error}
          on_close={() => set_open_entry(undefined)}
        />
      )}
    </details>
  );
}

interface PickerRowProps {
  item: PickerEntry;
  settings: Settings;
  in_shell: boolean;
  handle: React.ReactElement | undefined;
  row_props: ReturnType<ReturnType<typeof use_reorder>["row"]>;
  disconnecting: string | undefined;
  on_toggle(): void;
  on_manage(): void;
  on_finish(): void;
}

function PickerRow({ item, settings, in_shell, handle, row_props, disconnecting, on_toggle, on_manage, on_finish }: PickerRowProps) {
  const { entry, connection, result } = item;
  const connected = connection !== undefined;
  const busy_here = disconnecting === entry.id;
  const locked = !in_shell || disconnecting !== undefined;
  const removal_left = !connected && (settings.pendingCredentialRemovals ?? []).includes(`external-${entry.id}`);
  const status = !connected
    ? undefined
    : result?.loading === true
      ? t("connections.additional.readingUsage")
      : result?.error !== undefined
        ? t("connections.additional.needsAttention")
        : undefined;
  const toggle_label = t(connected ? "connections.disconnectProvider" : "connections.connectProvider", entry.name);
  return (
    <li className="connection-row provider-picker-row" data-connected={connected ? "true" : "false"} {...row_props}>
      <div className="connection-row-main">
        {handle}
        <AdditionalLogo id={entry.id} size={22} />
        <span className="connection-text">
          <span className="connection-name">{entry.name}</span>
          {status !== undefined && <span className="connection-state">{status}</span>}
        </span>
        {connected && is_available(entry) && entry.source === "api" && (
          <button
            type="button"
            className="icon-button"
            aria-label={t("connections.additional.replaceKeyLabel", entry.name)}
            title={t("connections.additional.replaceKey")}
            disabled={locked}
            onClick={on_manage}
          >
            <Icon name="settings" />
          </button>
        )}
        <button
          type="button"
          className="icon-button picker-toggle"
          aria-pressed={connected}
          aria-busy={busy_here}
          aria-label={toggle_label}
          title={busy_here ? t("connections.disconnecting") : toggle_label}
          disabled={locked}
          onClick={on_toggle}
        >
          {connected ? <Icon name="check" size={16} /> : <span className="picker-toggle-ring" aria-hidden="true" />}
        </button>
      </div>
      {(connected || removal_left) && (
        <div className="connection-extra">
          {connected && <UnlockControl error={result?.error} connection_id={`external-${entry.id}`} name={entry.name} />}
          {removal_left && (
            <button type="button" className="text-button" onClick={on_finish}>
              {t("connections.finishRemoval")}
            </button>
          )}
        </div>
      )}
    </li>
  );
}

function access_line(entry: CatalogEntry): string {
  if (entry.source === "local") return t("connections.additional.localAccess");
  if (entry.source === "cli") return t("connections.additional.cliAccess", entry.name);
  return t("connections.additional.apiAccess", request_hosts(entry).join(", "));
}

function storage_line(entry: CatalogEntry): string {
  if (entry.source === "local") return t("connections.additional.localStorage");
  if (entry.source === "cli") return t("connections.additional.cliStorage");
  return t("connections.additional.apiStorage");
}

interface ConnectFormProps {
  entry: CatalogEntry;
  stored_label: string | undefined;
  consent: boolean;
  deps: PickerDeps;
  error: Shown | undefined;
  set_error(shown: Shown | undefined): void;
  on_close(): void;
}

function ConnectForm({ entry, stored_label, consent, deps, error, set_error, on_close }: ConnectFormProps) {
  const [credential, set_credential] = useState("");
  const [scope_value, set_scope_value] = useState("");
  const [label, set_label] = useState(stored_label ?? entry.name);
  const [acknowledged, set_acknowledged] = useState(false);
  const [busy, set_busy] = useState(false);
  const allowed = can_connect(entry, { credential, scope_value, acknowledged, busy });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!acknowledged || !consent || busy) return;
    set_busy(true);
    set_error(undefined);
    // The key stays in its field for another try when the connect fails; closing the dialog,
    // as a connect that succeeds does, drops it.
    const input = { credential, scope_value, label };
    const failure = await connect_additional(entry, input, deps);
    set_busy(false);
    if (failure === undefined) {
      on_close();
    } else {
      set_error(failure);
    }
  };

  return (
    <ModalDialog title={t("connections.connectProvider", entry.name)} dismissible={!busy} onClose={on_close} className="connections-dialog">
      <form className="connections-form" onSubmit={(event) => void submit(event)}>
        <p>{native_text(entry.description)}</p>
        <p className="quick-caption">{access_line(entry)}</p>
        <label className="form-field">
          <span>{t("connections.accountLabel")}</span>
          <input type="text" maxLength={max_connection_label} value={label} onChange={(event) => set_label(event.target.value)} />
        </label>
        {entry.source === "api" && (
          <label className="form-field">
            <span>{native_text(entry.credentialLabel)}</span>
            <input
              type="password"
              required
              maxLength={max_credential}
              autoComplete="off"
              autoCapitalize="off"
              spellCheck={false}
              value={credential}
              onChange={(event) => set_credential(event.target.value)}
            />
          </label>
        )}
        {entry.credentialScope !== undefined && (
          <label className="form-field">
            <span>{native_text(entry.credentialScope.label)}</span>
            <input
              type="text"
              required
              maxLength={max_scope_value}
              autoComplete="off"
              autoCapitalize="off"
              spellCheck={false}
              value={scope_value}
              onChange={(event) => set_scope_value(event.target.value)}
            />
          </label>
        )}
        <label className="form-check">
          <input type="checkbox" checked={acknowledged} onChange={(event) => set_acknowledged(event.target.checked)} />
          <span>{t("connections.additional.acknowledge")}</span>
        </label>
        <p className="quick-caption">{storage_line(entry)}</p>
        <ErrorLine shown={error} />
        <div className="dialog-actions">
          <button type="submit" className="button primary" disabled={!allowed}>
            {busy ? t("connections.additional.checking") : t("connections.connectProvider", entry.name)}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
