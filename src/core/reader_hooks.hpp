#pragma once
// The six provider readers that ProvidersState carries, as plain function seams: the refresh
// logic calls them without knowing their insides, and tests plug in their own. The setup hook
// fills them with the real readers; nothing changes them afterwards.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/core_provider.hpp"

// The readers' own types belong to the layers above; the hooks only name them.
namespace tallyvane::credentials {
struct AccountToken;  // the checked access token and its account id
}
namespace tallyvane::providers {
struct ClaudeSignIn;        // Claude's access token and plan label
struct CodexLookupFailure;  // a Codex lookup's sentence and retry delay (CodexLookupOutcome)
}

namespace tallyvane::core {

struct ReaderHooks {
  // The Claude folder's sign-in, or one sentence for the user.
  std::function<std::expected<providers::ClaudeSignIn, std::string>(const std::filesystem::path& folder)>
      read_claude_credentials;
  // The signed-in Claude account's id, or nothing; never an error. The flag is true for the
  // provider's default folder.
  std::function<std::optional<std::string>(const std::filesystem::path& folder, bool default_folder)> read_claude_account;
  // Blocking: the limits of the Codex sign-in kept in a Codex folder.
  std::function<std::expected<nlohmann::json, providers::CodexLookupFailure>(const std::filesystem::path& folder)>
      lookup_codex_cli_limits;
  // Blocking: the limits for a supplied account token, in a private Codex home.
  std::function<std::expected<nlohmann::json, providers::CodexLookupFailure>(const credentials::AccountToken& token)>
      lookup_codex_token_limits;
  // The saved account token of Codex or Cursor, or one sentence for the user.
  std::function<std::expected<credentials::AccountToken, std::string>(CoreProvider provider)> read_saved_account_token;
  // The Cursor folder's access token, or one sentence for the user.
  std::function<std::expected<std::string, std::string>(const std::filesystem::path& folder)> read_cursor_sign_in;
};

}  // namespace tallyvane::core
