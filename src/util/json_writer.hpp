#pragma once
// Writes compact JSON text member by member, for the replies and files whose exact bytes matter
// (member order, number forms). Commas are placed automatically.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tallyvane::util {

// Shortest text that reads back to the same double: plain notation with a decimal point for
// magnitudes from 1e-5 up to below 1e16 ("50.0", "0.0", "-0.0", "0.00001"), exponent notation
// outside it ("1e16", "1.5e-7"). Not finite: std::nullopt (the caller writes null).
std::optional<std::string> format_float(double value);

// Appends `text` as a JSON string literal: quotes, backslashes and control characters escaped
// (\b \f \n \r \t, other controls as \u00XX); everything else, non-ASCII included, as is.
// Bytes that are not valid UTF-8 become U+FFFD, so the output is always valid JSON text.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter;

// The text of a JSON value tree, written as JsonWriter::value writes it.
std::string write_json_value(const nlohmann::json& tree);

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // Inside an object: the member name; the next value call writes its value.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& number(double value);  // null when not finite
  JsonWriter& integer(std::int64_t value);
  JsonWriter& unsigned_integer(std::uint64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // A complete JSON text made elsewhere, inserted unchanged.
  JsonWriter& raw(std::string_view json_text);
  // A JSON value tree: objects in the tree's own member order (byte order of the names for
  // nlohmann::json), numbers in the forms above, so a tree and a member-by-member text agree.
  JsonWriter& value(const nlohmann::json& tree);

  // Optional values: null when absent.
  JsonWriter& optional_string(const std::optional<std::string>& text);
  JsonWriter& optional_number(const std::optional<double>& value);
  JsonWriter& optional_integer(const std::optional<std::int64_t>& value);
  JsonWriter& optional_unsigned(const std::optional<std::uint64_t>& value);
  JsonWriter& optional_boolean(const std::optional<bool>& value);

  const std::string& text() const& { return m_out; }
  std::string take() && { return std::move(m_out); }

 private:
  void before_value();

  std::string m_out;
  // One entry per open container: whether it already holds a value.
  std::vector<bool> m_has_value;
  bool m_after_key = false;
};

}  // namespace tallyvane::util
