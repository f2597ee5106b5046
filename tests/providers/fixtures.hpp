#pragma once
// Small real fixtures for the profile and sign-in tests: files in a temporary home, Cursor state
// databases made with SQLite, and a record of a file to show that reading left it as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallyvane::testing {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One open SQLite connection of the test, closed at the end of the scope.
class TestDatabase {
 public:
  explicit TestDatabase(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(m_db));
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  ~TestDatabase() { sqlite3_close(m_db); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message != nullptr ? message : "sqlite error";
      sqlite3_free(message);
      throw std::runtime_error(text + " in: " + sql);
    }
  }
  // Stores `value` under `key`, as text or (with `as_blob`) as a blob.
  void put(std::string_view key, std::string_view value, bool as_blob = false) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO ItemTable (key, value) VALUES (?1, ?2)", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (as_blob) {
      sqlite3_bind_blob(statement, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(statement, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db));
  }

 private:
  sqlite3* m_db = nullptr;
};

enum class JournalMode { rollback, wal };

// A Cursor state database at `folder`/User/globalStorage/state.vscdb with Cursor's table, holding
// `token_value` under the access-token key when given.
inline std::filesystem::path make_cursor_database(const std::filesystem::path& folder,
                                                  std::optional<std::string_view> token_value,
                                                  JournalMode mode = JournalMode::rollback) {
  const auto path = folder / "User" / "globalStorage" / "state.vscdb";
  TestDatabase db(path);
  if (mode == JournalMode::wal) db.exec("PRAGMA journal_mode=WAL");
  db.exec("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
  db.put("workbench.panel.width", "300");
  if (token_value) db.put("cursorAuth/accessToken", *token_value);
  return path;
}

// A file's bytes and modification time, to show that reading changed neither.
struct FileRecord {
  std::string bytes;
  struct timespec modified {};

  static FileRecord of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("no file " + path.string());
    return FileRecord{file_bytes(path), info.st_mtim};
  }
  void expect_unchanged(const std::filesystem::path& path) const {
    const FileRecord now = of(path);
    EXPECT_EQ(now.bytes, bytes) << path;
    EXPECT_EQ(now.modified.tv_sec, modified.tv_sec) << path;
    EXPECT_EQ(now.modified.tv_nsec, modified.tv_nsec) << path;
  }
};

}  // namespace tallyvane::testing
