// The sections that only change display settings: language, refresh interval, usage mode, the
// tray's allowance and provider count, projection, spacing, reset timers, time format, theme.
import { use_localizer } from "../../i18n/use_language";
import { language_info, languages, preferred_languages, resolve_language } from "../../i18n/languages";
import { use_panel } from "../../panel_context/panel_context";
import type { LanguageSetting, Settings, SettingsPatch } from "../../settings/record";
import { AppSelect, type SelectOption } from "../../ui/select";
import { CheckLine, ChoiceSection, SettingsSection, type Choice } from "./section";

export function LanguageSection() {
  const loc = use_localizer();
  const { settings, update_settings } = use_panel();
  const system = language_info(resolve_language("system", preferred_languages()).id);
  const options: SelectOption[] = [
    { value: "system", label: loc.t("common.language.systemWith", system.name) },
    ...languages.map((language) => ({ value: language.id, label: language.name, lang: language.id })),
  ];
  return (
    <SettingsSection heading={loc.t("common.language.heading")} description={loc.t("common.language.description")} className="quick-language">
      <AppSelect
        options={options}
        value={settings.language ?? "system"}
        label={loc.t("common.language.heading")}
        onChange={(value) => update_settings({ language: value as LanguageSetting })}
      />
    </SettingsSection>
  );
}

type Key = "refreshMinutes" | "remaining" | "trayMetric" | "trayProviders" | "resetStyle" | "timeFormat" | "theme";

export function DisplayChoice<K extends Key>({
  setting,
  heading,
  description,
  className,
  choices,
  fallback,
}: {
  setting: K;
  heading: string;
  description?: string;
  className?: string;
  choices: readonly Choice<NonNullable<Settings[K]>>[];
  fallback: NonNullable<Settings[K]>;
}) {
  const { settings, update_settings } = use_panel();
  return (
    <ChoiceSection
      heading={heading}
      description={description}
      className={className}
      choices={choices}
      current={(settings[setting] ?? fallback) as NonNullable<Settings[K]>}
      on_choose={(value) => update_settings({ [setting]: value } as SettingsPatch)}
    />
  );
}

export function RefreshSection() {
  const loc = use_localizer();
  return (
    <DisplayChoice
      setting="refreshMinutes"
      heading={loc.t("settings.refresh.heading")}
      description={loc.t("settings.refresh.description")}
      fallback={5}
      choices={[
        { value: 5, label: loc.t("settings.refresh.minutes", 5) },
        { value: 15, label: loc.t("settings.refresh.minutes", 15) },
        { value: 30, label: loc.t("settings.refresh.minutes", 30) },
        { value: 60, label: loc.t("settings.refresh.hour") },
      ]}
    />
  );
}

export function UsageModeSection() {
  const loc = use_localizer();
  return (
    <DisplayChoice
      setting="remaining"
      heading={loc.t("settings.usageMode.heading")}
      description={loc.t("settings.usageMode.description")}
      fallback={true}
      choices={[
        { value: true, label: loc.t("settings.usageMode.left") },
        { value: false, label: loc.t("settings.usageMode.used") },
      ]}
    />
  );
}

export function TrayMetricSection() {
  const loc = use_localizer();
  return (
    <DisplayChoice
      setting="trayMetric"
      heading={loc.t("settings.trayMetric.heading")}
      description={loc.t("settings.trayMetric.description")}
      fallback="session"
      choices={[
        { value: "session", label: loc.t("settings.trayMetric.session") },
        { value: "weekly", label: loc.t("settings.trayMetric.weekly") },
        { value: "lowest", label: loc.t("settings.trayMetric.lowest") },
      ]}
    />
  );
}

export function TrayProvidersSection() {
  const loc = use_localizer();
  return (
    <DisplayChoice
      setting="trayProviders"
      heading={loc.t("settings.trayProviders.heading")}
      description={loc.t("settings.trayProviders.description")}
      className="tray-providers-section"
      fallback={1}
      choices={[
        { value: 1, label: loc.t("settings.trayProviders.one") },
        { value: 3, label: loc.t("settings.trayProviders.upTo", 3) },
        { value: 5, label: loc.t("settings.trayProviders.upTo", 5) },
      ]}
    />
  );
}

export function ToggleSection({
  setting,
  heading,
  toggle,
  description,
}: {
  setting: "pacing" | "compactOverview";
  heading: string;
  toggle: string;
  description: string;
}) {
  const { settings, update_settings } = use_panel();
  return (
    <SettingsSection heading={heading}>
      <CheckLine label={toggle} checked={settings[setting] === true} on_change={(checked) => update_settings({ [setting]: checked })} />
      <p className="settings-description">{description}</p>
    </SettingsSection>
  );
}

export function ResetTimersSection() {
  const loc = use_localizer();
  return (
    <DisplayChoice
      setting="resetStyle"
      heading={loc.t("settings.resetTimers.heading")}
      description={loc.t("settings.resetTimers.description")}
      fallback="relative"
      choices={[
        { value: "relative", label: loc.t("settings.resetTimers.relative") },
        { value: "absolute", label: loc.t("settings.resetTimers.absolute") },
      ]}
    />
  );
}

export function TimeFormatSection() {
  const loc = use_localizer();
  return (
    <DisplayChoice
      setting="timeFormat"
      heading={loc.t("settings.timeFormat.heading")}
      fallback="auto"
      choices={[
        { value: "auto", label: loc.t("settings.timeFormat.auto") },
        { value: "12", label: loc.t("settings.timeFormat.hours", 12) },
        { value: "24", label: loc.t("settings.timeFormat.hours", 24) },
      ]}
    />
  );
}

export function AppearanceSection() {
  const loc = use_localizer();
  return (
    <DisplayChoice
      setting="theme"
      heading={loc.t("settings.appearance.heading")}
      description={loc.t("settings.appearance.description")}
      fallback="system"
      choices={[
        { value: "system", label: loc.t("settings.appearance.system"), name: loc.t("settings.appearance.systemLabel") },
        { value: "light", label: loc.t("settings.appearance.light"), name: loc.t("settings.appearance.lightLabel") },
        { value: "dark", label: loc.t("settings.appearance.dark"), name: loc.t("settings.appearance.darkLabel") },
      ]}
    />
  );
}
