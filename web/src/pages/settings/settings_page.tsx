// The settings view: one scrolling page of sections, each changing one group of settings through
// the record's writer or one desktop setting through its command.
import { use_localizer } from "../../i18n/use_language";
import { AlertRulesSection, NotificationsSection } from "./alert_sections";
import { PinnedSection, ShortcutSection, StartupSection } from "./desktop_sections";
import {
  AppearanceSection,
  LanguageSection,
  RefreshSection,
  ResetTimersSection,
  TimeFormatSection,
  ToggleSection,
  TrayMetricSection,
  TrayProvidersSection,
  UsageModeSection,
} from "./display_sections";
import { BackupSection, HistoryExportsSection } from "./file_sections";
import { LayoutSection, PinSection, ProvidersSection } from "./lineup_sections";
import type { PanelShortcutControls } from "./use_panel_shortcut";
import "./settings.css";

export function SettingsPage({ shortcut }: { shortcut: PanelShortcutControls }) {
  const loc = use_localizer();
  return (
    <div className="quick-settings">
      <LanguageSection />
      <StartupSection />
      <ShortcutSection shortcut={shortcut} />
      <PinnedSection />
      <RefreshSection />
      <UsageModeSection />
      <TrayMetricSection />
      <TrayProvidersSection />
      <PinSection />
      <ToggleSection
        setting="pacing"
        heading={loc.t("settings.projection.heading")}
        toggle={loc.t("settings.projection.toggle")}
        description={loc.t("settings.projection.description")}
      />
      <ToggleSection
        setting="compactOverview"
        heading={loc.t("settings.spacing.heading")}
        toggle={loc.t("settings.spacing.toggle")}
        description={loc.t("settings.spacing.description")}
      />
      <ResetTimersSection />
      <TimeFormatSection />
      <AppearanceSection />
      <ProvidersSection />
      <LayoutSection />
      <HistoryExportsSection />
      <AlertRulesSection />
      <NotificationsSection />
      <BackupSection />
    </div>
  );
}
