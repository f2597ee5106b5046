#pragma once
// Everything the process shares between the main thread and the tasks: the states start-up
// registers before the application is built, the ones the setup hook adds, and the process-wide
// flags. One object lives from start-up to exit; handlers receive the parts they need.
#include <memory>
#include <optional>
#include <stop_token>

#include "additional/additional_state.hpp"
#include "app/process_flags.hpp"
#include "app/tray_menu_items.hpp"
#include "core/providers_state.hpp"
#include "credentials/connection_change.hpp"
#include "credentials/token_files.hpp"
#include "desktop/panel_shortcut.hpp"
#include "desktop/quick_panel.hpp"
#include "desktop/tray_badge.hpp"
#include "history/history_service.hpp"

namespace tallyvane::app {

// Holds nothing on this platform: set_usage_wake only checks its argument.
struct UsageWake {};

struct AppStates {
  // `quitting` is requested when the program quits: waits for the page end then.
  explicit AppStates(std::stop_token quitting = {}) : connection_changes(credentials::k_answer_window, quitting) {}

  // Registered by run, in this order, before the setup hook.
  desktop::QuickState quick;
  UsageWake usage_wake;
  desktop::PanelShortcut panel_shortcut;
  history::HistoryService history;

  // Registered by the setup hook; none until it has run (a handler then cannot run).
  std::unique_ptr<core::ProvidersState> providers;
  std::unique_ptr<additional::AdditionalState> additional;
  std::optional<TrayMenuItems> tray_menu;
  std::unique_ptr<desktop::TrayBadge> tray_badge;  // main thread only

  ProcessFlags flags;
  credentials::ConnectionChanges connection_changes;  // the pending credential changes
  credentials::CredentialStore credentials;
};

}  // namespace tallyvane::app
