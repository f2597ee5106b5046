// The core providers' part of the connections page: one row per provider in the user's order with
// its state and action, the connect dialog with the account-token form, the live-Claude switch,
// the profiles and the "About connections" disclosure.
import { useRef, useState, type FormEvent } from "react";
import { active_language, t } from "../../i18n/engine";
import { live_claude } from "../../scheduler/connections";
import type { CoreConnectionResult } from "../../scheduler/core_usage";
import { provider_identities } from "../../scheduler/readings";
import type { CoreProvider, Settings } from "../../settings/record";
import { ModalDialog } from "../../ui/dialog";
import { Icon } from "../../ui/icons";
import { ProviderBrand } from "../../ui/marks";
import { Notice } from "../../ui/notice";
import type { Shown } from "../shown";
import { ErrorLine } from "./error_line";
import {
  connect_token,
  disconnect_core,
  enable_live_claude,
  finish_core_removal,
  use_history_only,
  use_local_profile,
  type FlowDeps,
} from "./core_flows";
import { connected_by_token, core_state_text } from "./core_logic";
import { Profiles } from "./profiles";
import { use_reorder } from "./reorder";
import { UnlockControl } from "./unlock";

export interface CoreConnectionsProps {
  settings: Settings;
  results: readonly CoreConnectionResult[];
  deps: FlowDeps;
  in_shell: boolean;
}

const provider_name = (id: CoreProvider) => provider_identities[id].name;

function ProviderName({ id }: { id: CoreProvider }) {
  return (
    <span className="connection-name">
      {provider_name(id)}
      {id === "cursor" && <span className="quick-chip connection-badge">{t("common.unofficial")}</span>}
    </span>
  );
}

