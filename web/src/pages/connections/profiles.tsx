// "Multiple local accounts": the extra local profiles with the form that adds one and the rows
// that activate or remove them.
import { useState, type FormEvent } from "react";
import { t } from "../../i18n/engine";
import { provider_identities } from "../../scheduler/readings";
import type { CoreProvider, Settings } from "../../settings/record";
import { AppSelect } from "../../ui/select";
import type { Shown } from "../shown";
import { ErrorLine } from "./error_line";
import { activate_profile, add_profile, remove_profile, type FlowDeps } from "./core_flows";
import { is_token_provider, max_profile_directory, max_profile_label, max_profiles } from "./core_logic";

const provider_choices: CoreProvider[] = ["codex", "claude", "cursor"];

export function Profiles({ settings, deps, in_shell }: { settings: Settings; deps: FlowDeps; in_shell: boolean }) {
  const [provider, set_provider] = useState<CoreProvider>("codex");
  const [label, set_label] = useState("");
  const [directory, set_directory] = useState("");
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState<Shown | undefined>(undefined);
  const count = settings.profiles.length;
  const full = count >= max_profiles;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    set_error(undefined);
    if (in_shell && full) return;
    set_busy(true);
    const failure = await add_profile({ providerId: provider, label, directory }, deps);
    set_busy(false);
    set_error(failure);
    if (failure === undefined) {
      set_label("");
      set_directory("");
    }
  };

  const run = async (action: () => Promise<Shown | undefined> | Shown | undefined) => {
    set_error(undefined);
    set_busy(true);
    const failure = await action();
    set_busy(false);
    set_error(failure);
  };

  return (
    <details className="connections-panel connections-profiles">
      <summary>
        {t("connections.profiles.summary")}
        {count > 0 && <span className="connections-summary-count"> {t("connections.profiles.added", count)}</span>}
      </summary>
      <p className="quick-caption">{t("connections.profiles.intro")}</p>
      <p className="quick-caption">{t("connections.profiles.folders")}</p>
      {count > 0 && (
        <ul className="connection-list connections-profile-list">
          {settings.profiles.map((profile) => {
            const token = is_token_provider(settings, profile.providerId);
            const suffix = profile.paused
              ? t("connections.profiles.paused")
              : token
                ? t("connections.profiles.pausedForToken")
                : "";
            return (
              <li key={profile.key} className="connection-row connections-profile-row">
                <span className="connection-text">
                  {profile.label} · {provider_identities[profile.providerId].name}
                  {suffix}
                </span>
                <span className="connections-row-actions">
                  {(profile.paused || token) && (
                    <button
                      type="button"
                      className="text-button"
                      disabled={busy}
                      onClick={() => void run(() => activate_profile(profile.key, deps))}
                    >
                      {token ? t("connections.switchToProfile") : t("connections.activateProfile")}
                    </button>
                  )}
                  <button
                    type="button"
                    className="text-button"
                    aria-label={t("connections.profiles.removeLabel", profile.label)}
                    onClick={() => void run(() => remove_profile(profile.key, deps))}
                  >
                    {t("connections.profiles.remove")}
                  </button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <form className="connections-form" onSubmit={(event) => void submit(event)}>
        <div className="form-field">
          <span id="connections-profile-provider">{t("connections.profiles.provider")}</span>
          <AppSelect
            labelledBy="connections-profile-provider"
            options={provider_choices.map((id) => ({ value: id, label: provider_identities[id].name }))}
            value={provider}
            onChange={(value) => set_provider(value as CoreProvider)}
          />
        </div>
        <label className="form-field">
          <span>{t("connections.accountLabel")}</span>
          <input
            type="text"
            required
            maxLength={max_profile_label}
            placeholder={t("connections.profiles.labelPlaceholder")}
            value={label}
            onChange={(event) => set_label(event.target.value)}
          />
        </label>
        <label className="form-field">
          <span>{t("connections.profiles.directory")}</span>
          <input
            type="text"
            required
            maxLength={max_profile_directory}
            placeholder={t("connections.profiles.directoryPlaceholder")}
            autoComplete="off"
            spellCheck={false}
            value={directory}
            onChange={(event) => set_directory(event.target.value)}
          />
        </label>
        <ErrorLine shown={error} />
        <div className="dialog-actions">
          <button type="submit" className="button primary" disabled={busy || full || label.trim() === ""}>
            {busy ? t("connections.profiles.checking") : t("connections.profiles.add")}
          </button>
        </div>
      </form>
    </details>
  );
}
