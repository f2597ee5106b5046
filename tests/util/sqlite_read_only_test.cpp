#include "util/sqlite_read_only.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "providers/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::util {
namespace {

namespace fs = std::filesystem;
using testing::FileRecord;
using testing::TempDir;
using testing::TestDatabase;

std::string read_value(const fs::path& path) {
  auto connection = open_sqlite_read_only(path, SqliteThreading::no_connection_mutex);
  if (!connection) return "failure " + std::to_string(static_cast<int>(connection.error()));
  SqliteStatement statement = prepare_sqlite_statement(connection->get(), "SELECT v FROM t");
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return "no row";
  return reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
}

TEST(SqliteReadOnly, OpensPathsWithCharactersThatMeanSomethingInAUri) {
  TempDir dir;
  for (const char* name : {"plain.db", "what?mode=rwc.db", "hash#part.db", "per%41cent.db", "blank name.db"}) {
    SCOPED_TRACE(name);
    TestDatabase db(dir / name);
    db.exec("CREATE TABLE t (v TEXT)");
    db.exec(std::string("INSERT INTO t VALUES ('") + name + "')");
    EXPECT_EQ(read_value(dir / name), name);
  }
}

TEST(SqliteReadOnly, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.db").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.db");
  EXPECT_EQ(open_sqlite_read_only(dir / "pipe.db", SqliteThreading::library_default).error(),
            SqliteOpenFailure::not_a_file);
  EXPECT_EQ(open_sqlite_read_only(dir / "folder.db", SqliteThreading::library_default).error(),
            SqliteOpenFailure::not_a_file);
  EXPECT_EQ(open_sqlite_read_only(dir / "missing.db", SqliteThreading::library_default).error(),
            SqliteOpenFailure::missing);
  // Never created by a read-only open.
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
}

TEST(SqliteReadOnly, ReadsThroughALinkAndLeavesNoSideFiles) {
  TempDir dir;
  {
    TestDatabase db(dir / "real/state.db");
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE t (v TEXT)");
    db.exec("INSERT INTO t VALUES ('committed')");
  }
  fs::create_directories(dir / "other");
  fs::create_symlink(dir / "real/state.db", dir / "other/state.db");
  const FileRecord before = FileRecord::of(dir / "real/state.db");
  EXPECT_EQ(read_value(dir / "other/state.db"), "committed");
  before.expect_unchanged(dir / "real/state.db");
  for (const char* side : {"real/state.db-wal", "real/state.db-shm", "other/state.db-wal", "other/state.db-shm"}) {
    EXPECT_FALSE(fs::exists(dir / side)) << side;
  }

  // While another connection has the database open its side files exist and are used, so a
  // change it has not yet folded into the file is seen.
  TestDatabase writer(dir / "real/state.db");
  writer.exec("UPDATE t SET v = 'in the log'");
  ASSERT_TRUE(fs::exists(dir / "real/state.db-wal"));
  EXPECT_EQ(read_value(dir / "other/state.db"), "in the log");
}

}  // namespace
}  // namespace tallyvane::util
