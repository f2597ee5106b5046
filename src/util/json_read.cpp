#include "util/json_read.hpp"

#include <set>
#include <vector>

namespace tallyvane::util {
namespace {

struct OpenContainer {
  bool is_object = false;
  std::set<std::string> names;  // members seen so far (objects only)
  std::string last_name;
  bool on_path = false;      // reached through the first `level` names of the last-wins path
  std::size_t level = 0;
  bool last_wins = false;
};

// `last_wins_path`: null for none; otherwise repeated members are accepted (the later wins) only
// in the object at the end of that path.
nlohmann::json parse_document(std::string_view text, RepeatedMembers repeated, std::size_t max_depth,
                              const std::vector<std::string_view>* last_wins_path, std::string& failure) {
  std::vector<OpenContainer> open;

  auto watch = [&](int parser_depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    (void)parser_depth;
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start: {
        if (open.size() + 1 > max_depth && failure.empty()) failure = "nesting too deep";
        OpenContainer container;
        container.is_object = event == Event::object_start;
        if (last_wins_path && container.is_object) {
          if (open.empty()) {
            container.on_path = true;
          } else if (const OpenContainer& parent = open.back(); parent.on_path && parent.is_object &&
                                                                parent.level < last_wins_path->size() &&
                                                                parent.last_name == (*last_wins_path)[parent.level]) {
            container.on_path = true;
            container.level = parent.level + 1;
          }
          container.last_wins = container.on_path && container.level == last_wins_path->size();
        }
        open.push_back(std::move(container));
        break;
      }
      case Event::object_end:
      case Event::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Event::key: {
        if (open.empty()) break;
        OpenContainer& object = open.back();
        object.last_name = parsed.get<std::string>();
        const bool repeats_allowed = last_wins_path ? object.last_wins : repeated == RepeatedMembers::allow_last_wins;
        if (!object.names.insert(object.last_name).second && !repeats_allowed && failure.empty())
          failure = "repeated member \"" + object.last_name + "\"";
        break;
      }
      case Event::value: break;
    }
    return failure.empty();
  };

  return nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
}

}  // namespace

std::expected<nlohmann::json, JsonReadError> parse_json_last_wins_at(std::string_view text,
                                                                     std::initializer_list<std::string_view> last_wins_path,
                                                                     std::size_t max_depth) {
  const std::vector<std::string_view> path(last_wins_path);
  std::string failure;
  nlohmann::json document = parse_document(text, RepeatedMembers::reject, max_depth, &path, failure);
  if (!failure.empty()) return std::unexpected(JsonReadError{failure});
  if (document.is_discarded()) return std::unexpected(JsonReadError{"not a JSON document"});
  return document;
}

std::expected<nlohmann::json, JsonReadError> parse_json(std::string_view text, RepeatedMembers repeated,
                                                        std::size_t max_depth) {
  std::string failure;
  nlohmann::json document = parse_document(text, repeated, max_depth, nullptr, failure);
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
