#include "util/sqlite_read_only.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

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

// The system's VFS with the database's own files (the database, its journal and write-ahead log)
// opened read-only: never created, truncated or removed. The connection's private temporary
// files (sorting, temporary tables) are the program's own and keep their flags. The shared-memory
// file is opened by the file's methods, not here; "readonly_shm=1" keeps it read-only.
constexpr std::string_view k_read_only_vfs = "tallyvane-read-only";
constexpr int k_database_files =
    SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
constexpr int k_writing_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE;

struct ReadOnlyVfs {
  sqlite3_vfs vfs{};
  sqlite3_vfs* system = nullptr;
};

ReadOnlyVfs& read_only_vfs_state() {
  static ReadOnlyVfs state;
  return state;
}

int open_without_writing(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if ((flags & k_database_files) != 0) flags = (flags & ~k_writing_flags) | SQLITE_OPEN_READONLY;
  return read_only_vfs_state().system->xOpen(vfs, name, file, flags, out_flags);
}

int refuse_delete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

// Registers the VFS once; false when the library has no default VFS to build it on.
bool read_only_vfs_available() {
  static const bool registered = [] {
    ReadOnlyVfs& state = read_only_vfs_state();
    state.system = sqlite3_vfs_find(nullptr);
    if (state.system == nullptr) return false;
    // Same methods and private data as the system's (its open reads that data through the VFS
    // it is given), other name, other open and delete.
    state.vfs = *state.system;
    state.vfs.pNext = nullptr;
    state.vfs.zName = k_read_only_vfs.data();
    state.vfs.xOpen = open_without_writing;
    state.vfs.xDelete = refuse_delete;
    return sqlite3_vfs_register(&state.vfs, /*makeDflt=*/0) == SQLITE_OK;
  }();
  return registered;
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

// True, after a short pause, when the last failure was the reader meeting a commit under way and
// another attempt is allowed. A writer updates the header within microseconds; the pauses add up
// to 100 ms at most.
constexpr int k_writer_attempts = 50;
constexpr auto k_writer_pause = std::chrono::milliseconds(2);

bool met_a_writer_mid_commit(sqlite3* connection, int attempt) {
  if (sqlite3_extended_errcode(connection) != SQLITE_READONLY_RECOVERY || attempt >= k_writer_attempts) return false;
  std::this_thread::sleep_for(k_writer_pause);
  return true;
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

  if (!read_only_vfs_available()) return std::unexpected(SqliteOpenFailure::cannot_open);

  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  if (threading == SqliteThreading::no_connection_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  // "readonly_shm" only matters in write-ahead-log mode; a database in rollback mode needs nothing
  // beyond "mode=ro".
  const std::string uri =
      sqlite_file_uri(resolved, read_as_immutable(resolved) ? "mode=ro&immutable=1" : "mode=ro&readonly_shm=1");
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(uri.c_str(), &opened, flags, k_read_only_vfs.data());
  SqliteConnection connection(opened);
  if (result != SQLITE_OK) return std::unexpected(SqliteOpenFailure::cannot_open);
  return connection;
}

SqliteStatement prepare_sqlite_statement(sqlite3* connection, std::string_view sql) {
  for (int attempt = 1;; ++attempt) {
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &prepared, nullptr) == SQLITE_OK) {
      return SqliteStatement(prepared);
    }
    sqlite3_finalize(prepared);
    if (!met_a_writer_mid_commit(connection, attempt)) return nullptr;
  }
}

int first_sqlite_step(sqlite3_stmt* statement) {
  for (int attempt = 1;; ++attempt) {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW || result == SQLITE_DONE) return result;
    if (!met_a_writer_mid_commit(sqlite3_db_handle(statement), attempt)) return result;
    sqlite3_reset(statement);
  }
}

}  // namespace tallyvane::util
