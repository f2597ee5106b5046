#include "providers/cursor_sign_in.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>

#include "providers/failure.hpp"
#include "util/base64.hpp"
#include "util/json_read.hpp"
#include "util/sqlite_read_only.hpp"
#include "util/text.hpp"

namespace tallyvane::providers {
namespace {

constexpr std::string_view k_not_signed_in = "Sign in to Cursor on this device, then try again.";
constexpr std::string_view k_cannot_open =
    "Cursor's local sign-in could not be opened. Close and reopen Cursor, then try again.";
constexpr std::string_view k_database_unavailable = "Cursor's sign-in database is unavailable.";
constexpr std::string_view k_malformed_protected = "Cursor's encrypted sign-in is malformed. Sign in again in Cursor.";
// Cursor protects this form with a key of the operating system it was written on; nothing here
// can open it, so the user is pointed at the token connection instead.
constexpr std::string_view k_protected_unsupported =
    "Cursor's encrypted sign-in is not supported on this system. Connect an account access token instead.";
constexpr std::string_view k_unsupported_token =
    "Cursor returned an unsupported sign-in. Sign in again in Cursor or connect an account access token.";

constexpr std::string_view k_protected_prefix = "cursor-safe-storage:v1:";
constexpr std::string_view k_protected_family = "cursor-safe-storage:";
constexpr std::string_view k_token_query =
    "SELECT substr(value, 1, 65537) FROM ItemTable WHERE key = 'cursorAuth/accessToken'";
constexpr int k_busy_timeout_ms = 2'000;
constexpr std::size_t k_value_max = 65'535;
constexpr std::size_t k_token_max = 16'384;

bool attributes_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The stored text: a JSON string literal is decoded, anything else is taken as it stands.
std::string stored_value(std::string_view text) {
  if (auto parsed = util::parse_json(text, util::RepeatedMembers::allow_last_wins); parsed && parsed->is_string()) {
    return parsed->get<std::string>();
  }
  return std::string(text);
}

}  // namespace

std::expected<std::string, std::string> read_cursor_sign_in(const std::filesystem::path& folder) {
  const std::filesystem::path database = folder / k_cursor_state_database;
  if (!attributes_readable(database)) return fail(k_not_signed_in);

  auto connection = util::open_sqlite_read_only(database, util::SqliteThreading::library_default);
  if (!connection) return fail(k_cannot_open);
  if (sqlite3_busy_timeout(connection->get(), k_busy_timeout_ms) != SQLITE_OK) return fail(k_database_unavailable);

  util::SqliteStatement statement = util::prepare_sqlite_statement(connection->get(), k_token_query);
  if (!statement) return fail(k_not_signed_in);
  if (util::first_sqlite_step(statement.get()) != SQLITE_ROW ||
      sqlite3_column_type(statement.get(), 0) != SQLITE_TEXT) {
    return fail(k_not_signed_in);
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  const int length = sqlite3_column_bytes(statement.get(), 0);
  if (text == nullptr) return fail(k_not_signed_in);
  const std::string value = stored_value(std::string_view(text, static_cast<std::size_t>(length)));
  statement.reset();
  connection->reset();

  if (value.size() > k_value_max || util::trim_unicode_whitespace(value).empty()) return fail(k_not_signed_in);
  return unprotect_cursor_value(value);
}

std::expected<std::string, std::string> unprotect_cursor_value(std::string_view value) {
  const std::string_view trimmed = util::trim_unicode_whitespace(value);
  if (!trimmed.starts_with(k_protected_prefix)) return check_cursor_token(trimmed);
  if (!util::base64_decode(trimmed.substr(k_protected_prefix.size()), util::Base64Alphabet::standard_padded)) {
    return fail(k_malformed_protected);
  }
  // The protected bytes are never handed to this program's own data protection: they were sealed
  // by another program with another key.
  return fail(k_protected_unsupported);
}

std::expected<std::string, std::string> check_cursor_token(std::string_view text) {
  const bool acceptable = !text.empty() && text.size() <= k_token_max && !text.starts_with(k_protected_family) &&
                          std::ranges::none_of(text, [](char c) {
                            const auto byte = static_cast<unsigned char>(c);
                            return byte < 33 || byte == 127;
                          });
  if (!acceptable) return fail(k_unsupported_token);
  return std::string(text);
}

}  // namespace tallyvane::providers
