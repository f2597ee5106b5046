/*
 * Examines or copies an SQLite database over a read-only connection. Both entry points start with
 * open_database, which sorts out missing, empty and non-regular files before SQLite sees them. One
 * then tests the file's soundness and looks up a key; the other measures the database and
 * serializes it into memory. The check reports failures as a file state, the copy as a message.
 */
#include "util/sqlite_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "util/sqlite_read_only.hpp"

namespace tallyvane::util {
namespace {

// SQL cannot bind table or column names as parameters, so they are spliced into the query text;
// this limit keeps them from changing the statement. The empty test is needed because all_of
// accepts an empty range.
bool plain_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// What a failed read says of the file: damaged or not a database, or only that it could not be
// read now.
SqliteFileState failure_state(sqlite3* connection) {
  // This is the connection's most recent error, so the function must run before another SQLite
  // call replaces it.
  switch (sqlite3_errcode(connection)) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_ERROR:  // no such table
      return SqliteFileState::broken;
    default:
      return SqliteFileState::unknown;
  }
}

struct FreeSqlite {
  void operator()(unsigned char* bytes) const { sqlite3_free(bytes); }
};

std::expected<SqliteConnection, SqliteFileState> open_database(const std::filesystem::path& database) {
  struct stat info {};
  // lstat does not follow links: a symbolic link, even a dangling one, ends as unknown at the
  // regular-file test below.
  if (::lstat(database.c_str(), &info) != 0) {
    return std::unexpected(errno == ENOENT ? SqliteFileState::missing : SqliteFileState::unknown);
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(SqliteFileState::unknown);
  // SQLite would take a zero-length file for a valid database without tables, so it is ruled out
  // here.
  if (info.st_size == 0) return std::unexpected(SqliteFileState::broken);
  auto connection = open_sqlite_read_only(database, SqliteThreading::no_connection_mutex);
  if (!connection) {
    // The file can still vanish after the lstat above, hence a second way to missing.
    return std::unexpected(connection.error() == SqliteOpenFailure::missing ? SqliteFileState::missing
                                                                            : SqliteFileState::unknown);
  }
  return std::move(*connection);
}

}  // namespace

SqliteTableCheck check_sqlite_table(const std::filesystem::path& database, std::string_view table,
                                    std::string_view key_column, std::string_view key) {
  if (!plain_name(table) || !plain_name(key_column)) return {SqliteFileState::unknown, false};
  auto connection = open_database(database);
  if (!connection) return {connection.error(), false};
  sqlite3* db = connection->get();

  // The argument stops the check at the first problem; a sound database answers with the single
  // row "ok".
  SqliteStatement check = prepare_sqlite_statement(db, "PRAGMA quick_check(1)");
  if (!check) return {failure_state(db), false};
  const int checked = first_sqlite_step(check.get());
  if (checked != SQLITE_ROW) return {failure_state(db), false};
  const auto* verdict = sqlite3_column_text(check.get(), 0);
  if (verdict == nullptr || std::string_view(reinterpret_cast<const char*>(verdict)) != "ok") {
    return {SqliteFileState::broken, false};
  }

  const std::string sql = "SELECT 1 FROM " + std::string(table) + " WHERE " + std::string(key_column) + " = ?1";
  SqliteStatement find = prepare_sqlite_statement(db, sql);
  if (!find) return {failure_state(db), false};
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the key's bytes must stay in
  // place until the statement is finalized, which happens on return.
  sqlite3_bind_text(find.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  const int found = first_sqlite_step(find.get());
  // SQLITE_DONE is no failure: the table was read and no row matched.
  if (found != SQLITE_ROW && found != SQLITE_DONE) return {failure_state(db), false};
  return {SqliteFileState::readable, found == SQLITE_ROW};
}

std::expected<std::string, std::string> sqlite_database_image(const std::filesystem::path& database,
                                                              std::uint64_t max_bytes) {
  auto connection = open_database(database);
  if (!connection) return std::unexpected(std::string("the database could not be opened"));
  sqlite3* db = connection->get();
  // The size first, so that nothing larger than allowed is ever held in memory.
  SqliteStatement pages =
      prepare_sqlite_statement(db, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  if (!pages || first_sqlite_step(pages.get()) != SQLITE_ROW) {
    return std::unexpected(std::string("the database could not be read"));
  }
  const sqlite3_int64 size = sqlite3_column_int64(pages.get(), 0);
  if (size < 0 || static_cast<std::uint64_t>(size) > max_bytes) {
    return std::unexpected(std::string("the database is larger than allowed"));
  }
  sqlite3_int64 length = 0;
  // Without flags SQLite allocates a contiguous copy that the caller owns and must release with
  // sqlite3_free, hence the custom deleter.
  std::unique_ptr<unsigned char, FreeSqlite> bytes(sqlite3_serialize(db, "main", &length, 0));
  // The limit is applied again to the length actually copied, as the first test used a separate
  // query.
  if (!bytes || length < 0 || static_cast<std::uint64_t>(length) > max_bytes) {
    return std::unexpected(std::string("the database could not be copied"));
  }
  return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(length));
}

}  // namespace tallyvane::util
