#pragma once
// Comparing paths component by component, as written: repeated separators, "." components and a
// trailing separator do not count; nothing is resolved on disk and ".." is kept as it is.
#include <filesystem>

namespace tallyvane::util {

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `inner` begins with `outer` and has at least one component more.
bool path_strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace tallyvane::util
