// The provider-specific blocks of a core card: Claude's extra usage and Codex's subscription
// details.
import { use_localizer } from "../i18n/use_language";
import type { ClaudeExtraUsage, ProviderCard } from "../scheduler/readings";
import { codex_details, extra_usage_rows } from "./card_rules";
import { StatList } from "./parts";

export function ClaudeExtraUsageBlock({ extra }: { extra: ClaudeExtraUsage }) {
  const loc = use_localizer();
  const rows = extra_usage_rows(extra, loc);
  return (
    <section className="quick-extra-usage" aria-label={loc.t("provider.claudeExtra.label")}>
      <h3 className="quick-section-label">{loc.t("provider.claudeExtra.heading")}</h3>
      <StatList
        rows={[
          { title: loc.t("provider.claudeExtra.spent"), text: rows.spent },
          { title: loc.t("provider.claudeExtra.monthlyLimit"), text: rows.monthlyLimit },
        ]}
      />
      <p className="quick-caption">{rows.note}</p>
    </section>
  );
}

export function CodexDetailsBlock({ card, time_format }: { card: ProviderCard; time_format: "auto" | "12" | "24" }) {
  const loc = use_localizer();
  const details = codex_details(card, { timeFormat: time_format }, loc);
  const rows = <StatList rows={details.rows} />;
  return (
    <section
      className={details.compact ? "quick-subscription quick-subscription-compact" : "quick-subscription"}
      aria-label={details.label}
    >
      {!details.compact && rows}
      <details className="quick-data-note">
        <summary>{details.summary}</summary>
        {details.compact && rows}
        <StatList rows={details.inner} />
        <p>{details.note}</p>
      </details>
    </section>
  );
}
