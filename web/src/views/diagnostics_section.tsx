// The diagnostics block of the help page: a snapshot of the report taken when the page opens,
// previewed as it will be saved, with export, refresh and clearing of the lookup timing.
import { useState } from "react";
import { clear_lookup_log } from "../commands/bridge_client";
import { t } from "../i18n/engine";
import { build_diagnostics, diagnostics_text } from "../pages/exports/diagnostics";
import { save_support_file } from "../pages/exports/save_files";
import type { Settings } from "../settings/record";
import type { AdditionalResult } from "../scheduler/additional_usage";
import type { CoreConnectionResult } from "../scheduler/core_usage";

export interface DiagnosticsSectionProps {
  settings: Settings;
  core: readonly CoreConnectionResult[];
  additional: readonly AdditionalResult[];
  in_shell: boolean;
  set_status_message(text: string): void;
}

export function DiagnosticsSection({ settings, core, additional, in_shell, set_status_message }: DiagnosticsSectionProps) {
  const snapshot = () => diagnostics_text(build_diagnostics(settings, core, additional, { in_shell }));
  const [text, set_text] = useState(snapshot);
  const [busy, set_busy] = useState(false);

  const export_snapshot = async () => {
    set_busy(true);
    try {
      const saved = await save_support_file("diagnostics", text, { in_shell });
      set_status_message(t(saved ? "settings.diagnostics.saved" : "settings.diagnostics.exportCancelled"));
    } catch {
      set_status_message(t("settings.diagnostics.exportFailed"));
    } finally {
      set_busy(false);
    }
  };

  return (
    <section className="help-block help-diagnostics" aria-labelledby="help-diagnostics-heading">
      <h2 id="help-diagnostics-heading" className="help-block-heading">
        {t("settings.diagnostics.heading")}
      </h2>
      <p className="quick-caption">{t("settings.diagnostics.description")}</p>
      <details className="help-diagnostics-preview">
        <summary>{t("settings.diagnostics.preview")}</summary>
        <pre className="diagnostics-preview" tabIndex={0}>
          {text}
        </pre>
      </details>
      <div className="help-actions">
        <button type="button" className="button" disabled={busy} onClick={() => void export_snapshot()}>
          {t("settings.diagnostics.export")}
        </button>
        <button
          type="button"
          className="button"
          disabled={busy}
          onClick={() => {
            set_text(snapshot());
            set_status_message(t("settings.diagnostics.updated"));
          }}
        >
          {t("settings.diagnostics.refresh")}
        </button>
        <button
          type="button"
          className="button"
          disabled={busy}
          onClick={() => {
            clear_lookup_log();
            set_text(snapshot());
            set_status_message(t("settings.diagnostics.cleared"));
          }}
        >
          {t("settings.diagnostics.clear")}
        </button>
      </div>
    </section>
  );
}
