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

}  // namespace tallyvane::util
