#pragma once
// Cursor's sign-in on this machine: the access token in Cursor's state database, read through a
// strictly read-only SQLite connection that creates and changes nothing.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallyvane::providers {

// Where Cursor keeps its state database inside its folder.
inline constexpr std::string_view k_cursor_state_database = "User/globalStorage/state.vscdb";

// The access token of the Cursor folder, or one sentence for the user.
std::expected<std::string, std::string> read_cursor_sign_in(const std::filesystem::path& folder);

// The token inside a stored value (plain, or in Cursor's protected form), or a sentence.
std::expected<std::string, std::string> unprotect_cursor_value(std::string_view value);

// A copy of `text` when it can be sent as a Cursor token, or a sentence.
std::expected<std::string, std::string> check_cursor_token(std::string_view text);

}  // namespace tallyvane::providers
