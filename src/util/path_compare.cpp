/*
 * Answers both path questions from one number: how many components the first path has beyond the
 * second, or -1 if it does not start with it.
 */
#include "util/path_compare.hpp"

#include <vector>

namespace tallyvane::util {
namespace {

std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    // A trailing separator yields an empty part; dropping it makes "/a/b/" equal to "/a/b".
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  return parts;
}

// The number of `outer`'s components that `inner` begins with, or -1 when it does not begin with all.
long extra_components(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto inner_parts = components(inner);
  const auto outer_parts = components(outer);
  if (inner_parts.size() < outer_parts.size()) return -1;
  for (std::size_t i = 0; i < outer_parts.size(); ++i) {
    if (inner_parts[i].native() != outer_parts[i].native()) return -1;
  }
  // "/a/b/c" against "/a/b" gives 4 - 3 = 1, as the root counts as a component; equal paths give
  // 0.
  return static_cast<long>(inner_parts.size() - outer_parts.size());
}

}  // namespace

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return extra_components(a, b) == 0;
}

bool path_strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  return extra_components(inner, outer) > 0;
}

}  // namespace tallyvane::util
