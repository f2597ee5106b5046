#pragma once
// Whole SQLite database files as another program keeps them: whether one is readable and holds a
// table (and a given row), and a copy of its committed contents, read without changing anything
// of the file or its side files (util/sqlite_read_only).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallyvane::util {

enum class SqliteFileState {
  missing,   // nothing at the path
  broken,    // empty, not a database, damaged, or without the table
  readable,  // a sound database with the table
  unknown,   // it could not be told: not a regular file, locked, unreadable
};

struct SqliteTableCheck {
  SqliteFileState state = SqliteFileState::unknown;
  bool has_key = false;  // readable, and the table has a row whose key column is the key
};

// `table` and `key_column` are names of letters, digits and "_" (anything else is unknown).
SqliteTableCheck check_sqlite_table(const std::filesystem::path& database, std::string_view table,
                                    std::string_view key_column, std::string_view key);

// The database's committed contents (those in its write-ahead log included) as the bytes of one
// database file; an error when it cannot be read or holds more than `max_bytes`.
std::expected<std::string, std::string> sqlite_database_image(const std::filesystem::path& database,
                                                              std::uint64_t max_bytes);

}  // namespace tallyvane::util
