// History and exports (the recorded-history window and the usage export) and the preferences
// backup with its import check, confirmation dialog and undo.
import { useState } from "react";
import { use_localizer } from "../../i18n/use_language";
import { use_panel } from "../../panel_context/panel_context";
import { Icon } from "../../ui/icons";
import { ModalDialog } from "../../ui/dialog";
import { AppSelect } from "../../ui/select";
import {
  build_preferences_file,
  preference_changes,
  preference_values,
  read_preferences_file,
  undo_import_patch,
  type PreferenceKey,
  type PreferenceValues,
  type RememberedImport,
} from "../exports/preferences_file";
import { export_usage, open_preferences_text, save_support_file } from "../exports/save_files";
import { can_export_csv, type ExportFormat } from "../exports/usage_export";
import { SettingsSection, StatusLine } from "./section";

export const csv_note_id = "csv-unavailable";

export function HistoryExportsSection() {
  const loc = use_localizer();
  const { settings, update_settings, core_cards, demo } = use_panel();
  const [running, set_running] = useState(false);
  const [message, set_message] = useState("");
  const csv_possible = can_export_csv(core_cards);
  const has_cursor = core_cards.some((card) => card.id === "cursor");

  const run = async (format: ExportFormat) => {
    set_running(true);
    try {
      const saved = await export_usage(core_cards, demo, format);
      set_message(loc.t(saved === false ? "provider.exports.cancelled" : "provider.exports.created"));
    } catch {
      set_message(loc.t("provider.exports.failed"));
    } finally {
      set_running(false);
    }
  };
  return (
    <SettingsSection heading={loc.t("provider.exports.heading")} className="panel feature-panel">
      <div className="settings-field">
        <span>{loc.t("provider.exports.window")}</span>
        <AppSelect
          label={loc.t("provider.exports.window")}
          value={settings.historyDays}
          options={[30, 90, 365].map((days) => ({ value: days, label: loc.t("common.units.days", days) }))}
          onChange={(value) => update_settings({ historyDays: Number(value) as 30 | 90 | 365 })}
        />
      </div>
      <div className="settings-actions">
        <button
          type="button"
          className="button"
          disabled={running || !csv_possible}
          aria-describedby={csv_possible ? undefined : csv_note_id}
          onClick={() => void run("csv")}
        >
          <Icon name="download" size={13} />
          {loc.t("provider.exports.csv")}
        </button>
        <button type="button" className="button" disabled={running || core_cards.length === 0} onClick={() => void run("json")}>
          <Icon name="download" size={13} />
          {loc.t("provider.exports.json")}
        </button>
      </div>
      {!csv_possible && (
        <p className="settings-description" id={csv_note_id}>
          {loc.t("provider.exports.csvNeedsHistory", has_cursor ? "yes" : "no")}
        </p>
      )}
      <StatusLine text={message} />
      <p className="settings-description">{loc.t("provider.exports.about")}</p>
    </SettingsSection>
  );
}

interface PendingImport {
  values: PreferenceValues;
  changes: PreferenceKey[];
  error: string;
}

export function BackupSection() {
  const loc = use_localizer();
  const { store, update_settings } = use_panel();
  const [running, set_running] = useState(false);
  const [message, set_message] = useState("");
  const [pending, set_pending] = useState<PendingImport | null>(null);
  const [remembered, set_remembered] = useState<RememberedImport | null>(null);

  const export_preferences = async () => {
    set_running(true);
    try {
      const saved = await save_support_file("preferences", build_preferences_file(store.latest()));
      set_message(loc.t(saved ? "settings.backup.exported" : "settings.backup.exportCancelled"));
    } catch {
      set_message(loc.t("settings.backup.exportFailed"));
    } finally {
      set_running(false);
    }
  };

  const import_preferences = async () => {
    set_running(true);
    try {
      const text = await open_preferences_text();
      if (text === null) {
        set_message(loc.t("settings.backup.importCancelled"));
        return;
      }
      const values = read_preferences_file(text);
      set_message("");
      set_pending({ values, changes: preference_changes(store.latest(), values), error: "" });
    } catch {
      set_message(loc.t("settings.backup.invalid"));
    } finally {
      set_running(false);
    }
  };

  const apply = () => {
    if (pending === null) return;
    const before = preference_values(store.latest());
    if (!update_settings({ ...pending.values })) {
      set_pending({ ...pending, error: loc.t("panel.messages.settingsNotSaved") });
      return;
    }
    set_remembered({ before, applied: pending.values });
    set_pending(null);
    set_message(loc.t("settings.backup.imported"));
  };

  const undo = () => {
    if (remembered === null) return;
    if (!update_settings((latest) => undo_import_patch(latest, remembered))) {
      set_message(loc.t("panel.messages.settingsNotSaved"));
      return;
    }
    set_remembered(null);
    set_message(loc.t("settings.backup.undone"));
  };

  return (
    <SettingsSection heading={loc.t("settings.backup.heading")} description={loc.t("settings.backup.description")} className="backup-section">
      <div className="settings-actions">
        <button type="button" className="button" disabled={running} onClick={() => void export_preferences()}>
          <Icon name="download" size={13} />
          {loc.t("settings.backup.export")}
        </button>
        <button type="button" className="button" disabled={running} onClick={() => void import_preferences()}>
          {loc.t("settings.backup.import")}
        </button>
        {remembered !== null && (
          <button type="button" className="button" onClick={undo}>
            {loc.t("settings.backup.undo")}
          </button>
        )}
      </div>
      <StatusLine text={message} />
      {pending !== null && (
        <ModalDialog title={loc.t("settings.backup.title")} onClose={() => set_pending(null)} className="backup-dialog">
          {pending.changes.length > 0 ? (
            <>
              <p>{loc.t("settings.backup.changes")}</p>
              <ul className="backup-changes">
                {pending.changes.map((key) => (
                  <li key={key}>{loc.t(`settings.backup.fields.${key}`)}</li>
                ))}
              </ul>
            </>
          ) : (
            <p>{loc.t("settings.backup.unchanged")}</p>
          )}
          <p className="settings-description">{loc.t("settings.backup.kept")}</p>
          {pending.error !== "" && (
            <p className="settings-status" role="alert">
              {pending.error}
            </p>
          )}
          <div className="settings-actions">
            <button type="button" className="button" onClick={() => set_pending(null)}>
              {loc.t("common.cancel")}
            </button>
            <button type="button" className="button primary" disabled={pending.changes.length === 0} onClick={apply}>
              {loc.t("settings.backup.apply")}
            </button>
          </div>
        </ModalDialog>
      )}
    </SettingsSection>
  );
}
