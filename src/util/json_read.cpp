/*
 * Parses JSON text into a nlohmann tree while enforcing limits the library's own builder does not.
 * The library's SAX parser sends its events to WatchedDomBuilder, which checks depth, value count
 * and repeated names, then passes each accepted event on to the DOM builder. A handler that
 * returns false stops the parse, and the first recorded reason becomes the error. Both public
 * parse functions go through parse_document and differ only in the rules they hand it. The lookup
 * helpers work on the finished tree.
 */
#include "util/json_read.hpp"

#include <set>
#include <vector>

namespace tallyvane::util {
namespace {

// The state of one array or object that has started but not ended; m_open holds these from the
// root down to the innermost.
struct OpenContainer {
  bool is_object = false;
  std::set<std::string> names;  // members seen so far (objects only)
  std::string last_name;
  bool on_path = false;  // reached through the first `level` names of the last-wins path
  std::size_t level = 0;
  bool last_wins = false;
};

// Builds the document with nlohmann's plain DOM builder and watches the events on the way: the
// nesting depth and repeated member names. (The library's callback parser would do the same, but
// it scans the whole parent array after every object, which is quadratic in the array's length.)
//
// `last_wins_path`: null for none; otherwise repeated members are accepted (the later wins) only
// in the object at the end of that path.
class WatchedDomBuilder {
 public:
  using json = nlohmann::json;

  WatchedDomBuilder(json& root, RepeatedMembers repeated, std::size_t max_depth, std::size_t max_values,
                    const std::vector<std::string_view>* last_wins_path)
      : m_dom(root, /*allow_exceptions=*/false),
        m_repeated(repeated),
        m_max_depth(max_depth),
        m_max_values(max_values),
        m_last_wins_path(last_wins_path) {}

  // counted() runs first, here and in the handlers below, so a value over the limit never reaches
  // the DOM builder.
  bool null() { return counted() && m_dom.null(); }
  bool boolean(bool value) { return counted() && m_dom.boolean(value); }
  bool number_integer(json::number_integer_t value) { return counted() && m_dom.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return counted() && m_dom.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return counted() && m_dom.number_float(value, text);
  }
  bool string(json::string_t& value) { return counted() && m_dom.string(value); }
  bool binary(json::binary_t& value) { return counted() && m_dom.binary(value); }
  bool start_object(std::size_t size) { return counted() && open(true) && m_dom.start_object(size); }
  bool start_array(std::size_t size) { return counted() && open(false) && m_dom.start_array(size); }
  bool end_object() {
    // Start and end events come in pairs, so the entry popped is the one open() pushed for this
    // container.
    m_open.pop_back();
    return m_dom.end_object();
  }
  bool end_array() {
    m_open.pop_back();
    return m_dom.end_array();
  }
  bool key(json::string_t& name) {
    OpenContainer& object = m_open.back();
    // Recorded before the value arrives, because open() compares it with the path when that value
    // turns out to be an object.
    object.last_name = name;
    // With a path given, m_repeated is not consulted: only the object at the path's end may repeat
    // names. The DOM builder then assigns the later value over the earlier one.
    const bool repeats_allowed = m_last_wins_path ? object.last_wins : m_repeated == RepeatedMembers::allow_last_wins;
    if (!object.names.insert(name).second && !repeats_allowed) return fail("repeated member \"" + name + "\"");
    return m_dom.key(name);
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    if (m_failure.empty()) m_failure = "not a JSON document";
    return m_dom.parse_error(position, token, error);
  }

  const std::string& failure() const { return m_failure; }
  bool went_over_bounds() const { return m_over_bounds; }

 private:
  bool fail(std::string reason) {
    if (m_failure.empty()) m_failure = std::move(reason);
    return false;
  }

  // Exactly m_max_values values pass. With a limit of 2, "[1,2]" fails at the 2, since the array
  // itself counted first.
  bool counted() { return ++m_values <= m_max_values || over_bounds("too many values"); }
  bool over_bounds(std::string reason) {
    // Set only while no failure is recorded, so the flag and the reason describe the same event.
    if (m_failure.empty()) m_over_bounds = true;
    return fail(std::move(reason));
  }

  bool open(bool is_object) {
    // Only containers count: a limit of 1 accepts "[1]" and refuses "[[1]]".
    if (m_open.size() + 1 > m_max_depth) return over_bounds("nesting too deep");
    OpenContainer container;
    container.is_object = is_object;
    // Arrays are never marked as on the path, so an object inside an array cannot be the path's
    // end. For the path "a", "b" the root has level 0, the object under "a" level 1 and the object
    // under "b" level 2, which equals the path's length and so accepts repeats. An empty path
    // selects the root itself.
    if (m_last_wins_path && is_object) {
      if (m_open.empty()) {
        container.on_path = true;
      } else if (const OpenContainer& parent = m_open.back(); parent.on_path && parent.is_object &&
                                                              parent.level < m_last_wins_path->size() &&
                                                              parent.last_name == (*m_last_wins_path)[parent.level]) {
        container.on_path = true;
        container.level = parent.level + 1;
      }
      container.last_wins = container.on_path && container.level == m_last_wins_path->size();
    }
    m_open.push_back(std::move(container));
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> m_dom;
  RepeatedMembers m_repeated;
  std::size_t m_max_depth;
  std::size_t m_max_values;
  std::size_t m_values = 0;
  // Not owned; the vector must outlive the parse.
  const std::vector<std::string_view>* m_last_wins_path;
  std::vector<OpenContainer> m_open;
  std::string m_failure;
  bool m_over_bounds = false;
};

std::expected<nlohmann::json, JsonReadError> parse_document(std::string_view text, RepeatedMembers repeated,
                                                            std::size_t max_depth, std::size_t max_values,
                                                            const std::vector<std::string_view>* last_wins_path) {
  nlohmann::json document;
  WatchedDomBuilder builder(document, repeated, max_depth, max_values, last_wins_path);
  const bool parsed =
      nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                /*strict=*/true);
  if (!parsed || !builder.failure().empty()) {
    return std::unexpected(JsonReadError{builder.failure().empty() ? "not a JSON document" : builder.failure(),
                                         builder.went_over_bounds()});
  }
  return document;
}

}  // namespace

std::expected<nlohmann::json, JsonReadError> parse_json_last_wins_at(
    std::string_view text, std::initializer_list<std::string_view> last_wins_path, std::size_t max_depth) {
  // Named so that it lives until parse_document returns, as the builder keeps only a pointer to
  // it.
  const std::vector<std::string_view> path(last_wins_path);
  return parse_document(text, RepeatedMembers::reject, max_depth, SIZE_MAX, &path);
}

std::expected<nlohmann::json, JsonReadError> parse_json(std::string_view text, RepeatedMembers repeated,
                                                        std::size_t max_depth, std::size_t max_values) {
  return parse_document(text, repeated, max_depth, max_values, nullptr);
}

const nlohmann::json* find_member(const nlohmann::json* value, std::string_view name) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto found = value->find(name);
  // Points into the tree, so it is valid only as long as that member stays in place.
  return found == value->end() ? nullptr : &*found;
}

const std::string* find_string_member(const nlohmann::json* value, std::string_view name) {
  const nlohmann::json* member = find_member(value, name);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

}  // namespace tallyvane::util
