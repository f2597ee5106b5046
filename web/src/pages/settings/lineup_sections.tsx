// The sections about what the panel and the tray show: the tray pin, the provider lineup and the
// overview layout reset.
import { useState } from "react";
import { use_localizer } from "../../i18n/use_language";
import { use_panel } from "../../panel_context/panel_context";
import { provider_identities } from "../../scheduler/readings";
import { connection_choices } from "../../tray/connection_choices";
import { Icon } from "../../ui/icons";
import { AppSelect } from "../../ui/select";
import { CheckLine, SettingsSection, StatusLine } from "./section";
import {
  default_layout,
  layout_changed,
  layout_of,
  move_provider,
  pin_account_options,
  pin_for_value,
  pin_metric_labels,
  pin_value,
  toggle_enabled,
  type LayoutCopy,
} from "./settings_logic";

export function PinSection() {
  const loc = use_localizer();
  const { settings, update_settings, tray } = use_panel();
  const pin = settings.trayPin;
  const choices = connection_choices(settings);
  const accounts = pin_account_options(pin, choices).map((option) => ({
    value: option.value,
    label:
      "follow" in option.label
        ? loc.t("settings.pin.follow")
        : "unavailable" in option.label
          ? loc.t("panel.tray.usageUnavailable")
          : option.label.name,
  }));
  return (
    <SettingsSection heading={loc.t("settings.pin.heading")} className="tray-pin-section">
      <div className="settings-field">
        <span>{loc.t("settings.pin.account")}</span>
        <AppSelect
          label={loc.t("settings.pin.account")}
          value={pin_value(pin)}
          options={accounts}
          onChange={(value) => update_settings({ trayPin: pin_for_value(value, choices, settings.trayPin) })}
        />
      </div>
      {pin !== undefined && (
        <div className="settings-field">
          <span>{loc.t("settings.pin.meter")}</span>
          <AppSelect
            label={loc.t("settings.pin.meter")}
            value={pin.metric ?? ""}
            options={[
              { value: "", label: loc.t("settings.trayMetric.heading") },
              ...pin_metric_labels(pin, tray.pin_windows).map((label) => ({ value: label, label: loc.native_text(label) })),
            ]}
            onChange={(value) =>
              update_settings({
                trayPin: { provider: pin.provider, connection: pin.connection, ...(value === "" ? {} : { metric: value }) },
              })
            }
          />
        </div>
      )}
    </SettingsSection>
  );
}

export function ProvidersSection() {
  const loc = use_localizer();
  const { settings, update_settings, go_to_view } = use_panel();
  const order = settings.providerOrder;
  return (
    <SettingsSection heading={loc.t("settings.providers.heading")} description={loc.t("settings.providers.description")} className="providers-section">
      <ul className="settings-providers">
        {order.map((id, index) => {
          const name = provider_identities[id].name;
          return (
            <li key={id} className="settings-provider">
              <CheckLine
                label={name}
                checked={settings.enabled.includes(id)}
                on_change={(on) => update_settings((latest) => ({ enabled: toggle_enabled(latest.enabled, id, on) }))}
              />
              <span className="settings-provider-moves">
                <button
                  type="button"
                  className="icon-button"
                  aria-label={loc.t("settings.providers.moveUp", name)}
                  disabled={index === 0}
                  onClick={() => update_settings((latest) => ({ providerOrder: move_provider(latest.providerOrder, latest.providerOrder.indexOf(id), -1) }))}
                >
                  <Icon name="up" size={16} />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={loc.t("settings.providers.moveDown", name)}
                  disabled={index === order.length - 1}
                  onClick={() => update_settings((latest) => ({ providerOrder: move_provider(latest.providerOrder, latest.providerOrder.indexOf(id), 1) }))}
                >
                  <Icon name="down" size={16} />
                </button>
              </span>
            </li>
          );
        })}
      </ul>
      <div className="settings-actions">
        <button type="button" className="button" onClick={() => go_to_view("connections")}>
          {loc.t("settings.providers.manageConnections")}
        </button>
      </div>
      <p className="settings-description">{loc.t("settings.providers.more")}</p>
    </SettingsSection>
  );
}

export function LayoutSection() {
  const loc = use_localizer();
  const { settings, update_settings } = use_panel();
  const [copy, set_copy] = useState<LayoutCopy | null>(null);
  const [message, set_message] = useState("");
  const restore = () => {
    const before = layout_of(settings);
    // A failed store reports itself in the panel's status line.
    if (!update_settings({ ...default_layout() })) return set_message("");
    set_copy(before);
    set_message(loc.t("settings.layout.restored"));
  };
  const undo = () => {
    if (copy === null) return;
    if (!update_settings({ ...copy })) return set_message("");
    set_copy(null);
    set_message(loc.t("settings.layout.undone"));
  };
  return (
    <SettingsSection heading={loc.t("settings.layout.heading")} description={loc.t("settings.layout.description")} className="layout-section">
      <div className="settings-actions">
        <button type="button" className="button" disabled={!layout_changed(settings)} onClick={restore}>
          {loc.t("settings.layout.restore")}
        </button>
        {copy !== null && (
          <button type="button" className="button" onClick={undo}>
            {loc.t("settings.layout.undo")}
          </button>
        )}
      </div>
      <p className="settings-description">{loc.t("settings.layout.restoreDescription")}</p>
      <StatusLine text={message} />
    </SettingsSection>
  );
}