export function CoreConnections({ settings, results, deps, in_shell }: CoreConnectionsProps) {
  const [error, set_error] = useState<Shown | undefined>(undefined);
  const [dialog, set_dialog] = useState<CoreProvider | undefined>(undefined);
  const [live_dialog, set_live_dialog] = useState(false);
  const [busy, set_busy] = useState<CoreProvider | undefined>(undefined);
  const list = useRef<HTMLUListElement>(null);
  const reorder = use_reorder({
    ids: settings.providerOrder,
    save: (ids) => deps.writer({ providerOrder: ids as CoreProvider[] }),
    name_of: (id) => provider_name(id as CoreProvider),
    list,
  });
  const loc = active_language();
  const live = live_claude(settings);

  const disconnect = async (id: CoreProvider) => {
    set_error(undefined);
    set_busy(id);
    const failure = await disconnect_core(id, deps);
    set_busy(undefined);
    set_error(failure);
  };
  const open_dialog = (id: CoreProvider) => {
    set_error(undefined);
    set_dialog(id);
  };
  const finish = async (id: CoreProvider) => {
    set_error(undefined);
    set_error(await finish_core_removal(id, deps));
  };

  return (
    <section className="connections-section">
      <p className="quick-caption">{in_shell ? t("connections.core.intro") : t("connections.core.previewIntro")}</p>
      <ul className="connection-list" aria-label={t("connections.core.listLabel")} ref={list}>
        {settings.providerOrder.map((id) => {
          const connected = settings.liveProviders.includes(id);
          const by_token = connected_by_token(settings, id);
          const token_result = results.find((result) => result.key === `token-${id}`);
          return (
            <li key={id} className="connection-row" {...reorder.row(id)}>
              <div className="connection-row-main">
                {reorder.handle(id)}
                <span className="connection-logo">
                  <ProviderBrand id={id} size={28} />
                </span>
                <span className="connection-text">
                  <ProviderName id={id} />
                  <span className="connection-state">{core_state_text(id, settings, results, loc)}</span>
                </span>
                <button
                  type="button"
                  className={connected ? "button" : "button primary"}
                  aria-label={t(connected ? "connections.disconnectProvider" : "connections.connectProvider", provider_name(id))}
                  disabled={busy === id}
                  onClick={() => (connected ? void disconnect(id) : open_dialog(id))}
                >
                  {t(connected ? "connections.disconnect" : "connections.connect")}
                </button>
              </div>
              {(id === "claude" && in_shell) ||
              by_token ||
              ((settings.pendingCredentialRemovals ?? []).includes(id) && !by_token) ? (
                <div className="connection-extra">
                  {id === "claude" && in_shell && (
                    <LiveClaudeSwitch live={live} deps={deps} on_error={set_error} open_dialog={() => set_live_dialog(true)} />
                  )}
                  {by_token && (
                    <>
                      <button
                        type="button"
                        className="text-button"
                        aria-label={t("connections.core.replaceTokenLabel", provider_name(id))}
                        onClick={() => open_dialog(id)}
                      >
                        {t("connections.core.replaceToken")}
                      </button>
                      <UnlockControl error={token_result?.error} connection_id={id} name={provider_name(id)} />
                    </>
                  )}
                  {(settings.pendingCredentialRemovals ?? []).includes(id) && !by_token && (
                    <button type="button" className="text-button" onClick={() => void finish(id)}>
                      {t("connections.finishRemoval")}
                    </button>
                  )}
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
      <p className="connections-status" role="status">
        {reorder.status}
      </p>
      {dialog === undefined && <ErrorLine shown={error} />}
      {dialog !== undefined && (
        <ConnectDialog
          id={dialog}
          settings={settings}
          deps={deps}
          in_shell={in_shell}
          error={error}
          set_error={set_error}
          on_close={() => set_dialog(undefined)}
        />
      )}
      {live_dialog && (
        <LiveClaudeDialog
          deps={deps}
          on_done={(failure) => {
            set_error(failure);
            if (failure === undefined) set_live_dialog(false);
          }}
          on_close={() => set_live_dialog(false)}
          error={error}
        />
      )}
      <Profiles settings={settings} deps={deps} in_shell={in_shell} />
      <AboutConnections settings={settings} in_shell={in_shell} />
    </section>
  );
}

function LiveClaudeSwitch({
  live,
  deps,
  on_error,
  open_dialog,
}: {
  live: boolean;
  deps: FlowDeps;
  on_error: (shown: Shown | undefined) => void;
  open_dialog: () => void;
}) {
  if (live) {
    return (
      <button type="button" className="text-button" onClick={() => on_error(use_history_only(deps))}>
        {t("connections.claudeAccess.historyOnly")}
      </button>
    );
  }
  return (
    <button
      type="button"
      className="text-button"
      onClick={() => {
        on_error(undefined);
        open_dialog();
      }}
    >
      {t("connections.claudeAccess.enable")}
    </button>
  );
}

function LiveClaudeDialog({
  deps,
  on_done,
  on_close,
  error,
}: {
  deps: FlowDeps;
  on_done: (failure: Shown | undefined) => void;
  on_close: () => void;
  error: Shown | undefined;
}) {
  return (
    <ModalDialog title={t("connections.claudeAccess.enable")} onClose={on_close}>
      <p>{t("connections.claudeAccess.intro")}</p>
      <p className="quick-caption">{t("common.claudeLive")}</p>
      <p className="quick-caption">{t("connections.claudeAccess.note")}</p>
      <ErrorLine shown={error} />
      <div className="dialog-actions">
        <button type="button" className="button primary" onClick={() => on_done(enable_live_claude(deps))}>
          {t("connections.claudeAccess.confirm")}
        </button>
      </div>
    </ModalDialog>
  );
}

interface ConnectDialogProps {
  id: CoreProvider;
  settings: Settings;
  deps: FlowDeps;
  in_shell: boolean;
  error: Shown | undefined;
  set_error: (shown: Shown | undefined) => void;
  on_close: () => void;
}

function connect_notice(id: CoreProvider, settings: Settings, in_shell: boolean): string {
  if (!in_shell) return t("connections.core.previewNote");
  if (id === "claude") {
    return live_claude(settings)
      ? t("common.claudeLive")
      : `${t("common.claudeLocal")} ${t("connections.core.connectDetail.claude")}`;
  }
  return t(id === "codex" ? "connections.core.connectDetail.codex" : "connections.core.connectDetail.cursor");
}

function ConnectDialog({ id, settings, deps, in_shell, error, set_error, on_close }: ConnectDialogProps) {
  const [busy, set_busy] = useState(false);
  const by_token = connected_by_token(settings, id);
  const token_provider = id === "codex" || id === "cursor";

  const use_profile = async () => {
    set_error(undefined);
    set_busy(true);
    const failure = await use_local_profile(id, deps);
    set_busy(false);
    set_error(failure);
    if (failure === undefined) on_close();
  };

  const intro = in_shell ? t(`connections.core.connectIntro.${id}`) : t("connections.core.desktopIntro");
  return (
    <ModalDialog
      title={in_shell ? t("connections.connectProvider", provider_name(id)) : t("connections.core.desktopTitle")}
      dismissible={!busy}
      onClose={on_close}
      className="connections-dialog"
    >
      <p>{intro}</p>
      <Notice className="connections-notice">
        <p>{connect_notice(id, settings, in_shell)}</p>
        {id === "cursor" && <p>{t("common.cursorUnofficial")}</p>}
      </Notice>
      <ErrorLine shown={error} />
      <div className="dialog-actions">
        <button type="button" className="button primary" disabled={busy} onClick={() => void use_profile()}>
          {!in_shell
            ? t("connections.core.exploreSample")
            : by_token
              ? t("connections.switchToProfile")
              : t("connections.core.useLocalProfile")}
        </button>
      </div>
      {token_provider && in_shell && (
        <details className="connections-advanced" open={by_token}>
          <summary>{t("connections.core.advancedToken")}</summary>
          <TokenForm id={id} deps={deps} busy={busy} set_busy={set_busy} on_connected={on_close} />
        </details>
      )}
    </ModalDialog>
  );
}

function TokenForm({
  id,
  deps,
  busy,
  set_busy,
  on_connected,
}: {
  id: "codex" | "cursor";
  deps: FlowDeps;
  busy: boolean;
  set_busy: (busy: boolean) => void;
  on_connected: () => void;
}) {
  const [token, set_token] = useState("");
  const [account_id, set_account_id] = useState("");
  const [error, set_error] = useState<Shown | undefined>(undefined);
  const [checking, set_checking] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || token.trim() === "") return;
    // The token stays in its field: a failed connect (no keyring, a refused token) can be tried
    // again without typing it anew; a connect that succeeds closes the dialog.
    const typed = token;
    set_error(undefined);
    set_busy(true);
    set_checking(true);
    const failure = await connect_token(id, typed, account_id, deps);
    set_checking(false);
    set_busy(false);
    if (failure === undefined) {
      on_connected();
    } else {
      set_error(failure);
    }
  };

  return (
    <form className="connections-form" onSubmit={(event) => void submit(event)}>
      <p className="quick-caption">{t("connections.token.intro", provider_name(id))}</p>
      <label className="form-field">
        <span>{t("connections.token.accessToken")}</span>
        <input
          type="password"
          required
          maxLength={16_384}
          autoComplete="off"
          autoCapitalize="off"
          spellCheck={false}
          value={token}
          onChange={(event) => set_token(event.target.value)}
        />
      </label>
      {id === "codex" && (
        <label className="form-field">
          <span>{t("connections.token.accountId")}</span>
          <input
            type="text"
            maxLength={256}
            placeholder={t("connections.token.accountIdPlaceholder")}
            autoComplete="off"
            autoCapitalize="off"
            spellCheck={false}
            value={account_id}
            onChange={(event) => set_account_id(event.target.value)}
          />
        </label>
      )}
      <p className="quick-caption">
        {t(id === "codex" ? "connections.token.codexNote" : "connections.token.cursorNote")} {t("connections.token.unsupported")}
      </p>
      <p className="quick-caption">{t("connections.token.storage")}</p>
      <ErrorLine shown={error} />
      <div className="dialog-actions">
        <button type="submit" className="button primary" disabled={busy || token.trim() === ""}>
          {checking ? t("connections.token.checking") : t("connections.token.submit")}
        </button>
      </div>
    </form>
  );
}

function AboutConnections({ settings, in_shell }: { settings: Settings; in_shell: boolean }) {
  const live = live_claude(settings);
  return (
    <details className="connections-panel connections-about">
      <summary>{t("connections.core.aboutSummary")}</summary>
      <p>{in_shell ? t("connections.core.aboutBody") : t("connections.core.aboutPreview")}</p>
      <dl className="connections-descriptions">
        {(["claude", "codex", "cursor"] as const).map((id) => (
          <div key={id}>
            <dt>{provider_name(id)}</dt>
            <dd>
              {id === "claude"
                ? live
                  ? t("connections.core.claudeLiveDescription")
                  : t("connections.core.descriptions.claude")
                : id === "codex"
                  ? t("connections.core.descriptions.codex")
                  : `${t("connections.core.descriptions.cursor")} ${t("common.cursorUnofficial")}`}
            </dd>
          </div>
        ))}
      </dl>
      <p className="connections-note">
        <Icon name="check" size={14} />
        <span>
          {settings.demo ? t("connections.core.demoNote") : t("connections.core.signInsNote")}{" "}
          {live ? t("connections.core.claudeLiveNote") : t("connections.core.claudeLocalNote")}
        </span>
      </p>
      <p className="quick-caption">{t("common.notAffiliated")}</p>
    </details>
  );
}
