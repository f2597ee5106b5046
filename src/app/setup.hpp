#pragma once
// The setup hook: run once on the main thread while the shell builds the application, before
// any window shows. It loads what was kept from earlier runs, makes the provider states, applies
// the start-at-login default and creates the tray menu, the tray icon and the panel window.
#include <expected>
#include <string>

#include "app/application.hpp"
#include "core/reader_hooks.hpp"
#include "credentials/token_files.hpp"
#include "platform/shell.hpp"

namespace tallyvane::app {

// The error ends start-up (the shell reports it): a provider HTTP client that cannot be built,
// a tray menu or tray icon that cannot be made, a missing application icon, or a panel window
// that cannot be created. Everything else falls
// back to an empty state and at most writes one line to standard error.
std::expected<void, std::string> setup_app(platform::Shell& shell, Application& app);

// The six readers of the core providers as the program uses them: the sign-ins on this machine,
// the Codex lookups (the tool found through `environment`) and the saved account tokens of `store`.
core::ReaderHooks machine_reader_hooks(const credentials::CredentialStore& store, const platform::Environment& environment);

// Deletes the two cache files an earlier version kept under "<local data>/Tallyvane"; every
// failure (a missing file included) is ignored.
void remove_legacy_files(const std::filesystem::path& local_data_folder);

}  // namespace tallyvane::app
