#pragma once
// Reading JSON documents from outside: non-throwing, with repeated member names refused where
// a format asks for it.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyvane::util {

enum class RepeatedMembers { allow_last_wins, reject };

struct JsonReadError {
  std::string reason;  // for diagnostics only; formats decide what the user sees
};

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
