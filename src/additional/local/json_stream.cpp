/*
 * Pulls a few named members out of JSON text in one pass, without keeping the rest.
 * `stream_json_objects` runs the nlohmann-json SAX parser over the text with an `ObjectStreamer`
 * as receiver. The streamer tracks the depth of open containers, remembers which asked-for key
 * came last and stores the value that follows it. When a selected object closes, its members go to
 * the caller's handler, and the same slots are then reused for the next object. The `scalar_`
 * functions let a handler read those slots by kind.
 */
#include "additional/local/json_stream.hpp"

#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallyvane::local {
namespace {

using json = nlohmann::json;
using Kind = JsonScalar::Kind;
// Marks that no asked-for member is waiting for its value; no real index into the names reaches
// this number.
constexpr std::size_t k_no_member = std::numeric_limits<std::size_t>::max();

JsonScalar kind_only(Kind kind) {
  JsonScalar value;
  value.kind = kind;
  return value;
}

// The parser's events, turned into the values of the selected members of the selected objects.
// Nothing else is kept: a value outside them is dropped as soon as the parser has read it.
class ObjectStreamer {
 public:
  // Keeps only a view of the names and a reference to the handler, so both must outlive the
  // streamer. `examined` limits the root as well: with 0, even a root object is not handed over.
  ObjectStreamer(StreamedObjects which, std::span<const std::string_view> names, std::size_t examined,
                 const StreamedObjectHandler& on_object, std::size_t max_depth)
      : m_which(which),
        m_names(names),
        m_examined(examined),
        m_on_object(on_object),
        m_max_depth(max_depth),
        m_object_depth(which == StreamedObjects::root ? 1 : 2),
        m_members(names.size()) {}

  bool null() { return scalar(Kind::null); }
  bool boolean(bool) { return scalar(Kind::boolean); }
  bool number_integer(json::number_integer_t value) {
    return scalar(Kind::signed_integer, [value](JsonScalar& member) { member.signed_value = value; });
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return scalar(Kind::unsigned_integer, [value](JsonScalar& member) { member.unsigned_value = value; });
  }
  // Only the kind is kept. The parser also sends whole numbers here that are too large for 64
  // bits.
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(Kind::floating); }
  bool string(json::string_t& value) {
    return scalar(Kind::text, [&value](JsonScalar& member) { member.text = std::move(value); });
  }
  bool binary(json::binary_t&) { return scalar(Kind::container); }  // not produced by the JSON parser

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() {
    --m_depth;
    // The depth is already lowered, so `m_depth + 1` is the depth the closed object had. For array
    // items that is 2; an object nested in an item closes at 3 or more and does not end the
    // capture. The handler runs at once, so it may have received objects before a later error
    // makes the whole call return none.
    if (m_capturing && m_depth + 1 == m_object_depth) {
      m_capturing = false;
      m_on_object(m_index, m_members);
    }
    return true;
  }
  bool end_array() {
    --m_depth;
    return true;
  }
  bool key(json::string_t& name) {
    if (!m_capturing || m_depth != m_object_depth) return true;
    // Cleared for each key, so the value of a name not asked for is not stored under an earlier
    // one.
    m_selected = k_no_member;
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      if (m_names[i] == name) m_selected = i;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    m_failed = true;
    return false;
  }

  bool failed() const { return m_failed; }
  StreamedDocument document() const { return m_document; }

 private:
  bool scalar(Kind kind) {
    return scalar(kind, [](JsonScalar&) {});
  }
  // A value that is no container; `fill` completes the member it is kept in.
  template <typename Fill>
  bool scalar(Kind kind, Fill fill) {
    if (!value_starts(false, false)) return false;
    // The slot is replaced whole before it is filled, so a repeated member leaves nothing of its
    // earlier value: after `"a":"x","a":1` the text is empty again.
    if (JsonScalar* member = selected_member()) {
      *member = kind_only(kind);
      fill(*member);
    }
    return true;
  }

