#pragma once
// Strictly read-only SQLite connections to other programs' databases: nothing is created, changed
// or left beside the file (no journal, write-ahead log or shared-memory file), and the program
// that owns the database may go on using it meanwhile.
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
// Links are followed first, so SQLite looks for its side files beside the real file. Every file
// of the connection is opened read-only and never created or removed (a VFS of ours in front of
// the system one), so a side file that vanishes between the open and a read fails that read
// rather than being made anew. A database in write-ahead-log mode:
// - with both side files: read through them with a read-only shared-memory file, which sees the
//   latest commit of a writer that has the database open, and leaves the shared-memory file's
//   bytes alone (a plain read-only connection writes its read marks there, or re-initialises it
//   when it is the first to open the database);
// - with a side file missing: read as immutable. No program has it open (the last one to close
//   removes them), so the file holds every committed change.
std::expected<SqliteConnection, SqliteOpenFailure> open_sqlite_read_only(const std::filesystem::path& database,
                                                                         SqliteThreading threading);

// Prepares one statement; none on any error (a missing table or column, a file that is not a
// database, a lock held past the busy time-out).
SqliteStatement prepare_sqlite_statement(sqlite3* connection, std::string_view sql);

// The first sqlite3_step of a statement, which begins its read. Both this and the preparation
// above try again, a bounded number of times, where a read through the read-only shared-memory
// file met a writer's half-written index header: SQLite then answers SQLITE_READONLY_RECOVERY
// at once (a reader that could write would repair the header or wait for the writer), although
// the writer has finished a moment later.
int first_sqlite_step(sqlite3_stmt* statement);

}  // namespace tallyvane::util
