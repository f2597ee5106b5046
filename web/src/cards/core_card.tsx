// A core provider's card: the compact form of the overview (folding to one row per window) and
// the full form of the provider's detail view.
import { useState } from "react";
import { use_localizer } from "../i18n/use_language";
import { use_panel } from "../panel_context/panel_context";
import { visible_windows, type Metric, type ProviderCard } from "../scheduler/readings";
import type { Settings } from "../settings/record";
import { ProviderBrand } from "../ui/marks";
import {
  account_label_text,
  cached_notice,
  card_name,
  card_plan_text,
  core_fold_key,
  history_missing_line,
  is_waiting,
  last_checked,
  local_history_line,
  no_windows_line,
  placeholder_caption,
  placeholder_windows,
  reconnect_row,
  shows_extra_usage,
} from "./card_rules";
import { ClaudeExtraUsageBlock, CodexDetailsBlock } from "./core_blocks";
import { DemoSamples } from "./demo_samples";
import { CardHeading } from "./heading";
import { HistoryPanel } from "./history_panel";
import { UsageMeter, PlaceholderMeter } from "./meter";
import { HealthDisclosure, LinksRow, StatList, UnofficialBadge, UnofficialNote, type HealthTimes } from "./parts";
import { open_provider_page } from "./provider_pages";

/** What the detail view adds to a core card. */
export interface CoreCardDetail {
  /** The connection's health times (its `CoreConnectionResult`). */
  result?: HealthTimes;
  /** The connection's error text, in English as the schedulers keep it. */
  error?: string;
  /** Its history lookup (history-only card) or quota lookup runs. */
  busy?: boolean;
  retry?(): void;
  reconnect?(): void;
}

export interface CoreProviderCardProps {
  card: ProviderCard;
  /** The full form of the detail view; the overview form otherwise. */
  detailed?: boolean;
  detail?: CoreCardDetail;
  /** Whether the overview form folds (through the panel's fold keys); on by default. */
  foldable?: boolean;
}

export function CoreProviderCard(props: CoreProviderCardProps) {
  return props.detailed === true ? <CoreDetailCard {...props} /> : <CoreOverviewCard {...props} />;
}

function Meters({ card, windows, settings, now }: { card: ProviderCard; windows: Metric[]; settings: Settings; now: number }) {
  const owner = { provider: card.name, providerId: card.id, cached: card.cached === true };
  return (
    <>
      {windows.map((window, index) => (
        <UsageMeter key={`${index}:${window.label}`} window={window} owner={owner} settings={settings} now={now} />
      ))}
    </>
  );
}

function CachedNotice({ card, settings, now }: { card: ProviderCard; settings: Settings; now: number }) {
  const loc = use_localizer();
  return (
    <p className="quick-cached-notice" role="status">
      {cached_notice(card, settings, now, loc)}
    </p>
  );
}

function ClaudeTail({ card, windows, settings, now }: { card: ProviderCard; windows: Metric[]; settings: Settings; now: number }) {
  const loc = use_localizer();
  const caption = last_checked(card, windows.length, settings, loc);
  return (
    <>
      {shows_extra_usage(card, settings.demo, now) && card.claudeExtraUsage && <ClaudeExtraUsageBlock extra={card.claudeExtraUsage} />}
      {caption !== undefined && (
        <p className="quick-caption quick-last-checked" title={caption.title}>
          {caption.text}
        </p>
      )}
    </>
  );
}

function CoreOverviewCard({ card, foldable = true }: CoreProviderCardProps) {
  const loc = use_localizer();
  const panel = use_panel();
  const { settings, now } = panel;
  const key = core_fold_key(card);
  const collapsed = foldable && !panel.is_expanded(key);
  const windows = visible_windows(card, now);
  const account = account_label_text(card.accountLabel, loc);
  const plan = card_plan_text(card, loc);
  const secondary_title = [account, plan].filter((part) => part !== undefined && part !== "").join(" · ");
  return (
    <article className={collapsed ? "quick-provider is-collapsed" : "quick-provider"} data-provider={card.id}>
      <CardHeading
        title={card.name}
        card_name={card_name(card, loc)}
        brand={<ProviderBrand id={card.id} />}
        fold={foldable ? { collapsed, toggle: () => panel.toggle_fold(key) } : undefined}
        secondary={
          <>
            {account !== undefined && `${account} · `}
            {plan}
            {card.id === "cursor" && (
              <>
                {" "}
                <UnofficialBadge />
              </>
            )}
          </>
        }
        secondary_title={secondary_title}
      />
      {card.historyOnly === true && <p className="quick-caption quick-card-line">{local_history_line(card, loc)}</p>}
      {card.historyOnly !== true && windows.length === 0 && <p className="quick-caption quick-card-line">{no_windows_line(card, loc)}</p>}
      {card.cached === true && windows.length > 0 && <CachedNotice card={card} settings={settings} now={now} />}
      <Meters card={card} windows={windows} settings={settings} now={now} />
      <ClaudeTail card={card} windows={windows} settings={settings} now={now} />
    </article>
  );
}

