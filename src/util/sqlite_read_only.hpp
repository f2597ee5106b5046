#pragma once
// Strictly read-only SQLite connections to other programs' databases: nothing is created, changed
// or left beside the file (no journal, write-ahead log or shared-memory file).
#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tallyvane::util {

struct CloseSqliteDatabase {
  void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
struct FinalizeSqliteStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteConnection = std::unique_ptr<sqlite3, CloseSqliteDatabase>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, FinalizeSqliteStatement>;

enum class SqliteThreading {
  library_default,      // as the library was built (serialized on Debian)
  no_connection_mutex,  // the connection is used by the thread that opened it alone
};

enum class SqliteOpenFailure {
  missing,      // nothing readable at the path (or a dangling link)
  not_a_file,   // a folder, pipe, device, ...: never handed to SQLite, whose open could block
  cannot_open,  // SQLite refused it
};

// Opens the database read-only through a "file:" URI whose path has every special byte escaped.
// Links are followed first, so SQLite looks for its side files beside the real file. A database in
// write-ahead-log mode whose side files are missing is opened as immutable: no program has it
// open (the last one to close removes them), so the file holds every committed change, and a
// read-only connection would otherwise create the side files.
std::expected<SqliteConnection, SqliteOpenFailure> open_sqlite_read_only(const std::filesystem::path& database,
                                                                         SqliteThreading threading);

// Prepares one statement; none on any error (a missing table or column, a file that is not a
// database, a lock held past the busy time-out).
SqliteStatement prepare_sqlite_statement(sqlite3* connection, std::string_view sql);

}  // namespace tallyvane::util
