#include "app/setup.hpp"

#include <cstdio>
#include <system_error>

#include "app/app_icon.hpp"
#include "app/left_over_files.hpp"
#include "app/run.hpp"
#include "app/update_checker.hpp"
#include "app/shell_app.hpp"
#include "app/shell_events.hpp"
#include "app/start_at_login.hpp"
#include "app/tray_menu_items.hpp"
#include "config/product_info.hpp"
#include "core/providers_setup.hpp"
#include "credentials/saved_connections.hpp"
#include "desktop/quick_panel.hpp"
#include "desktop/tray_badge.hpp"
#include "desktop/tray_events.hpp"
#include "providers/codex_app_server.hpp"
#include "providers/local_sign_in.hpp"
#include "util/process.hpp"

namespace tallyvane::app {
namespace {

void apply_start_at_login(const AppServices& services) {
  std::optional<std::filesystem::path> login_folder;
  if (auto folder = platform::config_folder(services.environment)) {
    login_folder = *folder / config::product::k_identifier;
  }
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

// The tray menu: the version line (disabled), a separator, then show, update and quit in the
// language the page set last. `update` exists also when the menu does not show it, so that
// set_language relabels it all the same.
std::expected<std::shared_ptr<platform::TrayMenu>, std::string> create_tray_menu(platform::Shell& shell,
                                                                                Application& app) {
  const desktop::LocalizedTexts& texts = app.states.flags.texts();
  std::vector<platform::TrayMenuItem> items;
  items.push_back({std::string(k_menu_version),
                   std::string(config::product::k_name) + " " + std::string(config::product::k_version),
                   false, true, false});
  items.push_back({"", "", true, true, true});
  items.push_back({std::string(k_menu_show), std::string(texts.tray_open), true, true, false});
  items.push_back({std::string(k_menu_update), std::string(texts.tray_check_updates), true, app.updater_enabled, false});
  items.push_back({std::string(k_menu_quit), std::string(texts.tray_quit), true, true, false});
  auto menu = shell.tray().create_menu(
      std::move(items), [&shell, &app](std::string_view id) { handle_tray_menu_event(shell, app, id); });
  if (!menu) return menu;
  app.states.tray_menu = TrayMenuItems{[menu = *menu](std::string_view id, std::string_view text) {
    return menu->set_text(id, text);
  }};
  return menu;
}

// The tray icon "tallyvane" and the reading slot beside it: the application icon, the product name
// as the tooltip, the menu on a right click and the panel on a left click.
std::expected<void, std::string> create_tray_icons(platform::Shell& shell, Application& app,
                                                   std::shared_ptr<platform::TrayMenu> menu) {
  std::vector<platform::RgbaImage> icon = shell.default_icon();
  if (icon.empty()) return std::unexpected(std::string(k_missing_app_icon));
  auto on_event = [&shell, &app](const platform::TrayEvent& event) { handle_tray_icon_event(shell, app, event); };
  platform::TrayIconSettings settings;
  settings.id = std::string(desktop::k_tray_icon_id);
  settings.title = std::string(config::product::k_name);
  settings.tooltip = std::string(config::product::k_name);
  settings.images = std::move(icon);
  settings.menu = menu;
  settings.on_event = on_event;
  auto created = shell.tray().create_icon(std::move(settings));
  if (!created) return std::unexpected(std::move(created.error()));
  desktop::reserve_reading_slot(shell.tray(), std::move(menu), on_event);
  return {};
}

// The update checker's context: the updater built from the configured settings for this
// executable, the shell's dialogs, and a restart that ends the main loop so that start-up can
// start the installed file once the shell is gone.
UpdateCheckContext update_check_context(platform::Shell& shell, Application& app) {
  UpdaterOptions options;
  options.settings = *app.updater_settings;
  options.running_version = std::string(config::product::k_version);
  options.executable = running_executable().value_or(std::filesystem::path());
  options.user_agent = std::string(config::product::k_name) + "/" + std::string(config::product::k_version);
  options.stop = app.quitting.get_token();  // a check or download in flight ends with the program
  UpdateCheckContext context{app.states.flags, [options] { return Updater::build(options); },
                             shell_update_dialogs(shell), nullptr, nullptr};
  context.restart = [&shell, &app](const std::filesystem::path& executable) {
    if (app.quitting.stop_requested()) return;  // the user quit meanwhile: no start of the new file
    app.restart_into.with([&](auto& target) { target = executable; });
    shell.run_on_main([&shell] { shell.quit(0); });
  };
  context.write_error_line = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  return context;
}

// The program is a child subreaper (run): what is orphaned onto it and ends is reaped here, once a
// minute, when no child's stop has done it before.
constexpr std::chrono::minutes k_orphan_reaping_interval{1};

void reap_orphans_now_and_then(platform::Shell& shell) {
  shell.run_on_main_after(k_orphan_reaping_interval, [&shell] {
    util::reap_orphans_handed_over();
    reap_orphans_now_and_then(shell);
  });
}

}  // namespace

core::ReaderHooks machine_reader_hooks(const credentials::CredentialStore& store, const platform::Environment& environment) {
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

void remove_legacy_files(const std::filesystem::path& local_data_folder) {
  const std::filesystem::path legacy = local_data_folder / config::product::k_name;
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
    data_folder = *local / config::product::k_identifier;
  }

  // Private Codex homes a killed earlier run left behind may hold a token; no lookup runs yet.
  providers::remove_stale_token_session_dirs(app.services.environment);
  // Before anything below writes: temporary files of writes a killed run did not finish.
  remove_left_over_files(app.services.environment);

  core::ProvidersSetup providers;
  providers.data_folder = data_folder;
  providers.hooks = machine_reader_hooks(states.credentials, app.services.environment);
  providers.clock = app.services.clock;
  providers.hosts = *app.services.hosts;
  providers.client_settings.stop = app.quitting.get_token();
  auto providers_state = core::setup_providers_state(std::move(providers));
  if (!providers_state) return std::unexpected(std::move(providers_state.error()));
  states.providers = std::move(*providers_state);

  // The provider list (built-in, or the verified cache file), the second client and the
  // additional cooldowns, in that order.
  additional::AdditionalSetup additional;
  if (auto local = platform::local_data_folder(app.services.environment)) {
    additional.data_folder = *local / config::product::k_identifier;
  }
  additional.catalog = app.services.catalog;
  additional.list_settings = config::builtin_provider_list_settings(*app.services.hosts);
  additional.clock = app.services.clock;
  additional.client_settings.stop = app.quitting.get_token();
  auto additional_state = additional::setup_additional_state(std::move(additional));
  if (!additional_state) return std::unexpected(std::move(additional_state.error()));
  states.additional = std::move(*additional_state);

  apply_start_at_login(app.services);

  auto menu = create_tray_menu(shell, app);
  if (!menu) return std::unexpected(std::move(menu.error()));
  if (auto icon = set_window_icon(shell, app); !icon) return icon;
  if (auto tray = create_tray_icons(shell, app, std::move(*menu)); !tray) return tray;
  states.tray_badge = desktop::create_tray_badge(shell.tray(), app.services.badge_text,
                                                 app.services.environment("XDG_CURRENT_DESKTOP"));

  // The one handler of every panel shortcut; the page registers its shortcut after start.
  if (app.services.shortcuts) {
    app.services.shortcuts->set_handler([&shell, &app] { handle_panel_shortcut(shell, app); });
  }

  auto panel = desktop::create_quick_panel(shell);
  if (!panel) return std::unexpected(panel.error());
  reap_orphans_now_and_then(shell);
  if (app.self_test) app.self_test->start();

  // Last: the update-check thread. A thread that cannot start is an internal error.
  if (app.updater_settings) {
    app.updates = std::make_unique<UpdateChecker>(update_check_context(shell, app), app.services.clock);
    if (auto started = app.updates->start_background(); !started) {
      std::fprintf(stderr, "Tallyvane: the update checker could not start: %s\n", started.error().c_str());
      shell.quit(k_exit_internal_error);
    }
  }
  return {};
}

}  // namespace tallyvane::app