function PlaceholderMeters({ card, running, error, busy, detail, now }: {
  card: ProviderCard;
  running: boolean;
  error?: string;
  busy: boolean;
  detail: CoreCardDetail;
  now: number;
}) {
  const loc = use_localizer();
  const caption = placeholder_caption(card, running, loc);
  const row = reconnect_row(card, { running, busy, error }, now, loc);
  const action =
    row.button === "connect" ? detail.reconnect : row.button === "retry" ? detail.retry : undefined;
  const button_text =
    row.button === "connect"
      ? loc.t("provider.limits.connect")
      : row.button === "waiting"
        ? loc.t("provider.limits.waiting")
        : loc.t("common.retry");
  return (
    <>
      <div
        className="quick-placeholder-meters"
        role="group"
        aria-label={loc.t(running ? "provider.limits.readingLabel" : "provider.limits.unavailableLabel")}
      >
        {placeholder_windows(card.id).map((label) => (
          <PlaceholderMeter key={label} label={label} {...caption} />
        ))}
      </div>
      <div className="quick-reconnect" title={loc.native_text(error)}>
        <span>{row.text}</span>
        {row.button !== "none" && (
          <button
            type="button"
            className="button"
            disabled={row.disabled || (row.button !== "waiting" && action === undefined)}
            onClick={action}
          >
            {button_text}
          </button>
        )}
      </div>
    </>
  );
}

function HistoryPart({ card, settings, detail }: { card: ProviderCard; settings: Settings; detail: CoreCardDetail }) {
  const loc = use_localizer();
  if (settings.demo) return <DemoSamples card={card} />;
  if (card.tokenOnly) return <p className="quick-caption">{loc.t("provider.tokenOnly")}</p>;
  if (card.history?.available === true) {
    return <HistoryPanel history={card.history} provider={card.id} time_format={settings.timeFormat} />;
  }
  if (card.id === "cursor") return <p className="quick-caption">{loc.t("provider.cursorHistory")}</p>;
  const unavailable = loc.t("common.unavailable");
  return (
    <section className="quick-history">
      <StatList
        rows={[
          { title: loc.t("panel.costs.today"), text: unavailable },
          { title: loc.t("panel.costs.yesterday"), text: unavailable },
          { title: loc.t("common.lastDays", settings.historyDays), text: unavailable },
        ]}
      />
      <p className="quick-caption">{history_missing_line(card.historyLoading, detail.error, loc)}</p>
    </section>
  );
}

function CoreDetailCard({ card, detail = {} }: CoreProviderCardProps) {
  const loc = use_localizer();
  const panel = use_panel();
  const { settings, now } = panel;
  const [link_failed, set_link_failed] = useState(false);
  const windows = visible_windows(card, now);
  const busy = detail.busy === true;
  const running = card.quotaLoading || busy;
  const open = (page: "status" | "usage") => () => {
    open_provider_page(card.id, page, panel.in_shell).then((opened) => set_link_failed(!opened));
  };
  const more = windows.slice(2);
  return (
    <article className="quick-provider quick-detail" data-provider={card.id} aria-label={card_name(card, loc)}>
      <LinksRow
        links={[
          { label: loc.t("provider.links.status"), open: open("status") },
          { label: loc.t("provider.links.usageDashboard"), open: open("usage") },
        ]}
      >
        {detail.result !== undefined && detail.retry !== undefined && (
          <HealthDisclosure
            health={detail.result}
            time_format={settings.timeFormat}
            retry={detail.retry}
            disabled={busy || is_waiting(card, now)}
          />
        )}
      </LinksRow>
      {card.id === "cursor" && <UnofficialNote />}
      {card.historyOnly === true && (
        <>
          <section className="quick-subscription-status" aria-label={loc.t("provider.subscriptionStatus.label")}>
            <h3 className="quick-section-label">{loc.t("provider.subscriptionStatus.heading")}</h3>
            <p className="quick-caption">{loc.t("provider.subscriptionStatus.body")}</p>
          </section>
          <p className="quick-caption">{loc.t("common.claudeLocal")}</p>
        </>
      )}
      {card.historyOnly !== true && windows.length === 0 && (
        <PlaceholderMeters card={card} running={running} error={detail.error} busy={busy} detail={detail} now={now} />
      )}
      {card.cached === true && windows.length > 0 && <CachedNotice card={card} settings={settings} now={now} />}
      <Meters card={card} windows={windows.slice(0, 2)} settings={settings} now={now} />
      {more.length > 0 && (
        <details className="quick-more-limits">
          <summary>{loc.t("provider.limits.more", more.length)}</summary>
          <Meters card={card} windows={more} settings={settings} now={now} />
        </details>
      )}
      <ClaudeTail card={card} windows={windows} settings={settings} now={now} />
      {card.id === "codex" && !settings.demo && <CodexDetailsBlock card={card} time_format={settings.timeFormat} />}
      <HistoryPart card={card} settings={settings} detail={detail} />
      {link_failed && (
        <p className="quick-card-error" role="alert">
          {loc.t("provider.links.pageFailed")}
        </p>
      )}
    </article>
  );
}
