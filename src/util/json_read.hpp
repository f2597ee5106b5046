#pragma once
// Reading JSON documents from outside: non-throwing, with repeated member names refused where
// a format asks for it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyvane::util {

enum class RepeatedMembers { allow_last_wins, reject };

struct JsonReadError {
  std::string reason;  // for diagnostics only; formats decide what the user sees
  bool over_bounds = false;  // the document went deeper or held more values than allowed
};

// As parse_json with RepeatedMembers::reject, except in the one object reached from the root
// through the member names of `last_wins_path`: there a repeated member replaces the earlier one
// (a map of entries keyed by name, say, where the last entry of a key counts).
std::expected<nlohmann::json, JsonReadError> parse_json_last_wins_at(std::string_view text,
                                                                     std::initializer_list<std::string_view> last_wins_path,
                                                                     std::size_t max_depth = 128);

// Parses one complete JSON document (trailing non-white-space text is an error). Nesting deeper
// than `max_depth` is refused, so a hostile document cannot exhaust the stack, and so is a
// document of more than `max_values` values (every scalar, array and object counts one): the
// parse stops there, before it has cost more.
std::expected<nlohmann::json, JsonReadError> parse_json(std::string_view text, RepeatedMembers repeated,
                                                        std::size_t max_depth = 128,
                                                        std::size_t max_values = SIZE_MAX);

// Member lookups that chain: a null `value`, a value that is not an object, or a missing member
// give nullptr.
const nlohmann::json* find_member(const nlohmann::json* value, std::string_view name);
// As find_member, and nullptr too when the member is not a string.
const std::string* find_string_member(const nlohmann::json* value, std::string_view name);

}  // namespace tallyvane::util