  bool open(bool is_object) {
    // With a limit of 128, the 128th nested container still opens and the 129th ends the parse.
    if (m_depth + 1 > m_max_depth) {
      m_failed = true;
      return false;
    }
    // Must run before the depth is raised, because it judges the new container by the depth of its
    // parent.
    if (!value_starts(true, is_object)) return false;
    if (JsonScalar* member = selected_member()) *member = kind_only(Kind::container);
    ++m_depth;
    return true;
  }

  // A value begins at the current depth: the root, an element of the root, or a member value.
  bool value_starts(bool container, bool is_object) {
    const bool is_array = container && !is_object;
    if (m_depth == 0) {
      // Returning false makes the parser stop, and the caller then gets none.
      if (m_which == StreamedObjects::root_array_items && !is_array) return false;  // read no further
      if (m_which == StreamedObjects::root && is_object) begin_object(0);
    } else if (m_depth == 1 && m_which == StreamedObjects::root_array_items) {
      // Elements that are not objects count too, so the index is the position in the array: in
      // `[7,{}]` the object has index 1.
      const std::size_t index = m_document.root_elements++;
      if (is_object) begin_object(index);
    }
    return true;
  }

  void begin_object(std::size_t index) {
    // Capturing stays off for this object, but the parse goes on, so the element count and the
    // syntax check still cover the whole array.
    if (index >= m_examined) return;
    m_capturing = true;
    m_index = index;
    m_selected = k_no_member;
    // The handler may have moved the texts away, and a member missing from this object must read
    // as absent instead of showing the previous object's value.
    for (JsonScalar& member : m_members) member = JsonScalar{};
  }

  // The member whose value is being read, when it is one asked for; taken once.
  JsonScalar* selected_member() {
    if (!m_capturing || m_depth != m_object_depth || m_selected == k_no_member) return nullptr;
    return &m_members[std::exchange(m_selected, k_no_member)];
  }

  StreamedObjects m_which;
  std::span<const std::string_view> m_names;
  std::size_t m_examined;
  const StreamedObjectHandler& m_on_object;
  std::size_t m_max_depth;
  std::size_t m_object_depth;  // open containers inside a streamed object
  std::vector<JsonScalar> m_members;
  std::size_t m_depth = 0;  // open containers
  bool m_capturing = false;
  std::size_t m_index = 0;
  std::size_t m_selected = k_no_member;
  StreamedDocument m_document;
  bool m_failed = false;
};

}  // namespace

std::optional<std::uint64_t> scalar_unsigned(const JsonScalar& value) {
  if (value.kind != Kind::unsigned_integer) return std::nullopt;
  return value.unsigned_value;
}

std::optional<std::int64_t> scalar_signed(const JsonScalar& value) {
  if (value.kind == Kind::signed_integer) return value.signed_value;
  // The parser gives non-negative whole numbers as unsigned, so they are accepted up to
  // 9223372036854775807; one more gives none.
  if (value.kind != Kind::unsigned_integer ||
      value.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value.unsigned_value);
}

bool scalar_text_equals(const JsonScalar& value, std::string_view text) {
  // The kind is compared first because the text is also empty for absent members and numbers,
  // which must not equal an empty `text`.
  return value.kind == Kind::text && value.text == text;
}

std::optional<StreamedDocument> stream_json_objects(std::string_view text, StreamedObjects which,
                                                    std::span<const std::string_view> names, std::size_t examined,
                                                    const StreamedObjectHandler& on_object, std::size_t max_depth) {
  ObjectStreamer streamer(which, names, examined, on_object, max_depth);
  const bool parsed = json::sax_parse(text.begin(), text.end(), &streamer, json::input_format_t::json, /*strict=*/true);
  if (!parsed || streamer.failed()) return std::nullopt;
  return streamer.document();
}

}  // namespace tallyvane::local
