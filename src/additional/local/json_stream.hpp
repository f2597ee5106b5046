#pragma once
// Reading members of another tool's JSON without building the document: one streaming pass over
// the text, keeping only the values a reader names. A ledger of millions of small elements then
// costs its text and little more, where a document tree costs tens of times its size. The parser
// is nlohmann-json's, so what counts as JSON (strictness, numbers, UTF-8) is the same as for
// util::parse_json.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallyvane::local {

// One member's value as the parser gave it. Numbers keep the parser's kinds: a whole number
// without sign, fraction or exponent is `unsigned_integer`, a negative one `signed_integer`,
// any other `floating`. A value that is an object or array is `container` (its content is not
// kept).
struct JsonScalar {
  enum class Kind { absent, null, boolean, unsigned_integer, signed_integer, floating, text, container };
  Kind kind = Kind::absent;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  std::string text;

  bool present() const { return kind != Kind::absent; }
};

// A whole number without sign, fraction or exponent.
std::optional<std::uint64_t> scalar_unsigned(const JsonScalar& value);
// A whole number without fraction or exponent that fits a signed 64-bit value.
std::optional<std::int64_t> scalar_signed(const JsonScalar& value);
bool scalar_text_equals(const JsonScalar& value, std::string_view text);

enum class StreamedObjects {
  root,              // the document itself, when it is an object
  root_array_items,  // the elements of the document, which must be an array
};

struct StreamedDocument {
  std::size_t root_elements = 0;  // elements of a root array, all of them counted
};

// Called for each object streamed, with its index (0 for the root) and the values of the members
// asked for, in the order of their names; of a repeated member the last value counts. The values
// may be moved from.
using StreamedObjectHandler = std::function<void(std::size_t index, std::span<JsonScalar> members)>;

// Streams `text` as one complete JSON document (trailing non-white-space text is an error;
// nesting deeper than `max_depth` containers is refused) and hands `on_object` the objects that
// `which` selects, among the first `examined` elements of a root array. None when the text is no
// such document, or when `which` asks for array elements and the document is not an array (the
// rest is then not read).
std::optional<StreamedDocument> stream_json_objects(std::string_view text, StreamedObjects which,
                                                    std::span<const std::string_view> names, std::size_t examined,
                                                    const StreamedObjectHandler& on_object,
                                                    std::size_t max_depth = 128);

}  // namespace tallyvane::local
