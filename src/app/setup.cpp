#include "app/setup.hpp"

#include <cstdio>
#include <system_error>

#include "app/app_icon.hpp"
#include "app/product_info.hpp"
#include "app/shell_app.hpp"
#include "app/start_at_login.hpp"
#include "core/providers_setup.hpp"
#include "credentials/saved_connections.hpp"
#include "providers/codex_app_server.hpp"
#include "providers/local_sign_in.hpp"

namespace tallyvane::app {
namespace {

core::ReaderHooks reader_hooks(const credentials::CredentialStore& store, const platform::Environment& environment) {
  providers::SignInReaders sign_in = providers::machine_sign_in_readers();
  core::ReaderHooks hooks;
  hooks.read_claude_credentials = std::move(sign_in.read_claude_credentials);
  hooks.read_claude_account = std::move(sign_in.read_claude_account);
  providers::CodexLookupSettings codex;
  codex.environment = environment;
  hooks.lookup_codex_cli_limits = [codex](const std::filesystem::path& folder) {
    return providers::lookup_codex_cli_limits(folder, codex);
  };
  hooks.lookup_codex_token_limits = [codex](const credentials::AccountToken& token) {
    return providers::lookup_codex_token_limits(token, codex);
  };
  hooks.read_saved_account_token = [&store](core::CoreProvider provider) {
    return credentials::read_saved_account_token(store, provider);
  };
  hooks.read_cursor_sign_in = std::move(sign_in.read_cursor_sign_in);
  return hooks;
}

void apply_start_at_login(const AppServices& services) {
  std::optional<std::filesystem::path> login_folder;
  if (auto config = platform::config_folder(services.environment)) login_folder = *config / product::k_identifier;
  if (!services.autostart) return;
  if (auto message = apply_start_at_login_default(login_folder, *services.autostart)) {
    std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(k_start_at_login_failure_prefix.size()),
                 k_start_at_login_failure_prefix.data(), static_cast<int>(message->size()), message->data());
  }
}

std::expected<void, std::string> set_window_icon(platform::Shell& shell, const Application& app) {
  std::span<const IconImage> icon = app.options.with_icon ? embedded_app_icon() : std::span<const IconImage>{};
  if (icon.empty()) return std::unexpected(std::string(k_missing_app_icon));
  std::vector<platform::IconImage> images;
  for (const auto& image : icon) images.push_back({image.size, image.png});
  return shell.set_default_icon(images);
}

platform::WebWindowOptions panel_window() {
  platform::WebWindowOptions options;
  options.label = std::string(k_panel_label);
  options.title = std::string(product::k_name);
  options.width = 360;
  options.height = 660;
  return options;
}

}  // namespace

void remove_legacy_files(const std::filesystem::path& local_data_folder) {
  const std::filesystem::path legacy = local_data_folder / product::k_name;
  std::error_code ignored;
  std::filesystem::remove(legacy / "quota-snapshots-v1.json", ignored);
  std::filesystem::remove(legacy / "usage-cooldowns-v1.json", ignored);
}

std::expected<void, std::string> setup_app(platform::Shell& shell, Application& app) {
  AppStates& states = app.states;

  // The data folder; without it every store lives in memory only.
  std::optional<std::filesystem::path> data_folder;
  if (auto local = platform::local_data_folder(app.services.environment)) {
    remove_legacy_files(*local);
    data_folder = *local / product::k_identifier;
  }

  // Private Codex homes a killed earlier run left behind may hold a token; no lookup runs yet.
  providers::remove_stale_token_session_dirs(app.services.environment);

  core::ProvidersSetup providers;
  providers.data_folder = data_folder;
  providers.hooks = reader_hooks(states.credentials, app.services.environment);
  providers.clock = app.services.clock;
  auto providers_state = core::setup_providers_state(std::move(providers));
  if (!providers_state) return std::unexpected(std::move(providers_state.error()));
  states.providers = std::move(*providers_state);

  // The signed provider list joins with its own loader.
  additional::AdditionalSetup additional;
  if (auto local = platform::local_data_folder(app.services.environment)) additional.data_folder = *local / product::k_identifier;
  additional.hosts = *app.services.hosts;
  additional.clock = app.services.clock;
  auto additional_state = additional::setup_additional_state(std::move(additional));
  if (!additional_state) return std::unexpected(std::move(additional_state.error()));
  states.additional = std::move(*additional_state);

  apply_start_at_login(app.services);

  if (auto icon = set_window_icon(shell, app); !icon) return icon;

  auto panel = shell.create_web_window(panel_window());
  if (!panel) return std::unexpected(panel.error());
  if (app.self_test) app.self_test->start();
  return {};
}

}  // namespace tallyvane::app
