#include "providers/cursor_sign_in.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "providers/failure.hpp"
#include "util/base64.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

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

struct CloseDatabase {
  void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

bool attributes_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Byte 18 of the header is 2 for a database in write-ahead-log mode.
bool in_wal_mode(const std::filesystem::path& database) {
  util::UniqueFd fd(::open(database.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return false;
  std::array<unsigned char, 20> header{};
  return ::pread(fd.get(), header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) && header[18] == 2;
}

// A read-only connection to a database in write-ahead-log mode creates the "-wal" and "-shm" files
// when they are missing. They are missing only when no program has the database open (the last one
// to close removes them), so the file then holds every committed change and can be read as it is,
// without the locking that would need those files.
bool read_as_immutable(const std::filesystem::path& database) {
  if (!in_wal_mode(database)) return false;
  return !attributes_readable(database.native() + "-wal") || !attributes_readable(database.native() + "-shm");
}

// A "file:" URI for SQLite with every byte that could end the path or start a parameter escaped.
std::string read_only_uri(const std::filesystem::path& database, bool immutable) {
  constexpr std::string_view k_hex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (char c : database.native()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (plain) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(k_hex[byte >> 4]);
      uri.push_back(k_hex[byte & 0x0F]);
    }
  }
  uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  return uri;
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

  // SQLite keeps the side files beside the file a link leads to, so that is where to look for them.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(database, error);
  if (error) return fail(k_cannot_open);
  sqlite3* opened = nullptr;
  const int open_result = sqlite3_open_v2(read_only_uri(resolved, read_as_immutable(resolved)).c_str(), &opened,
                                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  std::unique_ptr<sqlite3, CloseDatabase> connection(opened);
  if (open_result != SQLITE_OK) return fail(k_cannot_open);
  if (sqlite3_busy_timeout(connection.get(), k_busy_timeout_ms) != SQLITE_OK) return fail(k_database_unavailable);

  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(connection.get(), k_token_query.data(), static_cast<int>(k_token_query.size()), &prepared,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(prepared);
    return fail(k_not_signed_in);
  }
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
  if (sqlite3_step(statement.get()) != SQLITE_ROW || sqlite3_column_type(statement.get(), 0) != SQLITE_TEXT) {
    return fail(k_not_signed_in);
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  const int length = sqlite3_column_bytes(statement.get(), 0);
  if (text == nullptr) return fail(k_not_signed_in);
  const std::string value = stored_value(std::string_view(text, static_cast<std::size_t>(length)));
  statement.reset();
  connection.reset();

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
