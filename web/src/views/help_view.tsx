// The help page: what the product is, where connections are managed, the diagnostics block, the
// legal block with the version, and its two dialogs (licence, reset).
import { useEffect, useRef, useState } from "react";
import { t } from "../i18n/engine";
import { use_localizer } from "../i18n/use_language";
import { use_panel } from "../panel_context/panel_context";
import { LegalViewer } from "../pages/connections/legal_viewer";
import "../pages/connections/connections.css";
import { ModalDialog } from "../ui/dialog";
import { AppMark } from "../ui/marks";
import { DiagnosticsSection } from "./diagnostics_section";
import { confirm_reset, version_line } from "./help";
import "./views.css";

function LicenseDialog({ on_close }: { on_close(): void }) {
  return (
    <ModalDialog title={t("panel.license.title")} onClose={on_close} className="help-dialog help-license-dialog">
      <p className="help-dialog-intro">{t("panel.license.intro")}</p>
      <LegalViewer />
      <div className="help-dialog-actions">
        <button type="button" className="button primary" onClick={on_close}>
          {t("common.done")}
        </button>
      </div>
    </ModalDialog>
  );
}

function ResetDialog({ on_close }: { on_close(): void }) {
  const { store, set_status_message } = use_panel();
  const [failed, set_failed] = useState(false);
  return (
    <ModalDialog title={t("panel.reset.title")} onClose={on_close} className="help-dialog help-reset-dialog">
      <p className="help-dialog-intro">{t("panel.reset.intro")}</p>
      {failed && (
        <p className="help-dialog-error" role="alert">
          {t("panel.messages.settingsNotSaved")}
        </p>
      )}
      <div className="help-dialog-actions">
        <button type="button" className="button" onClick={on_close}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className="button primary"
          onClick={() => {
            if (confirm_reset(store, set_status_message)) on_close();
            else set_failed(true);
          }}
        >
          {t("panel.reset.confirm")}
        </button>
      </div>
    </ModalDialog>
  );
}

export function HelpView() {
  use_localizer();
  const panel = use_panel();
  const { dialog, set_dialog } = panel;
  const license_button = useRef<HTMLButtonElement>(null);
  const reset_button = useRef<HTMLButtonElement>(null);
  const opened = useRef<"license" | "reset" | null>(null);

  // A dialog that goes away hands the focus back to the button that opened it.
  useEffect(() => {
    if (dialog !== "none") {
      opened.current = dialog;
      return;
    }
    const was = opened.current;
    opened.current = null;
    if (was === "license") license_button.current?.focus();
    if (was === "reset") reset_button.current?.focus();
  }, [dialog]);

  const close = () => set_dialog("none");

  return (
    <div className="help-view">
      <section className="help-intro" aria-labelledby="help-title">
        <AppMark size={38} />
        <h2 id="help-title" className="help-title">
          {t("panel.help.titleLine1")}
          <br />
          {t("panel.help.titleLine2")}
        </h2>
        <p className="help-lede">{t("panel.help.lede")}</p>
      </section>

      <section className="help-block" aria-labelledby="help-connect-heading">
        <h2 id="help-connect-heading" className="help-block-heading">
          {t("panel.help.connectHeading")}
        </h2>
        <p className="quick-caption">{t("panel.help.connectBody")}</p>
        <div className="help-actions">
          <button type="button" className="button" onClick={() => panel.go_to_view("connections")}>
            {t("panel.help.manageConnections")}
          </button>
        </div>
      </section>

      <DiagnosticsSection
        settings={panel.settings}
        core={panel.core.results}
        additional={panel.additional.results}
        in_shell={panel.in_shell}
        set_status_message={panel.set_status_message}
      />

      <section className="help-block help-legal">
        <p className="help-version">{version_line()}</p>
        <p className="quick-caption">{t("common.notAffiliated")}</p>
        <div className="help-actions">
          <button ref={license_button} type="button" className="button" onClick={() => set_dialog("license")}>
            {t("panel.help.viewLicense")}
          </button>
          <button ref={reset_button} type="button" className="button" onClick={() => set_dialog("reset")}>
            {t("panel.help.resetPreferences")}
          </button>
        </div>
      </section>

      {dialog === "license" && <LicenseDialog on_close={close} />}
      {dialog === "reset" && <ResetDialog on_close={close} />}
    </div>
  );
}
