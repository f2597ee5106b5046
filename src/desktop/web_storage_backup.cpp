/*
 * Keeps a spare copy of each local-storage database and brings it back when the engine's own file
 * is lost. guard_web_storage gathers file names from both folders, checks the two files of each
 * name, and carries out what storage_action picks; storage_action itself touches no file. The same
 * pass serves start and quit, and the moment passed in decides whether restoring is allowed.
 * Failures are not reported to the caller.
 */
#include "desktop/web_storage_backup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "util/file_io.hpp"
#include "util/folder_listing.hpp"
#include "util/left_over_temp_files.hpp"

namespace tallyvane::desktop {
namespace {

// The name limit covers both folders together, because they fill one set; the entry limit applies
// to each folder separately.
constexpr std::size_t k_max_storage_files = 64;
constexpr std::size_t k_max_listed_entries = 1024;

bool good(const util::SqliteTableCheck& check) { return check.state == util::SqliteFileState::readable; }

// The local-storage files of one folder, by name.
void add_storage_files(const std::filesystem::path& folder, std::set<std::string>& names) {
  auto listing = util::FolderListing::open(folder, util::FinalLink::refuse);
  if (!listing) return;
  for (std::size_t listed = 0; listed < k_max_listed_entries && names.size() < k_max_storage_files; ++listed) {
    auto entry = listing->next();
    if (!entry) break;
    // Skipped entries still count towards k_max_listed_entries, so a folder full of other files
    // cannot prolong the loop.
    if (!*entry || (*entry)->kind != util::EntryKind::regular_file) continue;
    const std::string& name = (*entry)->name;
    // A bare ".localstorage" has nothing before the extension and is left out. Side files such as
    // "x.localstorage-wal" end differently and are left out too.
    if (name.size() > k_storage_file_extension.size() && name.ends_with(k_storage_file_extension)) names.insert(name);
  }
}

util::SqliteTableCheck check_file(const std::filesystem::path& file) {
  return util::check_sqlite_table(file, k_storage_table, k_storage_key_column, k_page_record_key);
}

// Writes the committed contents of `source` over `target` through a temporary file beside it.
// `before_write` runs once the contents are read, before anything is written.
template <class BeforeWrite>
void copy_storage_file(const std::filesystem::path& source, const std::filesystem::path& target,
                       BeforeWrite before_write) {
  // The contents are held in memory before the target is touched; if they cannot be read,
  // `before_write` does not run either.
  auto image = util::sqlite_database_image(source, k_max_storage_file_bytes);
  if (!image) return;
  before_write();
  (void)util::write_file_atomically(target, util::temp_path_with_pid(target), *image, {.mode = 0600});
}

void remove_side_files(const std::filesystem::path& database) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((database.native() + suffix).c_str());
}

}  // namespace

WebStorageFolders web_storage_folders(const std::filesystem::path& data_folder) {
  return {data_folder / "webview" / "localstorage", data_folder / "local-storage-backup"};
}

StorageAction storage_action(const util::SqliteTableCheck& engine, const util::SqliteTableCheck& copy,
                             StorageMoment moment) {
  using util::SqliteFileState;
  if (engine.state == SqliteFileState::unknown) return StorageAction::keep;
  // With both files readable, an engine file without the record counts as lost only if the copy
  // has it. If neither has it, as before the page first stores its settings, the engine's file is
  // backed up.
  const bool record_lost = good(engine) && good(copy) && copy.has_key && !engine.has_key;
  if (good(engine) && !record_lost) return StorageAction::back_up;
  // At quit, a lost record therefore ends in keep, which leaves the good copy for the next start.
  if (moment == StorageMoment::start && good(copy)) return StorageAction::restore;
  return StorageAction::keep;
}

void guard_web_storage(const WebStorageFolders& folders, StorageMoment moment) {
  // Our own temporary files of a run killed mid-copy.
  const auto ours = [](std::string_view stem) { return !stem.empty(); };
  util::remove_left_over_temp_files(folders.copies, ours);
  // Names found only among the copies matter: a missing engine file is one of the cases to
  // restore. The engine's folder is listed first, so its names take the limited places first.
  std::set<std::string> names;
  add_storage_files(folders.engine, names);
  add_storage_files(folders.copies, names);
  for (const std::string& name : names) {
    // In the engine's folder only temporary files whose stem matches this name are removed: for
    // "a.localstorage" the stem is "a".
    util::remove_left_over_temp_files(folders.engine, [stem = std::filesystem::path(name).stem().string()](
                                                          std::string_view candidate) { return candidate == stem; });
    const std::filesystem::path engine_file = folders.engine / name;
    const std::filesystem::path copy_file = folders.copies / name;
    switch (storage_action(check_file(engine_file), check_file(copy_file), moment)) {
      case StorageAction::keep: break;
      case StorageAction::back_up:
        if (util::make_private_folder(folders.copies)) copy_storage_file(engine_file, copy_file, [] {});
        break;
      case StorageAction::restore:
        // The engine's side files belong to the file that is gone or broken: with the copy in its
        // place they would be read as part of it.
        if (std::error_code error; std::filesystem::create_directories(folders.engine, error) || !error) {
          // The side files go only once the copy has been read, so an unreadable copy leaves the
          // engine's files untouched.
          copy_storage_file(copy_file, engine_file, [&] { remove_side_files(engine_file); });
        }
        break;
    }
  }
}

}  // namespace tallyvane::desktop
