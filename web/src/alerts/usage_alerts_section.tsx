// The alert lines the panel shows on every page, each with its dismiss button.
import { use_localizer } from "../i18n/use_language";
import type { UsageAlerts } from "./use_alerts";

export function UsageAlertsSection({ alerts, dismiss }: UsageAlerts) {
  const loc = use_localizer();
  if (alerts.length === 0) return null;
  return (
    <section className="usage-alerts" aria-label={loc.t("settings.alerts.region")}>
      {alerts.map((alert) => (
        <div className="notice" role="status" key={alert.key}>
          <span>{alert.message}</span>
          <button
            type="button"
            className="text-button"
            aria-label={loc.t("settings.alerts.dismissLabel", alert.message)}
            onClick={() => dismiss(alert.key)}
          >
            {loc.t("settings.alerts.dismiss")}
          </button>
        </div>
      ))}
    </section>
  );
}
