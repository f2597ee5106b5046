#pragma once
// What a command handler gives back to the page: one JSON value on success, one JSON value
// (an English sentence as a JSON string, or an error object) on rejection. Both are complete
// JSON texts already, so replies keep the exact member order and number forms of their writer.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "util/json_writer.hpp"

namespace tallyvane::platform {

struct JsonText {
  std::string text;
};

struct CommandError {
  JsonText value;

  // A rejection with an English sentence (or an error code the page branches on).
  static CommandError message(std::string_view sentence) {
    std::string text;
    util::append_json_string(text, sentence);
    return CommandError{JsonText{std::move(text)}};
  }
  // A rejection with a JSON object written elsewhere (a provider error).
  static CommandError object(std::string json_text) { return CommandError{JsonText{std::move(json_text)}}; }
};

using CommandResult = std::expected<JsonText, CommandError>;

inline CommandResult reply_null() { return JsonText{"null"}; }
inline CommandResult reply_bool(bool value) { return JsonText{value ? "true" : "false"}; }
inline CommandResult reply_string(std::string_view text) {
  std::string json;
  util::append_json_string(json, text);
  return JsonText{std::move(json)};
}
inline CommandResult reject(std::string_view sentence) { return std::unexpected(CommandError::message(sentence)); }

}  // namespace tallyvane::platform
