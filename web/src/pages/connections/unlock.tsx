// The unlock control: offered only for an error that says the saved connection is locked. This
// back end never reports one (it keeps no keychain to unlock), so the control stays hidden here.
import { useState } from "react";
import { call_command } from "../../commands/bridge_client";
import { t } from "../../i18n/engine";
import { ModalDialog } from "../../ui/dialog";

export const locked_prefix = "Saved connection is locked.";

export function is_locked_error(error: string | undefined): boolean {
  return error?.startsWith(locked_prefix) === true;
}

export interface UnlockControlProps {
  error: string | undefined;
  connection_id: string;
  name: string;
  /** The button's text; "Unlock saved connection" unless the owner gives its own. */
  label?: string;
  /** Runs after the back end unlocked the connection. */
  on_unlocked?: () => void;
}

export function UnlockControl({ error, connection_id, name, label, on_unlocked }: UnlockControlProps) {
  const [open, set_open] = useState(false);
  const [waiting, set_waiting] = useState(false);
  const [failed, set_failed] = useState(false);
  if (!is_locked_error(error)) return null;
  const unlock = async () => {
    set_waiting(true);
    set_failed(false);
    try {
      await call_command("unlock_saved_connection", { connectionId: connection_id });
      set_open(false);
      on_unlocked?.();
    } catch {
      set_failed(true);
    } finally {
      set_waiting(false);
    }
  };
  return (
    <>
      <button type="button" className="text-button" aria-label={t("connections.keychain.unlockLabel", name)} onClick={() => set_open(true)}>
        {label ?? t("connections.keychain.unlockSaved")}
      </button>
      {open && (
        <ModalDialog title={t("connections.keychain.title", name)} dismissible={!waiting} onClose={() => set_open(false)}>
          <p>{t("connections.keychain.intro", name)}</p>
          <p className="quick-caption">{t("connections.keychain.continueNote")}</p>
          <p className="quick-caption">{t("connections.keychain.allowNote")}</p>
          {failed && (
            <p className="form-error" role="alert">
              {t("connections.keychain.denied")}
            </p>
          )}
          <div className="dialog-actions">
            <button type="button" className="button primary" disabled={waiting} onClick={unlock}>
              {waiting ? t("connections.keychain.waiting") : t("connections.keychain.continue")}
            </button>
          </div>
        </ModalDialog>
      )}
    </>
  );
}
