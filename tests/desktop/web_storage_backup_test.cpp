// The local-storage files of the web engine and their last good copies, as real SQLite files in
// a temporary data folder, laid out as the engine leaves them.
#include "desktop/web_storage_backup.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/process_checks.hpp"
#include "util/sqlite_read_only.hpp"

namespace tallyvane::desktop {
namespace {

namespace fs = std::filesystem;
using util::SqliteFileState;
using Rows = std::map<std::string, std::string>;

// The engine's file and its copy share this name and differ only in their folder.
constexpr const char* k_origin_file = "tallyvane_app_0.localstorage";

// A store as the engine writes one: its table, write-ahead-log mode, closed.
void write_store(const fs::path& path, const Rows& rows) {
  fs::create_directories(path.parent_path());
  // Tests write the same store more than once, and CREATE TABLE would fail on a file that already
  // has the table. Removing a missing file is no error.
  fs::remove(path);
  sqlite3* db = nullptr;
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql =
      "PRAGMA journal_mode=WAL; CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL "
      "ON CONFLICT FAIL);";
  // Keys and values are pasted into the SQL as they are, so rows given here must not contain a
  // single quote.
  for (const auto& [key, value] : rows) sql += "INSERT INTO ItemTable VALUES ('" + key + "', '" + value + "');";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Closing the last connection moves the write-ahead log into the main file and removes the side
  // files, so the store is then a single file.
  sqlite3_close(db);
}

// The rows of a store; none when it cannot be read.
std::optional<Rows> rows_of(const fs::path& path) {
  auto connection = util::open_sqlite_read_only(path, util::SqliteThreading::no_connection_mutex);
  if (!connection) return std::nullopt;
  // Declared after the connection and so destroyed before it, as SQLite wants statements finalized
  // before their connection closes.
  util::SqliteStatement select = util::prepare_sqlite_statement(connection->get(), "SELECT key, value FROM ItemTable");
  if (!select) return std::nullopt;
  Rows rows;
  for (int step = util::first_sqlite_step(select.get()); step == SQLITE_ROW; step = sqlite3_step(select.get())) {
    // The text pointers hold only until the next step, so the map takes copies. An empty table
    // gives an empty map, while a missing table gives no value at all.
    rows.emplace(reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0)),
                 reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1)));
  }
  return rows;
}

const Rows k_settings = {{"tallyvane.settings.v2", R"({"language":"de"})"}, {"tallyvane.alert-dismissals.v1", "[]"}};

TEST(WebStorageAction, NeverReplacesAGoodFileWithOneThatIsNot) {
  using enum SqliteFileState;
  // Each check pairs the file's state with whether the page's record was found. `unknown` is kept
  // apart from `broken`: a broken file may be replaced, an unknown one is left alone.
  const util::SqliteTableCheck with_record{readable, true}, without_record{readable, false}, gone{missing, false},
      damaged{broken, false}, untold{unknown, false};
  struct Case {
    const char* what;
    util::SqliteTableCheck engine, copy;
    StorageAction at_start, at_quit;
  } cases[] = {
      {"a good file, no copy yet", with_record, gone, StorageAction::back_up, StorageAction::back_up},
      {"a good file and a damaged copy", with_record, damaged, StorageAction::back_up, StorageAction::back_up},
      {"a fresh store before the page wrote", without_record, gone, StorageAction::back_up, StorageAction::back_up},
      {"the file is gone", gone, with_record, StorageAction::restore, StorageAction::keep},
      {"the file is damaged", damaged, with_record, StorageAction::restore, StorageAction::keep},
      {"a new store that lost the page's record", without_record, with_record, StorageAction::restore,
       StorageAction::keep},
      {"both have no record", without_record, without_record, StorageAction::back_up, StorageAction::back_up},
      {"the file is gone and so is the copy", gone, gone, StorageAction::keep, StorageAction::keep},
      {"the file is gone and the copy damaged", gone, damaged, StorageAction::keep, StorageAction::keep},
      {"the file cannot be told", untold, with_record, StorageAction::keep, StorageAction::keep},
  };
  // A restore needs a copy with the record and happens only at the start; the same pair at the
  // quit gives `keep`. A readable file without the record is still backed up, unless the copy has
  // the record, which would then be lost.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(storage_action(c.engine, c.copy, StorageMoment::start), c.at_start);
    EXPECT_EQ(storage_action(c.engine, c.copy, StorageMoment::quit), c.at_quit);
  }
}

