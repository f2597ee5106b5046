// The overview's list of low allowances: three rows, the rest behind a disclosure. A row opens
// the connection's view and moves the keyboard focus to the content.
import { active_language, t } from "../i18n/engine";
import { use_panel, type PanelView } from "../panel_context/panel_context";
import { Icon } from "../ui/icons";
import { low_row_window, shown_low_rows, type LowAllowanceRow } from "./overview";

function focus_content() {
  const region = document.querySelector<HTMLElement>(".quick-scroll");
  region?.focus({ preventScroll: true });
}

function Row({ row }: { row: LowAllowanceRow }) {
  const panel = use_panel();
  const loc = active_language();
  return (
    <button
      type="button"
      className="low-allowance-row"
      onClick={() => {
        if (row.core) panel.set_selected_account(row.connection);
        panel.go_to_view(row.view as PanelView);
        focus_content();
      }}
    >
      <span className="low-allowance-text">
        <span className="low-allowance-name">{row.name}</span>
        <span className="quick-caption">{low_row_window(row, loc, panel.now, panel.settings)}</span>
      </span>
      <span className="low-allowance-left">{t("common.percentLeft", loc.percent_text(row.left))}</span>
      <Icon name="chevron" size={14} />
    </button>
  );
}

export function LowAllowances({ rows }: { rows: readonly LowAllowanceRow[] }) {
  if (rows.length === 0) return null;
  const shown = rows.slice(0, shown_low_rows);
  const rest = rows.slice(shown_low_rows);
  return (
    <section className="low-allowances" aria-labelledby="low-allowances-heading">
      <h2 id="low-allowances-heading" className="quick-section-label">
        {t("panel.overview.lowAllowances")}
      </h2>
      {shown.map((row) => (
        <Row key={`${row.provider}:${row.connection}`} row={row} />
      ))}
      {rest.length > 0 && (
        <details>
          <summary>{t("panel.overview.otherAccounts", rest.length)}</summary>
          {rest.map((row) => (
            <Row key={`${row.provider}:${row.connection}`} row={row} />
          ))}
        </details>
      )}
    </section>
  );
}
