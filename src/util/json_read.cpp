#include "util/json_read.hpp"

#include <set>
#include <vector>

namespace tallyvane::util {

std::expected<nlohmann::json, JsonReadError> parse_json(std::string_view text, RepeatedMembers repeated,
                                                        std::size_t max_depth) {
  std::vector<std::set<std::string>> open_objects;
  std::size_t depth = 0;
  std::string failure;

  auto watch = [&](int parser_depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    (void)parser_depth;
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (++depth > max_depth && failure.empty()) failure = "nesting too deep";
        if (event == Event::object_start) open_objects.emplace_back();
        break;
      case Event::object_end:
        --depth;
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::array_end: --depth; break;
      case Event::key:
        if (repeated == RepeatedMembers::reject && !open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && failure.empty()) {
          failure = "repeated member \"" + parsed.get<std::string>() + "\"";
        }
        break;
      case Event::value: break;
    }
    return failure.empty();
  };

  nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (!failure.empty()) return std::unexpected(JsonReadError{failure});
  if (document.is_discarded()) return std::unexpected(JsonReadError{"not a JSON document"});
  return document;
}

const nlohmann::json* find_member(const nlohmann::json* value, std::string_view name) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto found = value->find(name);
  return found == value->end() ? nullptr : &*found;
}

const std::string* find_string_member(const nlohmann::json* value, std::string_view name) {
  const nlohmann::json* member = find_member(value, name);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

}  // namespace tallyvane::util