class WebStorageGuard : public ::testing::Test {
 protected:
  fs::path engine_file() const { return folders.engine / k_origin_file; }
  fs::path copy_file() const { return folders.copies / k_origin_file; }

  tallyvane::testing::TempDir data;
  // Must stay below `data`: members are initialised in order of declaration, and this one reads
  // the folder's path.
  const WebStorageFolders folders = web_storage_folders(data.path());
};

TEST_F(WebStorageGuard, KeepsACopyBesideTheEnginesFolderAndLeavesTheEnginesFileAlone) {
  EXPECT_EQ(folders.engine, data / "webview" / "localstorage");
  write_store(engine_file(), k_settings);
  struct stat before {};
  ASSERT_EQ(::stat(engine_file().c_str(), &before), 0);

  guard_web_storage(folders, StorageMoment::start);
  EXPECT_EQ(rows_of(copy_file()), k_settings);
  struct stat after {};
  ASSERT_EQ(::stat(engine_file().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // A rewrite within the same second would change only the nanoseconds, so both parts of the time
  // are compared.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_size, before.st_size);
  // Exact equality: any permission for group or others fails the test.
  EXPECT_EQ(fs::status(folders.copies).permissions(), fs::perms::owner_all);

  // A later good state replaces the copy, at the quit as at the start.
  Rows changed = k_settings;
  changed["tallyvane.settings.v2"] = R"({"language":"fr"})";
  write_store(engine_file(), changed);
  guard_web_storage(folders, StorageMoment::quit);
  EXPECT_EQ(rows_of(copy_file()), changed);
}

TEST_F(WebStorageGuard, PutsTheLastGoodCopyBackWhenTheEnginesFileIsGoneDamagedOrLostTheRecord) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"deleted", [](const fs::path& file) { fs::remove(file); }},
      {"cut to nothing, its side files left",
       [](const fs::path& file) {
         // Each temporary stream closes at the end of its statement, so the bytes are on disk
         // before the guard runs.
         std::ofstream(file, std::ios::trunc);
         std::ofstream(file.native() + "-wal") << "a log of a file that is gone";
         std::ofstream(file.native() + "-shm") << "xyz";
       }},
      {"made anew without the page's record",
       [](const fs::path& file) { write_store(file, {{"tallyvane.notification-history.v1", "{}"}}); }},
      {"overwritten with other bytes", [](const fs::path& file) { std::ofstream(file) << std::string(5000, 'x'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder, so each begins by writing a good file and a fresh copy of it.
    write_store(engine_file(), k_settings);
    guard_web_storage(folders, StorageMoment::start);
    c.damage(engine_file());

    guard_web_storage(folders, StorageMoment::quit);  // a quit never puts anything back
    // An unreadable store gives no value, which also counts as different from the settings.
    EXPECT_NE(rows_of(engine_file()), k_settings);
    guard_web_storage(folders, StorageMoment::start);
    // This also shows that the quit did not overwrite the copy with the damaged file, as the rows
    // can only come from there.
    EXPECT_EQ(rows_of(engine_file()), k_settings);
    // SQLite would take a left-over log as belonging to the restored file, so the side files have
    // to go too.
    EXPECT_FALSE(fs::exists(engine_file().native() + "-wal"));
    EXPECT_FALSE(fs::exists(engine_file().native() + "-shm"));
    EXPECT_EQ(rows_of(copy_file()), k_settings);
  }
}

TEST_F(WebStorageGuard, LeavesWhatItCannotTellAndRemovesItsOwnLeftOvers) {
  write_store(engine_file(), k_settings);
  guard_web_storage(folders, StorageMoment::start);
  // The copy of a run killed mid-write, and a folder in the engine file's place.
  const std::string killed = std::to_string(tallyvane::testing::ended_process_id());
  // The name ends in the id of the process that wrote it. This id belongs to a process that has
  // ended, so no running writer can own the file.
  const fs::path left_over = folders.copies / ("tallyvane_app_0.tmp-" + killed);
  std::ofstream(left_over) << "half a copy";
  fs::remove(engine_file());
  fs::create_directory(engine_file());

  guard_web_storage(folders, StorageMoment::start);
  // A folder counts neither as missing nor as damaged; either would have led to a restore from the
  // good copy.
  EXPECT_TRUE(fs::is_directory(engine_file()));
  EXPECT_EQ(rows_of(copy_file()), k_settings);
  // The left-over goes even though the engine's file and the copy were both left as they were.
  EXPECT_FALSE(fs::exists(left_over));
}

}  // namespace
}  // namespace tallyvane::desktop
