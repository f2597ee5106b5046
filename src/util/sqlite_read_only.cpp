#include "util/sqlite_read_only.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "util/unique_fd.hpp"

namespace tallyvane::util {
namespace {

bool attributes_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Byte 18 of the header is 2 for a database in write-ahead-log mode.
bool in_wal_mode(const std::filesystem::path& database) {
  UniqueFd fd(::open(database.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return false;
  std::array<unsigned char, 20> header{};
  return ::pread(fd.get(), header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) && header[18] == 2;
}

bool read_as_immutable(const std::filesystem::path& database) {
  if (!in_wal_mode(database)) return false;
  return !attributes_readable(database.native() + "-wal") || !attributes_readable(database.native() + "-shm");
}

// A "file:" URI with every byte that could end the path or start a parameter escaped.
std::string sqlite_file_uri(const std::filesystem::path& database, std::string_view parameters) {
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
  uri.push_back('?');
  uri.append(parameters);
  return uri;
}

}  // namespace

std::expected<SqliteConnection, SqliteOpenFailure> open_sqlite_read_only(const std::filesystem::path& database,
                                                                         SqliteThreading threading) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(database, error);
  if (error) return std::unexpected(SqliteOpenFailure::missing);
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) return std::unexpected(SqliteOpenFailure::missing);
  if (!S_ISREG(info.st_mode)) return std::unexpected(SqliteOpenFailure::not_a_file);

  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  if (threading == SqliteThreading::no_connection_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  const std::string uri = sqlite_file_uri(resolved, read_as_immutable(resolved) ? "mode=ro&immutable=1" : "mode=ro");
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(uri.c_str(), &opened, flags, nullptr);
  SqliteConnection connection(opened);
  if (result != SQLITE_OK) return std::unexpected(SqliteOpenFailure::cannot_open);
  return connection;
}

SqliteStatement prepare_sqlite_statement(sqlite3* connection, std::string_view sql) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &prepared, nullptr) != SQLITE_OK) {
    sqlite3_finalize(prepared);
    return nullptr;
  }
  return SqliteStatement(prepared);
}

}  // namespace tallyvane::util
