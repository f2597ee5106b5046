#pragma once
// Semantic version numbers (MAJOR.MINOR.PATCH, an optional "-" pre-release and "+" build part)
// and their precedence, for telling whether an offered release is newer than the running one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::util {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// Reads "1.2.3", "1.2.3-beta.2", "1.2.3+build.5" (build metadata is dropped), with an optional
// leading "v". Numbers without leading zeros, fitting 64 bits; anything else gives none.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as `a` precedes, equals or follows `b`: numbers first, then a
// pre-release before its release, then pre-release identifiers one by one (numeric ones
// numerically and before alphanumeric ones, which compare by bytes; fewer identifiers first).
int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tallyvane::util
