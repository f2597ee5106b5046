#pragma once
// The Linux desktop shell: GTK 3 with WebKitGTK 4.1, one GtkApplication per user session.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/asset_response.hpp"
#include "platform/shell.hpp"

namespace tallyvane::platform::gtk {

struct GtkShellOptions {
  // The single-instance name on the session bus; a second start with the same id activates the
  // first and exits. Without a session bus the program runs without the guard.
  std::string application_id;
  // The web view's persistent data (localStorage) and its cache.
  std::filesystem::path website_data_folder;
  std::filesystem::path website_cache_folder;
  // Runs once, in the first instance, right before the web engine is given the data folder.
  std::function<void()> before_website_data;
  // Answers requests for tallyvane://app/<path>.
  std::function<AssetResponse(std::string_view path)> serve_page;
  // Self-test only: message dialogs close themselves after this long.
  std::optional<std::chrono::milliseconds> dismiss_dialogs_after;
};

// Runs the shell on the calling (main) thread until quit; returns the exit code. A second
// instance hands over and returns 0; without a display it writes one line and returns 1.
int run_gtk_shell(GtkShellOptions options, ShellHooks hooks);

}  // namespace tallyvane::platform::gtk
