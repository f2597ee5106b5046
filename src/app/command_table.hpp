#pragma once
// The 30 commands the page can call, where each runs, and how a name finds its command.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyvane::app {

enum class Command : std::uint8_t {
  quit_app,
  set_language,
  resize_quick,
  panel_pinned,
  set_panel_pinned,
  set_usage_wake,
  set_tray_summary,
  finish_connection_change,
  open_provider_page,
  refresh_provider,
  connect_account_token,
  forget_account_token,
  unlock_saved_connection,
  saved_connection_matches,
  validate_profile,
  discover_local_providers,
  connect_additional_provider,
  refresh_additional_provider,
  forget_additional_provider,
  read_usage_history,
  queue_usage_notification,
  request_notification_permission,
  notification_permission,
  open_notification_settings,
  open_preferences_import,
  save_usage_export,
  save_support_export,
  set_startup_enabled,
  startup_enabled,
  set_panel_shortcut,
};

inline constexpr std::size_t k_command_count = 30;

// Main commands are answered inside the dispatcher on the main thread; task commands run on the
// task pool and bind their arguments there.
enum class Placement : std::uint8_t { main, task };

struct CommandInfo {
  std::string_view name;
  Placement placement;
};

const CommandInfo& command_info(Command command);

// The command of exactly this name (byte for byte, case-sensitive). Looks at the length first,
// so any other name costs one switch and at most four comparisons, and allocates nothing.
std::optional<Command> match_command(std::string_view name);

}  // namespace tallyvane::app
