// An additional provider's card: its visible windows, its reported amounts and notice, the retry
// row of a failed reading, and in the detail form the dashboard link and the connection health.
import { useState } from "react";
import { is_locked_error, UnlockControl } from "../pages/connections/unlock";
import { use_localizer } from "../i18n/use_language";
import { use_panel } from "../panel_context/panel_context";
import type { AdditionalResult } from "../scheduler/additional_usage";
import { amount_text, visible_additional } from "../scheduler/readings";
import { AdditionalLogo } from "../ui/marks";
import {
  additional_cached_line,
  additional_name,
  additional_retry_blocked,
  additional_title,
  amount_tooltip,
} from "./additional_rules";
import { additional_fold_key } from "./card_rules";
import { CardHeading } from "./heading";
import { UsageMeter } from "./meter";
import { HealthDisclosure, LinksRow, StatList } from "./parts";
import { open_provider_page } from "./provider_pages";

export interface AdditionalProviderCardProps {
  result: AdditionalResult;
  /** The full form of the detail view; the overview form otherwise. */
  detailed?: boolean;
  /** Reads the provider again (a forced refresh of this connection). */
  retry(): void;
  /** Whether the overview form folds (through the panel's fold keys); on by default. */
  foldable?: boolean;
}

export function AdditionalProviderCard({ result, detailed = false, retry, foldable = true }: AdditionalProviderCardProps) {
  const loc = use_localizer();
  const panel = use_panel();
  const { settings, now } = panel;
  const [link_failed, set_link_failed] = useState(false);
  const name = additional_name(result);
  const snapshot = result.snapshot;
  const key = additional_fold_key(result.id);
  const collapsed = !detailed && foldable && !panel.is_expanded(key);
  const { metrics, amounts } = snapshot === undefined ? { metrics: [], amounts: [] } : visible_additional(snapshot, now);
  const blocked = additional_retry_blocked(result, now);
  const cached_line = snapshot === undefined ? undefined : additional_cached_line(snapshot, now, settings, loc);
  const owner = { provider: name, providerId: result.id, cached: snapshot?.cached === true };
  const title = additional_title(name, result.label);
  const classes = ["quick-provider", detailed ? "quick-detail" : "", collapsed ? "is-collapsed" : ""].filter(Boolean).join(" ");
  const open_dashboard = () => {
    open_provider_page(result.id, "usage", panel.in_shell).then((opened) => set_link_failed(!opened));
  };
  return (
    <article className={classes} data-provider={result.id} aria-label={loc.t("provider.additional.usage", name)}>
      {detailed ? (
        <LinksRow links={[{ label: loc.t("provider.links.usageDashboard"), open: open_dashboard }]}>
          <HealthDisclosure health={result} time_format={settings.timeFormat} retry={retry} disabled={blocked} />
        </LinksRow>
      ) : (
        <CardHeading
          title={title}
          card_name={title}
          brand={<AdditionalLogo id={result.id} />}
          fold={foldable ? { collapsed, toggle: () => panel.toggle_fold(key) } : undefined}
          secondary={snapshot?.plan ? loc.native_text(snapshot.plan) : undefined}
        />
      )}
      {result.loading && snapshot === undefined && (
        <p className="quick-caption quick-card-line">{loc.t("provider.additional.reading", name)}</p>
      )}
      {cached_line !== undefined && (
        <p className="quick-cached-notice" role="status">
          {cached_line}
        </p>
      )}
      {metrics.map((window, index) => (
        <UsageMeter key={`${index}:${window.label}`} window={window} owner={owner} settings={settings} now={now} />
      ))}
      {amounts.length > 0 && (
        <StatList
          className="quick-amounts"
          label={loc.t("provider.additional.amounts", name)}
          rows={amounts.map((amount) => ({
            title: loc.native_text(amount.label),
            text: amount_text(amount, loc),
            tooltip: amount_tooltip(amount),
          }))}
        />
      )}
      {snapshot?.notice && (
        <p className="quick-notice-line" role="status">
          {loc.native_text(snapshot.notice)}
        </p>
      )}
      {result.error !== undefined && (
        <div className="quick-reconnect">
          {is_locked_error(result.error) ? (
            <>
              <span>{loc.t("provider.additional.keychain")}</span>
              <UnlockControl
                error={result.error}
                connection_id={`external-${result.id}`}
                name={name}
                label={loc.t("provider.additional.unlock")}
                on_unlocked={retry}
              />
            </>
          ) : (
            <>
              <span>{loc.native_text(result.error)}</span>
              <button type="button" className="button" onClick={retry} disabled={blocked}>
                {loc.t("common.retry")}
              </button>
            </>
          )}
        </div>
      )}
      {detailed && snapshot !== undefined && (
        <p className="quick-caption">
          {loc.t("provider.additional.reported", name, loc.time_of_day(snapshot.fetchedAt, settings.timeFormat))}
        </p>
      )}
      {link_failed && (
        <p className="quick-card-error" role="alert">
          {loc.t("provider.links.dashboardFailed")}
        </p>
      )}
    </article>
  );
}
