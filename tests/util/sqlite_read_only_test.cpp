/*
 * Checks read-only opening of SQLite databases that another program may be writing. Most tests go
 * through read_value, which opens, prepares, steps and turns the result or the failure into a
 * string. A second connection or a separate holder of the database plays the writer, and file or
 * folder records taken before a read show whether the read altered anything. The recurring demand
 * is that a reader sees the latest commit, including one still in the log, and leaves no files of
 * its own.
 */
#include "util/sqlite_read_only.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "providers/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/held_database.hpp"

namespace tallyvane::util {
namespace {

namespace fs = std::filesystem;
using testing::FileRecord;
using testing::FolderRecord;
using testing::HeldDatabase;
using testing::TempDir;
using testing::TestDatabase;

// Failures come back as text too, so a mismatch in a test prints the open error's number or "no
// row" instead of crashing.
std::string read_value(const fs::path& path) {
  auto connection = open_sqlite_read_only(path, SqliteThreading::no_connection_mutex);
  if (!connection) return "failure " + std::to_string(static_cast<int>(connection.error()));
  // Declared after the connection, so it is destroyed first: a statement must be finalized before
  // its connection closes.
  SqliteStatement statement = prepare_sqlite_statement(connection->get(), "SELECT v FROM t");
  if (!statement || first_sqlite_step(statement.get()) != SQLITE_ROW) return "no row";
  // SQLite owns this text and frees it with the statement; building the returned string copies it
  // in time.
  return reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
}

TEST(SqliteReadOnly, OpensPathsWithCharactersThatMeanSomethingInAUri) {
  TempDir dir;
  // In a URI "?" starts the query, "#" starts the fragment and "%41" decodes to "A", so an
  // unescaped "per%41cent.db" would lead to "perAcent.db".
  for (const char* name : {"plain.db", "what?mode=rwc.db", "hash#part.db", "per%41cent.db", "blank name.db"}) {
    SCOPED_TRACE(name);
    TestDatabase db(dir / name);
    db.exec("CREATE TABLE t (v TEXT)");
    // The stored value is the file's own name, so reading it back proves that this very file was
    // opened.
    db.exec(std::string("INSERT INTO t VALUES ('") + name + "')");
    EXPECT_EQ(read_value(dir / name), name);
  }
}

TEST(SqliteReadOnly, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempDir dir;
  // A plain blocking open of a pipe for reading waits until a writer appears, and none ever does
  // here.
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
  // Taken after the block above has ended its connection, so the record describes a database at
  // rest.
  const FileRecord before = FileRecord::of(dir / "real/state.db");
  EXPECT_EQ(read_value(dir / "other/state.db"), "committed");
  before.expect_unchanged(dir / "real/state.db");
  // Looks beside the link as well as beside the real file, since a log named after the link would
  // be separate from the one the writer uses.
  for (const char* side : {"real/state.db-wal", "real/state.db-shm", "other/state.db-wal", "other/state.db-shm"}) {
    EXPECT_FALSE(fs::exists(dir / side)) << side;
  }

  // While another connection has the database open its side files exist and are used, so a
  // change it has not yet folded into the file is seen.
  TestDatabase writer(dir / "real/state.db");
  writer.exec("UPDATE t SET v = 'in the log'");
  // Confirms that a log exists, without which the next read would not show that logged changes are
  // seen through the link.
  ASSERT_TRUE(fs::exists(dir / "real/state.db-wal"));
  EXPECT_EQ(read_value(dir / "other/state.db"), "in the log");
}

TEST(SqliteReadOnly, ReadsTheLatestCommitOfAnotherProgramAndChangesNothingOfIt) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // run by the other program after it stored 'first'
    std::string expected;
  };
  const Case cases[] = {
      {"a commit still in the log", {"UPDATE t SET v = 'second'"}, "second"},
      {"a commit after a checkpoint",
       {"UPDATE t SET v = 'second'", "PRAGMA wal_checkpoint(PASSIVE)", "UPDATE t SET v = 'third'"},
       "third"},
      {"an emptied log", {"UPDATE t SET v = 'second'", "PRAGMA wal_checkpoint(TRUNCATE)"}, "second"},
      {"a write under way", {"BEGIN IMMEDIATE", "UPDATE t SET v = 'not committed'"}, "first"},
      {"side files left by a crash", {"UPDATE t SET v = 'second'", "!crash"}, "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HeldDatabase other(dir / "state.db");
    other.exec("CREATE TABLE t (v TEXT)");
    other.exec("INSERT INTO t VALUES ('first')");
    for (const std::string& step : c.steps) {
      // A marker handled here, not SQL: it ends the other program without a clean close, so the
      // side files stay behind.
      if (step == "!crash") {
        other.crash();
      } else {
        other.exec(step);
      }
    }
    // Recorded after the steps have run, so it holds the writer's changes and any later difference
    // comes from the reads.
    const FolderRecord before = FolderRecord::of(dir.path());
    // Each case must start with both side files present, the emptied log included; otherwise it
    // would test a plain closed database.
    ASSERT_EQ(before.names(), (std::vector<std::string>{"state.db", "state.db-shm", "state.db-wal"}));

    EXPECT_EQ(read_value(dir / "state.db"), c.expected);
    // The second read shows that the first one, including its close, did not spoil the state for
    // the next reader.
    EXPECT_EQ(read_value(dir / "state.db"), c.expected);
    before.expect_unchanged(dir.path());
  }
}

TEST(SqliteReadOnly, ReadsCommittedValuesWhileAnotherProgramKeepsWritingAndCheckpointing) {
  TempDir dir;
  HeldDatabase other(dir / "state.db");
  other.exec("CREATE TABLE t (v INTEGER)");
  other.exec("INSERT INTO t VALUES (0)");
  // Each run adds one to a counter that starts at 0, so committed values only rise, and the number
  // of runs equals the final value.
  other.start_spinning("UPDATE t SET v = v + 1");
  long last = 0;
  for (int i = 0; i < 200; ++i) {
    auto connection = open_sqlite_read_only(dir / "state.db", SqliteThreading::no_connection_mutex);
    ASSERT_TRUE(connection);
    // Gives a read that meets a lock up to two seconds before it reports busy, as the writer keeps
    // working throughout.
    sqlite3_busy_timeout(connection->get(), 2'000);
    SqliteStatement statement = prepare_sqlite_statement(connection->get(), "SELECT v FROM t");
    ASSERT_TRUE(statement) << sqlite3_extended_errcode(connection->get());
    ASSERT_EQ(first_sqlite_step(statement.get()), SQLITE_ROW) << sqlite3_extended_errcode(connection->get());
    const long value = sqlite3_column_int64(statement.get(), 0);
    // A value below the previous one would mean that the reader went back to an older state, such
    // as the file without its log.
    EXPECT_GE(value, last);
    last = value;
  }
  const long runs = other.stop_spinning();
  EXPECT_EQ(read_value(dir / "state.db"), std::to_string(runs));
}

TEST(SqliteReadOnly, NeverCreatesASideFileThatVanishedAfterTheOpen) {
  TempDir dir;
  HeldDatabase other(dir / "state.db");
  other.exec("CREATE TABLE t (v TEXT)");
  other.exec("INSERT INTO t VALUES ('kept')");
  auto connection = open_sqlite_read_only(dir / "state.db", SqliteThreading::no_connection_mutex);
  ASSERT_TRUE(connection);
  // The other program quits between the open and the first read: its side files go.
  other.close();
  // Makes sure that the side files present at the open are really gone before the first read.
  ASSERT_EQ(FolderRecord::of(dir.path()).names(), std::vector<std::string>{"state.db"});

  SqliteStatement statement = prepare_sqlite_statement(connection->get(), "SELECT v FROM t");
  // The result is ignored on purpose: the read may fail here, and what counts is which files exist
  // afterwards.
  if (statement) sqlite3_step(statement.get());
  // The statement goes before the connection, and both go before the folder is checked, so files
  // made or left at close would be noticed.
  statement.reset();
  connection->reset();
  EXPECT_EQ(FolderRecord::of(dir.path()).names(), std::vector<std::string>{"state.db"});
  EXPECT_EQ(read_value(dir / "state.db"), "kept");
}

}  // namespace
}  // namespace tallyvane::util
