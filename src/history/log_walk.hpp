#pragma once
// Finding the session logs of a profile: a bounded walk of its log folders that never follows a
// link and keeps the most recently modified logs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "history/log_file.hpp"

namespace tallyvane::history {

struct WalkLimits {
  std::size_t max_kept = 2'000;    // newest logs taken
  std::size_t max_files = 200'000;  // logs met
  std::size_t max_dirs = 5'000;     // folders read
  std::size_t max_depth = 16;       // folder levels below a root
};

struct LogCandidate {
  FileTime modified;
  std::filesystem::path path;
};

struct FoundLogs {
  std::vector<LogCandidate> files;  // newest first; equal times in descending path order
  bool available = false;           // at least one root is a real folder
  bool partial = false;             // a bound was reached or a folder or entry could not be read
};

// A name ending in ".jsonl" (an extension, so not the whole name) or ".jsonl.zst", exact case.
bool is_log_file_name(std::string_view name);

class ScanPool;

// Walks each root that is a real folder (not a link). Logs modified before `cutoff` are left out.
// With a pool, the logs' modification times are read on its threads.
FoundLogs find_session_logs(const std::vector<std::filesystem::path>& roots, FileTime cutoff,
                            const WalkLimits& limits = {}, ScanPool* pool = nullptr);

}  // namespace tallyvane::history
