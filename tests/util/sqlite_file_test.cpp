/*
 * Checks two operations on database files that belong to someone else: judging whether a file is a
 * usable SQLite database with a given table and key, and taking a byte image of a database that
 * another program may have open. Real files are built in a temporary folder, some then damaged on
 * purpose. The image is written to a new file and judged with the first operation, so the copy
 * test relies on the table check working.
 */
#include "util/sqlite_file.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/held_database.hpp"

namespace tallyvane::util {
namespace {

namespace fs = std::filesystem;

// A database in write-ahead-log mode with table "items" (key, value) holding `rows` keys, closed.
void make_database(const fs::path& path, int rows, std::string_view table = "items") {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The journal mode is stored in the file, so later connections find the database in
  // write-ahead-log mode too.
  std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE " + std::string(table) + " (key TEXT UNIQUE, value BLOB);";
  for (int i = 0; i < rows; ++i) {
    // Random blobs of 300 bytes give 40 rows at least 12,000 bytes of data, enough to spread over
    // several pages so that cutting the file in half loses some.
    sql += "INSERT INTO " + std::string(table) + " VALUES ('key-" + std::to_string(i) + "', randomblob(300));";
  }
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Closing the last connection folds the log into the database file, so that file alone holds all
  // rows when a test copies or cuts it.
  sqlite3_close(db);
}

// Leaves out has_key, so a case can look at the file's state alone.
SqliteFileState state_of(const fs::path& path, std::string_view key = "key-1") {
  return check_sqlite_table(path, "items", "key", key).state;
}

TEST(SqliteFile, TellsASoundDatabaseFromOneThatIsGoneOrBroken) {
  testing::TempDir dir;
  make_database(dir / "sound", 40);
  make_database(dir / "other-table", 3, "things");
  // The temporary stream creates the file and closes it at once, leaving zero bytes.
  std::ofstream(dir / "empty");
  std::ofstream(dir / "text") << "this is not a database, only some words in a file of their own";
  // Half of a database: its header and first pages, the rest gone.
  make_database(dir / "whole", 40);
  auto bytes = read_file_capped(dir / "whole", 1 << 20).value();
  // The stream ends with the statement, so the shortened file is fully written before it is
  // checked.
  std::ofstream(dir / "cut", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  fs::create_directory(dir / "folder");

  struct Case {
    const char* name;
    SqliteFileState state;
  } cases[] = {
      {"sound", SqliteFileState::readable},     {"missing", SqliteFileState::missing},
      {"empty", SqliteFileState::broken},       {"text", SqliteFileState::broken},
      {"cut", SqliteFileState::broken},         {"other-table", SqliteFileState::broken},
      {"folder", SqliteFileState::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state_of(dir / c.name), c.state);
  }
  // Keys run from key-0 to key-39 for 40 rows: key-39 is the last one present and key-40 the first
  // one absent.
  EXPECT_TRUE(check_sqlite_table(dir / "sound", "items", "key", "key-39").has_key);
  EXPECT_FALSE(check_sqlite_table(dir / "sound", "items", "key", "key-40").has_key);
  // Names are written into the query: only plain ones are taken.
  EXPECT_EQ(check_sqlite_table(dir / "sound", "items; DROP TABLE items", "key", "x").state, SqliteFileState::unknown);
  EXPECT_EQ(state_of(dir / "sound", "key-39"), SqliteFileState::readable);
}

// What another program committed, also what is still in its write-ahead log (its writes, then a
// crash), is in the copy; nothing of its files changes.
TEST(SqliteFile, CopiesWhatAnotherProgramCommittedAndChangesNothingOfIt) {
  testing::TempDir dir;
  const fs::path held_path = dir / "held" / "store.db";
  {
    testing::HeldDatabase held(held_path);
    held.exec("CREATE TABLE items (key TEXT UNIQUE, value BLOB); INSERT INTO items VALUES ('key-1', 'one');");
    // Recorded after the setup writes and before the image is taken, so a difference can come only
    // from taking it.
    const auto before = testing::FolderRecord::of(held_path.parent_path());
    auto image = sqlite_database_image(held_path, 1 << 20);
    ASSERT_TRUE(image) << image.error();
    before.expect_unchanged(held_path.parent_path());
    ASSERT_TRUE(write_file_atomically(dir / "copy.db", dir / "copy.tmp", *image));
    EXPECT_TRUE(check_sqlite_table(dir / "copy.db", "items", "key", "key-1").has_key);

    // Committed after the first image, so the second image must hold key-2 although the writer
    // ended without a clean close.
    held.exec("INSERT INTO items VALUES ('key-2', 'two');");
    held.crash();
  }
  // Without a log left behind, the second image would not show that logged commits are included.
  ASSERT_TRUE(fs::exists(held_path.native() + "-wal"));
  auto image = sqlite_database_image(held_path, 1 << 20);
  ASSERT_TRUE(image) << image.error();
  ASSERT_TRUE(write_file_atomically(dir / "copy.db", dir / "copy.tmp", *image));
  EXPECT_TRUE(check_sqlite_table(dir / "copy.db", "items", "key", "key-2").has_key);

  EXPECT_FALSE(sqlite_database_image(held_path, 1024));  // larger than allowed
  EXPECT_FALSE(sqlite_database_image(dir / "missing.db", 1 << 20));
}

}  // namespace
}  // namespace tallyvane::util
