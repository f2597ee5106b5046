// The settings that act on the desktop rather than on the record: start at login, the panel's
// keyboard shortcut and keeping the panel open.
import { useEffect, useId, useRef, useState, useSyncExternalStore } from "react";
import { use_localizer } from "../../i18n/use_language";
import { use_panel } from "../../panel_context/panel_context";
import { AppSelect } from "../../ui/select";
import { DesktopSetting, pinned_commands, startup_commands, type DesktopSettingCommands } from "./desktop_setting";
import { CheckLine, SettingsSection, StatusLine } from "./section";
import {
  can_apply_shortcut,
  compose_shortcut,
  shortcut_display,
  shortcut_letter,
  shortcut_parts,
  type ShortcutModifier,
} from "./settings_logic";
import type { PanelShortcutControls } from "./use_panel_shortcut";

/** A desktop setting read afresh each time the page is shown. */
function use_desktop_setting(commands: DesktopSettingCommands) {
  const ref = useRef<DesktopSetting | null>(null);
  ref.current ??= new DesktopSetting(commands);
  const setting = ref.current;
  const view = useSyncExternalStore(
    (listener) => setting.subscribe(listener),
    () => setting.view(),
  );
  useEffect(() => {
    void setting.read();
  }, [setting]);
  return { ...view, read: () => void setting.read(), toggle: () => void setting.toggle() };
}

export function StartupSection() {
  const loc = use_localizer();
  const { in_shell } = use_panel();
  const setting = use_desktop_setting(startup_commands);
  const message = {
    "": "",
    unavailable: loc.t("settings.startup.unavailable"),
    failed: loc.t("settings.startup.failed"),
    on: loc.t("settings.startup.on"),
    off: loc.t("settings.startup.off"),
    unconfirmed: loc.t("settings.startup.unconfirmed"),
  }[setting.message];
  return (
    <SettingsSection heading={loc.t("settings.startup.heading")} className="startup-section">
      <CheckLine
        label={loc.t("settings.startup.toggle")}
        checked={setting.value === true}
        disabled={!in_shell || setting.busy || setting.value === undefined}
        on_change={setting.toggle}
      />
      <p className="settings-description">{loc.t("settings.startup.description")}</p>
      <StatusLine text={message} />
      {in_shell && setting.value === undefined && !setting.busy && (
        <button type="button" className="button" onClick={setting.read}>
          {loc.t("settings.startup.checkAgain")}
        </button>
      )}
    </SettingsSection>
  );
}

export function PinnedSection() {
  const loc = use_localizer();
  const { in_shell } = use_panel();
  const setting = use_desktop_setting(pinned_commands);
  const message = setting.message === "failed" ? loc.t("settings.pinned.failed") : setting.message === "unavailable" ? loc.t("settings.pinned.unavailable") : "";
  return (
    <SettingsSection heading={loc.t("settings.pinned.heading")} className="pinned-section">
      <CheckLine
        label={loc.t("settings.pinned.toggle")}
        checked={setting.value === true}
        disabled={!in_shell || setting.busy || setting.value === undefined}
        on_change={setting.toggle}
      />
      <p className="settings-description">{loc.t("settings.pinned.description")}</p>
      <StatusLine text={message} />
      {in_shell && setting.value === undefined && !setting.busy && (
        <button type="button" className="button" onClick={setting.read}>
          {loc.t("settings.pinned.checkAgain")}
        </button>
      )}
    </SettingsSection>
  );
}

export function ShortcutSection({ shortcut }: { shortcut: PanelShortcutControls }) {
  const loc = use_localizer();
  const { in_shell } = use_panel();
  const modifiers_id = useId();
  const letter_id = useId();
  const [modifier, set_modifier] = useState<ShortcutModifier>(() => shortcut_parts(shortcut.active).modifier);
  const [letter, set_letter] = useState(() => shortcut_parts(shortcut.active).letter);
  // The form follows the active shortcut whenever the back end reports another one.
  useEffect(() => {
    const parts = shortcut_parts(shortcut.active);
    set_modifier(parts.modifier);
    set_letter(parts.letter);
  }, [shortcut.active]);

  const error = shortcut.error;
  const status =
    error !== null
      ? "path" in error
        ? loc.t(error.path)
        : loc.native_text(error.reason)
      : shortcut.active !== null
        ? loc.t("settings.shortcut.active", shortcut_display(shortcut.active))
        : loc.t("settings.shortcut.none");
  const allowed = can_apply_shortcut({ in_shell, busy: shortcut.busy, active: shortcut.active }, modifier, letter);
  return (
    <SettingsSection heading={loc.t("settings.shortcut.heading")} description={loc.t("settings.shortcut.description")} className="shortcut-section">
      <form
        className="settings-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (allowed) shortcut.apply(compose_shortcut(modifier, letter));
        }}
      >
        <div className="settings-field">
          <span id={modifiers_id}>{loc.t("settings.shortcut.modifiers")}</span>
          <AppSelect
            label={loc.t("settings.shortcut.modifiersLabel")}
            value={modifier}
            options={[
              // Key names, as printed on the keys.
              { value: "Shift", label: "Command / Ctrl + Shift" },
              { value: "Alt", label: "Command / Ctrl + Alt" },
            ]}
            onChange={(value) => set_modifier(value === "Alt" ? "Alt" : "Shift")}
          />
        </div>
        <label className="settings-field" htmlFor={letter_id}>
          <span>{loc.t("settings.shortcut.letter")}</span>
          <input
            id={letter_id}
            className="settings-letter"
            type="text"
            inputMode="text"
            autoComplete="off"
            spellCheck={false}
            aria-label={loc.t("settings.shortcut.letterLabel")}
            value={letter}
            onChange={(event) => set_letter(shortcut_letter(event.target.value))}
          />
        </label>
        <div className="settings-actions">
          <button type="submit" className="button primary" disabled={!allowed}>
            {loc.t("settings.shortcut.apply")}
          </button>
          {shortcut.active !== null && (
            <button type="button" className="button" disabled={shortcut.busy} onClick={() => shortcut.apply(null)}>
              {loc.t("settings.shortcut.remove")}
            </button>
          )}
        </div>
      </form>
      <StatusLine text={status} />
    </SettingsSection>
  );
}
