// The executable's entry: reads the command line, then hands the main thread to the desktop shell.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.hpp"
#include "app/web_assets.hpp"
#include "desktop/web_storage_backup.hpp"
#include "config/product_info.hpp"
#include "platform/known_folders.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/keybinder_shortcuts.hpp"
#include "platform/linux/libnotify_notifier.hpp"
#include "platform/linux/open_external.hpp"
#include "platform/linux/pango_text_raster.hpp"
#include "platform/linux/secret_service_protection.hpp"
#include "platform/xdg_autostart.hpp"
#include "util/exec.hpp"

namespace {

using namespace tallyvane;

struct CommandLine {
  bool version = false;
  app::ShellAppOptions app;
  bool dismiss_dialogs = false;
};

// Arguments the program does not know are ignored: desktop launchers may pass some.
CommandLine read_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") line.version = true;
#ifdef TALLYVANE_TEST_HOOKS
    line.app.test_commands = app::TestCommands::on;  // the self-test's bridge check
    // Builds with test hooks only (not release): the desktop self-test drives the real program.
    auto value = [&](std::string_view flag) -> std::optional<std::string_view> {
      if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=') {
        return arg.substr(flag.size() + 1);
      }
      return std::nullopt;
    };
    if (auto script = value("--self-test")) {
      if (!line.app.self_test) line.app.self_test.emplace();
      line.app.self_test->script = std::string(*script);
    } else if (auto png = value("--self-test-screenshot")) {
      if (!line.app.self_test) line.app.self_test.emplace();
      line.app.self_test->screenshot = std::string(*png);
    } else if (auto folder = value("--self-test-layout")) {
      if (!line.app.self_test) line.app.self_test.emplace();
      line.app.self_test->layout_folder = std::string(*folder);
    } else if (arg == "--self-test-expect-second-instance") {
      if (!line.app.self_test) line.app.self_test.emplace();
      line.app.self_test->expect_second_instance = true;
    } else if (arg == "--test-without-icon") {
      line.app.with_icon = false;
    } else if (arg == "--test-dismiss-dialogs") {
      line.dismiss_dialogs = true;
    }
#endif
  }
  if (line.app.self_test && line.app.self_test->script.empty()) line.app.self_test.reset();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line = read_command_line(argc, argv);
  if (line.version) {
    std::printf("%.*s %.*s\n", static_cast<int>(config::product::k_name.size()), config::product::k_name.data(),
                static_cast<int>(config::product::k_version.size()), config::product::k_version.data());
    return 0;
  }

  auto env = platform::process_environment();
  auto data = platform::local_data_folder(env);
  auto cache = platform::cache_folder(env);
  platform::gtk::GtkShellOptions shell;
  shell.application_id = std::string(config::product::k_identifier);
  // Empty when the folder is unknown: creating the web view then fails and start-up reports it.
  if (data) shell.website_data_folder = *data / config::product::k_identifier / "webview";
  // The page's settings survive an engine that lost its storage file (a full disk): the last good
  // copy comes back before the engine opens it, and the quit of the instance that opened it keeps
  // the newest.
  struct StorageGuard {
    desktop::WebStorageFolders folders;
    bool opened = false;
  };
  std::optional<StorageGuard> storage;
  if (data) storage = StorageGuard{desktop::web_storage_folders(*data / config::product::k_identifier)};
  if (storage) {
    shell.before_website_data = [&storage] {
      storage->opened = true;
      desktop::guard_web_storage(storage->folders, desktop::StorageMoment::start);
    };
  }
  if (cache) shell.website_cache_folder = *cache / config::product::k_identifier / "webview";
  shell.serve_page = [](std::string_view path) { return app::serve_asset(app::embedded_page(), path); };
  if (line.dismiss_dialogs) shell.dismiss_dialogs_after = std::chrono::milliseconds(300);

  app::RunOptions run;
  run.app = std::move(line.app);
  run.services.environment = env;
  run.services.open_external = platform::gtk::open_external;
  run.services.autostart = platform::make_xdg_autostart(env);
  run.services.protection = platform::make_secret_service_protection();
  run.services.badge_text = platform::gtk::make_pango_text_rasterizer();
  run.services.shortcuts = platform::gtk::make_keybinder_shortcuts();
  run.services.notifier =
      platform::gtk::make_libnotify_notifier(std::string(config::product::k_name),
                                             std::string(config::product::k_identifier), env);
  run.run_shell = [&shell, &storage](platform::ShellHooks hooks) {
    const int exit_code = platform::gtk::run_gtk_shell(std::move(shell), std::move(hooks));
    if (storage && storage->opened) desktop::guard_web_storage(storage->folders, desktop::StorageMoment::quit);
    return exit_code;
  };
  // An installed update: the new executable takes over this process with the same arguments.
  run.restart = [arguments = std::vector<std::string>(argv + 1, argv + argc)](const std::filesystem::path& executable) {
    const int error = util::replace_process_image(executable, arguments);
    std::fprintf(stderr, "Tallyvane could not restart after the update: %s\n", std::strerror(error));
  };
  return app::run(std::move(run));
}
