#pragma once
// The temporary files of the program's own writes ("<stem>.tmp-<pid>", temp_path_with_pid) that
// a run killed mid-write left beside their targets. Nothing else ever removes them, and one that
// carries the running process's id would even block an exclusive write of that name.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::util {

// Far longer than any of the program's writes takes.
inline constexpr std::chrono::hours k_left_over_temp_age{1};

struct TempFileName {
  std::string stem;  // the target's file name without its extension
  pid_t writer = 0;
};

// "<stem>.tmp-<pid>" with a stem that is not empty and a pid of decimal digits; none otherwise.
std::optional<TempFileName> parse_temp_file_name(std::string_view file_name);

struct TempFileFacts {
  pid_t writer = 0;
  pid_t self = 0;
  bool writer_alive = false;
  std::chrono::system_clock::duration age{};
};

// Left over when its writer has gone, when it carries this process's own id (the clean-up runs
// before this process writes anything), or when it is older than k_left_over_temp_age (the id
// now belongs to another process). A fresh file of another live process is a write under way.
bool is_left_over(const TempFileFacts& facts);

// Removes from `folder` every left-over regular file of this user named "<stem>.tmp-<pid>" for
// which `is_our_stem(stem)` holds; links, folders and other programs' names stay. Lists at most
// `max_entries` entries. Returns how many files it removed; never fails.
std::size_t remove_left_over_temp_files(const std::filesystem::path& folder,
                                        const std::function<bool(std::string_view stem)>& is_our_stem,
                                        std::size_t max_entries = 4096);

}  // namespace tallyvane::util
