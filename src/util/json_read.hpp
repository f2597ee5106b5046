#pragma once
// Reading JSON documents from outside: non-throwing, with repeated member names refused where
// a format asks for it.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyvane::util {

enum class RepeatedMembers { allow_last_wins, reject };

struct JsonReadError {
  std::string reason;  // for diagnostics only; formats decide what the user sees
};

// As parse_json with RepeatedMembers::reject, except in the one object reached from the root
// through the member names of `last_wins_path`: there a repeated member replaces the earlier one
// (a map of entries keyed by name, say, where the last entry of a key counts).
std::expected<nlohmann::json, JsonReadError> parse_json_last_wins_at(std::string_view text,
                                                                     std::initializer_list<std::string_view> last_wins_path,
                                                                     std::size_t max_depth = 128);

// Parses one complete JSON document (trailing non-white-space text is an error). Nesting deeper
// than `max_depth` is refused, so a hostile document cannot exhaust the stack.
std::expected<nlohmann::json, JsonReadError> parse_json(std::string_view text, RepeatedMembers repeated,
                                                        std::size_t max_depth = 128);

// Member lookups that chain: a null `value`, a value that is not an object, or a missing member
// give nullptr.
const nlohmann::json* find_member(const nlohmann::json* value, std::string_view name);
// As find_member, and nullptr too when the member is not a string.
const std::string* find_string_member(const nlohmann::json* value, std::string_view name);

}  // namespace tallyvane::util
