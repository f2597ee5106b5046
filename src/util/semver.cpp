/*
 * Parses version text into three numbers and a list of pre-release identifiers, and orders two
 * such versions. Parsing cuts the text from the back: the part after "+", then the part after "-",
 * then the numbers. Comparison relies on what parsing refuses, above all leading zeros in numeric
 * identifiers, so it suits versions that came from parse_semantic_version.
 */
#include "util/semver.hpp"

#include <algorithm>
#include <utility>

#include "util/text.hpp"

namespace tallyvane::util {
namespace {

constexpr std::size_t k_max_version_bytes = 256;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  return parse_decimal_u64(text);
}

std::optional<std::vector<std::string>> read_identifiers(std::string_view text, bool numeric_rules) {
  std::vector<std::string> identifiers;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // Refuses "", "a..b" and also "a.", where an empty part is left after the last dot.
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!is_identifier_char(c)) return std::nullopt;
    // Applied to pre-release identifiers only: "01" is refused there but accepted after a "+".
    if (numeric_rules && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    // Digits of equal length sort as text just as they do as numbers, so identifiers too long for
    // any integer type still compare correctly.
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  // A numeric identifier ranks below one with other characters: "1" comes before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.size() > k_max_version_bytes) return std::nullopt;
  if (text.starts_with('v')) text.remove_prefix(1);
  // Must come before the search for "-", which may occur in this part too: "1.2.3+a-b" would
  // otherwise get the pre-release "b". The part is checked, then dropped, so it has no effect on
  // the order.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!read_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  // Only the first "-" separates; "1.0.0-rc-1" has the single identifier "rc-1".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto identifiers = read_identifiers(text.substr(dash + 1), true);
    if (!identifiers) return std::nullopt;
    version.pre_release = std::move(*identifiers);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = read_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return version;
}

int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (int order = compare_numbers(x, y)) return order;
  }
  // A release ranks above its pre-releases: 1.0.0-rc comes before 1.0.0.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (int order = compare_identifier(a.pre_release[i], b.pre_release[i])) return order;
  }
  // With all shared identifiers equal the longer list is the higher: "rc" comes before "rc.1".
  return compare_numbers(a.pre_release.size(), b.pre_release.size());
}

}  // namespace tallyvane::util
