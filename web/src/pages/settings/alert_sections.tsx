// Custom usage alerts (the rules the in-panel alerts follow) and desktop notifications (the
// planner's preferences and the system permission).
import { useId, useState } from "react";
import { use_localizer } from "../../i18n/use_language";
import { use_panel } from "../../panel_context/panel_context";
import type { NotificationPreferences } from "../../settings/record";
import { AppSelect } from "../../ui/select";
import { CheckLine, SettingsSection } from "./section";
import {
  alert_choices,
  alert_rule_name,
  default_alert_choice,
  is_whole_threshold,
  max_alert_rules,
  new_alert_rule,
  notification_toggle_disabled,
  offered_choice,
  permission_text_path,
} from "./settings_logic";

export function AlertRulesSection() {
  const loc = use_localizer();
  const { settings, update_settings } = use_panel();
  const threshold_id = useId();
  const [wanted, set_wanted] = useState(default_alert_choice);
  const [threshold, set_threshold] = useState("80");
  const choices = alert_choices(settings);
  const chosen = offered_choice(choices, wanted);
  const full = settings.alerts.length >= max_alert_rules;

  const add = () => {
    const value = Number(threshold);
    const choice = choices.find((entry) => entry.value === chosen);
    if (choice === undefined || threshold.trim() === "" || !is_whole_threshold(value)) return;
    update_settings((latest) =>
      latest.alerts.length >= max_alert_rules ? {} : { alerts: [...latest.alerts, new_alert_rule(choice, value)] },
    );
  };
  const change_rule = (key: string, change: "toggle" | "remove") =>
    update_settings((latest) => ({
      alerts:
        change === "remove"
          ? latest.alerts.filter((rule) => rule.key !== key)
          : latest.alerts.map((rule) => (rule.key === key ? { ...rule, enabled: !rule.enabled } : rule)),
    }));

  return (
    <SettingsSection heading={loc.t("settings.alerts.heading")} description={loc.t("settings.alerts.description")} className="panel feature-panel">
      <form
        className="settings-form"
        onSubmit={(event) => {
          event.preventDefault();
          add();
        }}
      >
        <div className="settings-field">
          <span>{loc.t("settings.alerts.provider")}</span>
          <AppSelect
            label={loc.t("settings.alerts.provider")}
            value={chosen}
            options={choices.map((choice) => ({ value: choice.value, label: choice.name }))}
            onChange={set_wanted}
          />
        </div>
        <label className="settings-field" htmlFor={threshold_id}>
          <span>{loc.t("settings.alerts.threshold")}</span>
          <input
            id={threshold_id}
            className="settings-number"
            type="number"
            min={1}
            max={100}
            step={1}
            required
            value={threshold}
            onChange={(event) => set_threshold(event.target.value)}
          />
        </label>
        <div className="settings-actions">
          <button type="submit" className="button primary" disabled={full || choices.length === 0}>
            {loc.t("settings.alerts.add")}
          </button>
        </div>
      </form>
      {settings.alerts.length > 0 && (
        <ul className="settings-rules">
          {settings.alerts.map((rule) => {
            const name = alert_rule_name(rule, choices, settings);
            return (
              <li key={rule.key} className="settings-rule">
                <CheckLine
                  label={loc.t("settings.alerts.rule", name, rule.threshold)}
                  checked={rule.enabled}
                  on_change={() => change_rule(rule.key, "toggle")}
                />
                <button
                  type="button"
                  className="text-button"
                  aria-label={loc.t("settings.alerts.removeLabel", name, rule.threshold)}
                  onClick={() => change_rule(rule.key, "remove")}
                >
                  {loc.t("settings.alerts.remove")}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </SettingsSection>
  );
}

const reminder_minutes: NotificationPreferences["resetMinutes"][] = [0, 10, 60, 720, 1440];

export function NotificationsSection() {
  const loc = use_localizer();
  const { in_shell, notifications } = use_panel();
  const { preferences, permission, busy, error } = notifications;
  const reminder_label = (minutes: number) =>
    minutes === 0
      ? loc.t("settings.notifications.off")
      : minutes < 60
        ? loc.t("common.units.minutes", minutes)
        : loc.t("common.units.hours", minutes / 60);
  return (
    <SettingsSection heading={loc.t("settings.notifications.heading")} label={loc.t("settings.notifications.heading")} className="notifications-section">
      <CheckLine
        label={loc.t("settings.notifications.toggle")}
        checked={preferences.enabled}
        disabled={notification_toggle_disabled({ busy, enabled: preferences.enabled, in_shell, permission })}
        on_change={(on) => void notifications.toggle(on)}
      />
      <p className="settings-description">
        {loc.t("settings.notifications.intro", loc.t(permission_text_path(in_shell, permission)))}
      </p>
      {preferences.enabled && (
        <div className="settings-group">
          <CheckLine
            label={loc.t("settings.notifications.low")}
            checked={preferences.low}
            disabled={busy}
            on_change={() => notifications.change({ low: !preferences.low })}
          />
          <CheckLine
            label={loc.t("settings.notifications.thresholds")}
            checked={preferences.thresholds}
            disabled={busy}
            on_change={() => notifications.change({ thresholds: !preferences.thresholds })}
          />
          <CheckLine
            label={loc.t("settings.notifications.pace")}
            checked={preferences.pace}
            disabled={busy}
            on_change={() => notifications.change({ pace: !preferences.pace })}
          />
          <div className="settings-field">
            <span>{loc.t("settings.notifications.remind")}</span>
            <AppSelect
              label={loc.t("settings.notifications.remindLabel")}
              value={preferences.resetMinutes}
              disabled={busy}
              options={reminder_minutes.map((minutes) => ({ value: minutes, label: reminder_label(minutes) }))}
              onChange={(value) => notifications.change({ resetMinutes: Number(value) as NotificationPreferences["resetMinutes"] })}
            />
          </div>
          <p className="settings-description">{loc.t("settings.notifications.details")}</p>
        </div>
      )}
      {error !== "" && (
        <p className="settings-status" role="alert">
          {error}
        </p>
      )}
      {permission === "denied" && (
        <>
          <p className="settings-description">{loc.t("settings.notifications.deniedHelp")}</p>
          <div className="settings-actions">
            <button type="button" className="button" onClick={() => void notifications.openSettings()}>
              {loc.t("settings.notifications.openSettings")}
            </button>
          </div>
        </>
      )}
      {in_shell && (
        <>
          <div className="settings-actions">
            <button type="button" className="button" disabled={busy} onClick={() => void notifications.readPermission()}>
              {loc.t("settings.notifications.checkAgain")}
            </button>
          </div>
          <details className="settings-details">
            <summary>{loc.t("settings.notifications.history")}</summary>
            <p className="settings-description">{loc.t("settings.notifications.historyDescription")}</p>
            <button type="button" className="button" disabled={busy} onClick={() => void notifications.clearHistory()}>
              {loc.t("settings.notifications.clearHistory")}
            </button>
          </details>
        </>
      )}
    </SettingsSection>
  );
}
