#pragma once
// Bounded reads and temp-file-then-rename writes: the only ways the program reads outside files
// and writes its own.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallyvane::util {

enum class ReadFailure {
  not_found,    // nothing at the path (or a dangling link)
  too_large,    // more than the cap; nothing past the cap was kept
  not_a_file,   // a folder, device, socket, ... or a link when links are refused
  cannot_open,  // open failed otherwise (permission, name too long, ...)
  io,           // the file was opened but reading it failed
};

enum class FollowLinks { yes, no };

// Reads the whole file, failing with too_large as soon as it holds more than `max_bytes`,
// even when it grows while being read.
std::expected<std::string, ReadFailure> read_file_capped(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                          FollowLinks follow = FollowLinks::yes);

enum class WriteStage { create, write, flush, rename };

struct WriteFailure {
  WriteStage stage;
  int error_number;  // errno of the failing call
};

enum class TempCreation {
  replace_existing,  // create or truncate the temporary file
  exclusive,         // fail when a file of the temporary name exists already (it is left alone)
};

enum class Durability {
  flush_to_disk,  // fsync the file before the rename
  page_cache,     // the rename alone; a crash of the machine may lose the new contents
};

struct AtomicWriteOptions {
  mode_t mode = 0600;
  TempCreation creation = TempCreation::replace_existing;
  Durability durability = Durability::flush_to_disk;
};

// Writes `bytes` to `temp_path` (which must be in the target's folder), then renames it over
// `target`. Readers see the old file or the new one, never a torn one. On any failure after the
// temporary file was created it is removed; the target keeps its previous contents.
std::expected<void, WriteFailure> write_file_atomically(const std::filesystem::path& target,
                                                        const std::filesystem::path& temp_path, std::string_view bytes,
                                                        const AtomicWriteOptions& options = {});

// "<stem>.tmp-<pid>" beside `target`: the temporary name of the program's own cache files.
std::filesystem::path temp_path_with_pid(const std::filesystem::path& target);

// Creates the folder with its missing parents and makes it the user's alone (0700); false when it
// cannot be created.
bool make_private_folder(const std::filesystem::path& folder);

}  // namespace tallyvane::util
