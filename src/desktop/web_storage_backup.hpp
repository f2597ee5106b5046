#pragma once
// The page keeps its settings in the web engine's local storage, one SQLite file per origin. An
// engine that cannot write (a full disk) may delete or truncate that file, and every setting is
// gone for good. So the last good copy of each file is kept beside the engine's folder, and put
// back at start, before the engine opens its storage, when the engine's file is missing or
// unreadable. Where the page keeps its record does not change.
#include <filesystem>
#include <string_view>

#include "util/sqlite_file.hpp"

namespace tallyvane::desktop {

// The engine's table of local storage, and the page's settings record: once stored, the page
// never removes it, so a file without it while the copy has it has lost what the page kept.
inline constexpr std::string_view k_storage_table = "ItemTable";
inline constexpr std::string_view k_storage_key_column = "key";
inline constexpr std::string_view k_page_record_key = "tallyvane.settings.v2";
inline constexpr std::string_view k_storage_file_extension = ".localstorage";
// The engine's quota is 5 MB an origin; a file far larger is not the page's.
inline constexpr std::uint64_t k_max_storage_file_bytes = 64ull << 20;

struct WebStorageFolders {
  std::filesystem::path engine;  // the engine's "localstorage" folder
  std::filesystem::path copies;  // the last good copies, a folder of ours
};

// <data folder>/webview/localstorage and <data folder>/local-storage-backup.
WebStorageFolders web_storage_folders(const std::filesystem::path& data_folder);

enum class StorageAction {
  keep,     // leave both as they are
  back_up,  // the engine's file is good: it becomes the copy
  restore,  // the engine's file is missing or lost the record, and the copy is good: it comes back
};

enum class StorageMoment {
  start,  // before the engine opens its storage
  quit,   // the engine may still have it open: a copy is made, nothing is restored
};

// Never replaces a good engine file with the copy, nor a good copy with a file that is not good.
StorageAction storage_action(const util::SqliteTableCheck& engine, const util::SqliteTableCheck& copy,
                             StorageMoment moment);

// Acts on every local-storage file of the two folders (at most 64 of them). Never fails: what
// cannot be read or written (a full disk) stays as it was; a failed copy leaves the old copy.
void guard_web_storage(const WebStorageFolders& folders, StorageMoment moment);

}  // namespace tallyvane::desktop
