// The consent gate: until the current terms (or the ones before) are accepted, it covers the
// panel, and nothing is read or sent.
import { useState } from "react";
import { call_command } from "../../commands/bridge_client";
import type { SettingsWriter } from "../../commands/connection_change";
import { t } from "../../i18n/engine";
import { use_localizer } from "../../i18n/use_language";
import { terms_accepted } from "../../scheduler/connections";
import type { Settings } from "../../settings/record";
import { AppMark } from "../../ui/marks";
import { own, type Shown } from "../shown";
import { current_legal_version } from "./core_logic";
import { ErrorLine } from "./error_line";
import { LegalViewer } from "./legal_viewer";
import "./connections.css";

export function needs_consent(settings: Pick<Settings, "legalVersion">): boolean {
  return !terms_accepted(settings);
}

export function ConsentGate({ writer, in_shell }: { writer: SettingsWriter; in_shell: boolean }) {
  use_localizer();
  const [agreed, set_agreed] = useState(false);
  const [error, set_error] = useState<Shown | undefined>(undefined);
  const agree = () => {
    if (!agreed) return;
    set_error(writer({ legalVersion: current_legal_version }) ? undefined : own("panel.messages.settingsNotSaved"));
  };
  const quit = () => {
    set_error(undefined);
    call_command("quit_app").catch(() => set_error(own("connections.legal.quitFailed")));
  };
  return (
    <main className="consent-gate" aria-labelledby="consent-gate-title">
      <div className="consent-gate-body">
        <AppMark size={34} />
        <h1 id="consent-gate-title">{t("connections.legal.title")}</h1>
        <p>{t("connections.legal.intro")}</p>
        <LegalViewer />
        <label className="form-check">
          <input type="checkbox" checked={agreed} onChange={(event) => set_agreed(event.target.checked)} />
          <span>{t("connections.legal.agreement")}</span>
        </label>
        <ErrorLine shown={error} />
        <div className="dialog-actions">
          {in_shell && (
            <button type="button" className="button" onClick={quit}>
              {t("connections.legal.quit")}
            </button>
          )}
          <button type="button" className="button primary" disabled={!agreed} onClick={agree}>
            {t("connections.legal.agree")}
          </button>
        </div>
      </div>
    </main>
  );
}
