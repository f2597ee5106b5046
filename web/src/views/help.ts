// The help page's rules that do not need the page: its version line and what confirming the
// reset dialog stores.
import { t } from "../i18n/engine";
import { productBuildId, productVersion } from "../product";
import { reset_settings, type SettingsStore } from "../settings/store";

/** "Version 0.1.5 (commit)": the release version and the commit the page was built from. */
export function version_line(version: string = productVersion, build: string = productBuildId): string {
  return t("panel.help.versionLine", version, build);
}

/** Stores the reset of the latest record. On success the status line says what was kept and the
 * caller closes the dialog; on failure the store has already reported the save failure and the
 * dialog stays open. */
export function confirm_reset(store: SettingsStore, set_status_message: (text: string) => void): boolean {
  if (!store.store_settings(reset_settings(store.latest()))) return false;
  set_status_message(t("panel.messages.preferencesReset"));
  return true;
}
