// The credential writes still waiting to be confirmed, as the connections view draws them.
import { useState } from "react";
import { t } from "../../i18n/engine";
import { from_text, own, type Shown } from "../shown";
import { ErrorLine } from "./error_line";
import type { PendingConnectionsState, PendingEntry } from "./pending_connections";
import { UnlockControl } from "./unlock";

function PendingRow({ entry, pending }: { entry: PendingEntry; pending: PendingConnectionsState }) {
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState<Shown | undefined>(undefined);
  const { write, name, message } = entry;
  const run = async (action: () => Promise<Shown | undefined>) => {
    set_busy(true);
    set_error(undefined);
    set_error(await action());
    set_busy(false);
  };
  return (
    <div className="connections-pending" role="group" aria-label={name}>
      <p className="connection-text">
        {name} · {t("connections.verifyingConnection")}
      </p>
      {message !== undefined && <ErrorLine shown={from_text(message)} />}
      <ErrorLine shown={error} />
      <div className="connections-row-actions">
        <button
          type="button"
          className="button"
          disabled={busy}
          onClick={() =>
            void run(async () => {
              await pending.resume(write);
              return undefined;
            })
          }
        >
          {t("connections.resumeConnection")}
        </button>
        {message !== undefined && (
          <button
            type="button"
            className="button"
            disabled={busy}
            onClick={() =>
              void run(async () => ((await pending.discard(write)) ? undefined : own("connections.core.removeTokenFailed")))
            }
          >
            {t("connections.disconnectProvider", name)}
          </button>
        )}
        <UnlockControl error={message} connection_id={write.id} name={name} />
      </div>
    </div>
  );
}

export function PendingRows({ pending }: { pending: PendingConnectionsState | undefined }) {
  if (pending === undefined || pending.entries.length === 0) return null;
  return (
    <div className="connections-pending-list">
      {pending.entries.map((entry) => (
        <PendingRow key={`${entry.write.id}:${entry.write.generation}`} entry={entry} pending={pending} />
      ))}
    </div>
  );
}
