/*
 * Resolves a command name sent by the page to its enumerator, and an enumerator to its name and
 * placement. match_command uses the name's length to pick a short candidate list, then compares
 * against the names in the table, which is indexed by enumerator value. A new command therefore
 * needs an enumerator, a higher count, a row at the same position and an entry in the list for its
 * length. All the data is constant, so lookups need no locking.
 */
#include "app/command_table.hpp"

#include <span>

namespace tallyvane::app {
namespace {

using enum Command;

// Rows must stand in the order of the enumerators, because the enumerator's value is the index:
// refresh_provider is 9 and so the tenth row. A swapped row would give a command another one's
// name and placement.
constexpr std::array<CommandInfo, k_command_count> k_commands{{
    {"quit_app", Placement::main},
    {"set_language", Placement::main},
    {"resize_quick", Placement::main},
    {"panel_pinned", Placement::main},
    {"set_panel_pinned", Placement::main},
    {"set_usage_wake", Placement::main},
    {"set_tray_summary", Placement::main},
    {"finish_connection_change", Placement::main},
    {"open_provider_page", Placement::main},
    {"refresh_provider", Placement::task},
    {"connect_account_token", Placement::task},
    {"forget_account_token", Placement::task},
    {"unlock_saved_connection", Placement::task},
    {"saved_connection_matches", Placement::task},
    {"validate_profile", Placement::task},
    {"discover_local_providers", Placement::task},
    {"connect_additional_provider", Placement::task},
    {"refresh_additional_provider", Placement::task},
    {"forget_additional_provider", Placement::task},
    {"read_usage_history", Placement::task},
    {"queue_usage_notification", Placement::task},
    {"request_notification_permission", Placement::task},
    {"notification_permission", Placement::task},
    {"open_notification_settings", Placement::task},
    {"open_preferences_import", Placement::task},
    {"save_usage_export", Placement::task},
    {"save_support_export", Placement::task},
    {"set_startup_enabled", Placement::task},
    {"startup_enabled", Placement::task},
    {"set_panel_shortcut", Placement::task},
}};

// The candidates of each length, in the order they are compared.
constexpr Command k_length_8[] = {quit_app};
// Each of these names has 12 characters. A command filed under the wrong length would never be
// found, since its name is compared only with the list for its own length.
constexpr Command k_length_12[] = {set_language, resize_quick, panel_pinned};
constexpr Command k_length_14[] = {set_usage_wake};
constexpr Command k_length_15[] = {startup_enabled};
// Four is the longest a list gets, here and at length 24; a fifth entry would break the bound
// stated in the header.
constexpr Command k_length_16[] = {set_tray_summary, refresh_provider, validate_profile, set_panel_pinned};
constexpr Command k_length_17[] = {save_usage_export};
constexpr Command k_length_18[] = {read_usage_history, set_panel_shortcut, open_provider_page};
constexpr Command k_length_19[] = {save_support_export, set_startup_enabled};
constexpr Command k_length_20[] = {forget_account_token};
constexpr Command k_length_21[] = {connect_account_token};
constexpr Command k_length_23[] = {unlock_saved_connection, open_preferences_import, notification_permission};
constexpr Command k_length_24[] = {finish_connection_change, saved_connection_matches, discover_local_providers,
                                   queue_usage_notification};
constexpr Command k_length_26[] = {forget_additional_provider, open_notification_settings};
constexpr Command k_length_27[] = {refresh_additional_provider, connect_additional_provider};
constexpr Command k_length_31[] = {request_notification_permission};

// The spans point at static arrays, so they stay valid after the return.
std::span<const Command> candidates(std::size_t length) {
  switch (length) {
    case 8: return k_length_8;
    case 12: return k_length_12;
    case 14: return k_length_14;
    case 15: return k_length_15;
    case 16: return k_length_16;
    case 17: return k_length_17;
    case 18: return k_length_18;
    case 19: return k_length_19;
    case 20: return k_length_20;
    case 21: return k_length_21;
    case 23: return k_length_23;
    case 24: return k_length_24;
    case 26: return k_length_26;
    case 27: return k_length_27;
    case 31: return k_length_31;
    // No command has this length, for instance 0 or 22: the empty span ends the match without a
    // comparison.
    default: return {};
  }
}

}  // namespace

// There is no range check, so the argument must be a declared enumerator. The reference stays
// valid for the whole run.
const CommandInfo& command_info(Command command) { return k_commands[static_cast<std::size_t>(command)]; }

std::optional<Command> match_command(std::string_view name) {
  for (Command candidate : candidates(name.size())) {
    // "panel_pinned" matches at the third candidate of length 12; "Quit_app" reaches the list for
    // 8 but fails on its capital letter.
    if (command_info(candidate).name == name) return candidate;
  }
  return std::nullopt;
}

}  // namespace tallyvane::app
