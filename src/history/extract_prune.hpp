#pragma once
// Keeps the extract folder small: after each scan the oldest extract files go until at most
// 10,000 files and 256 MiB remain.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tallyvane::history {

struct PruneLimits {
  std::size_t max_listed = 20'000;  // entries read from the listing, unreadable ones included
  std::size_t max_files = 10'000;
  std::uint64_t max_bytes = 268'435'456;
};

class ScanPool;

// Only names of 64 hexadecimal digits and ".json" that are neither folders nor links are touched;
// temporary files and other names stay. Never fails: whatever cannot be read or deleted stays.
// With a pool, the files' sizes and times are read on its threads.
void prune_extract_folder(const std::filesystem::path& folder, const PruneLimits& limits = {},
                          ScanPool* pool = nullptr);

}  // namespace tallyvane::history
