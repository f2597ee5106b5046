#pragma once
// The program's own small cache files (snapshots, cooldowns): the folder is created with its
// parents, then the text goes to "<stem>.tmp-<pid>" beside the target and is renamed over it.
#include <expected>
#include <filesystem>
#include <string_view>

#include "util/file_io.hpp"

namespace tallyvane::util {

std::expected<void, WriteFailure> write_cache_file(const std::filesystem::path& target, std::string_view text);

}  // namespace tallyvane::util
