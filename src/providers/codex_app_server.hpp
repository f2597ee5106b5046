#pragma once
// The two Codex lookups: the limits of the sign-in that the official command-line tool keeps in
// a Codex folder, and the limits for an account token the user supplied, read inside a private,
// throw-away Codex home. Each finds the tool, starts it as an app-server with piped standard
// input and output (standard error discarded), runs the exchange and stops the child on every
// path. Both block; they run on the blocking pool.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/stored_token.hpp"
#include "platform/known_folders.hpp"
#include "providers/codex_lookup_outcome.hpp"

namespace tallyvane::providers {

inline constexpr std::string_view k_cli_missing_for_sign_in =
    "Install the official Codex CLI and sign in there to read quotas. Local history still works.";
inline constexpr std::string_view k_cli_missing_for_token =
    "Install the official Codex CLI to use a supplied account token. No CLI sign-in or local history is required.";
inline constexpr std::string_view k_token_session_failed = "A private Codex token session could not be created.";
inline constexpr std::string_view k_app_server_not_started = "The official Codex app-server could not be started.";
inline constexpr std::string_view k_input_unavailable = "Codex input was unavailable.";
inline constexpr std::string_view k_output_unavailable = "Codex output was unavailable.";

inline constexpr std::string_view k_token_home_prefix = "tallyvane-token-";

struct CodexLookupSettings {
  // Where the tool is looked for, and where private homes go ($XDG_RUNTIME_DIR, $TMPDIR).
  platform::Environment environment = platform::process_environment();
  // The child's environment before the lookup's changes; none: the program's own.
  std::optional<std::vector<std::string>> child_environment;
  std::chrono::milliseconds sign_in_deadline{20'000};
  std::chrono::milliseconds token_deadline{30'000};
};

// The limits of the sign-in in `folder`, with the folder as the app-server's CODEX_HOME.
CodexLookupOutcome lookup_codex_cli_limits(const std::filesystem::path& folder,
                                           const CodexLookupSettings& settings = {});

// The limits for a supplied account token. The token reaches the app-server only inside its
// sign-in request: never on the command line, in the environment or in a file of ours.
CodexLookupOutcome lookup_codex_token_limits(const credentials::AccountToken& token,
                                             const CodexLookupSettings& settings = {});

// Removes private homes that earlier runs left behind (a killed program cannot remove its own,
// and the app-server may have written the token into it). Run once at start, before any lookup.
void remove_stale_token_session_dirs(const platform::Environment& environment = platform::process_environment());

// Whether a folder of that name belongs to no running lookup: its process has ended, or the
// process of that id started after the folder was made (the id was reused).
bool is_stale_token_home(std::string_view name);

}  // namespace tallyvane::providers
