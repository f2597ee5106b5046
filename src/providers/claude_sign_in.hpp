#pragma once
// Claude Code's sign-in on this machine, read and never changed: `.credentials.json` for the
// access token and plan, `.claude.json` for the signed-in account.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/known_folders.hpp"
#include "util/clock.hpp"

namespace tallyvane::providers {

struct ClaudeSignIn {
  std::string access_token;
  std::string plan_label;  // "Pro", "Max 5x", ..., "Subscription"
};

// The sign-in of the Claude folder, or one sentence for the user. `now_ms` decides expiry.
std::expected<ClaudeSignIn, std::string> read_claude_credentials(const std::filesystem::path& folder,
                                                                 std::int64_t now_ms = util::unix_now_ms());

// The signed-in account's id, or nothing (never an error). `default_folder` is set when the user
// gave no profile folder: Claude Code then keeps the file beside its folder, in the home folder.
std::optional<std::string> read_claude_account(
    const std::filesystem::path& folder, bool default_folder,
    const platform::Environment& environment = platform::process_environment());

}  // namespace tallyvane::providers
