/*
 * Produces compact JSON text by appending to one string. JsonWriter's value calls first go through
 * before_value(), which decides whether a comma is due from a stack of open containers and a flag
 * set by key(). Numbers and strings are formatted by two free functions that also work on their
 * own. value() walks a nlohmann tree and feeds it back through the same calls, so both routes give
 * the same text. Callers must balance begin and end calls and follow each key with one value.
 */
#include "util/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace tallyvane::util {

std::optional<std::string> format_float(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Negative zero compares equal to 0, so only the sign bit tells the two apart.
  if (value == 0) return std::signbit(value) ? std::string("-0.0") : std::string("0.0");

  // Shortest round-trip digits, as "d.ddde[+-]xx".
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const auto e_pos = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  // atoi accepts the sign and leading zeros: "+03" gives 3 and "-07" gives -7. The copy into a
  // string supplies the terminating null that a view lacks.
  const int exponent = std::atoi(std::string(scientific.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, point 4.
  const int point = exponent + 1;  // digits before the decimal point

  if (point > 0 && point <= 16) {
    // 1500 has digits "15" and point 4, so two zeros are added: "1500.0". In the other branch
    // 1234.5 is split after four digits.
    if (length <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - length), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(point));
    }
  } else if (point > -5 && point <= 0) {
    // 0.00015 has digits "15" and point -3, so three zeros follow "0.".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // to_string drops the plus sign and the padding, so "1e+16" comes out as "1e16".
    out += std::to_string(exponent);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  // Outside text (labels from local files, folder names) may carry bytes that are not UTF-8;
  // the page would refuse the whole reply, so such bytes become U+FFFD.
  if (!is_valid_utf8(text)) {
    // Recurses once, relying on to_valid_utf8 to return text that passes the check above.
    append_json_string(out, to_valid_utf8(text));
    return;
  }
  static constexpr char k_hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Plain char may be signed; without the cast, bytes of non-ASCII characters would be negative
    // and count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(k_hex[byte >> 4]);
          out.push_back(k_hex[byte & 0x0f]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void JsonWriter::before_value() {
  // A value right after its key takes no comma, since key() has already placed the one for the
  // whole member. For {"a":1,"b":2} the comma comes from the second key() call, not from the
  // number.
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (!m_has_value.empty()) {
    if (m_has_value.back()) m_out.push_back(',');
    m_has_value.back() = true;
  }
}

JsonWriter& JsonWriter::begin_object() {
  // Must run before the push, so that the comma and the mark go to the enclosing container and not
  // to the new one.
  before_value();
  m_out.push_back('{');
  m_has_value.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  m_out.push_back('}');
  // Needs a container to be open, as pop_back on an empty vector is undefined.
  m_has_value.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  m_out.push_back('[');
  m_has_value.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  m_out.push_back(']');
  m_has_value.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(m_out, name);
  m_out.push_back(':');
  m_after_key = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(m_out, text);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  before_value();
  auto text = format_float(value);
  m_out += text ? *text : "null";
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
  before_value();
  m_out += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  m_out += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  m_out += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  m_out += "null";
  return *this;
}

// Counts as one value for comma placement, so the text should hold exactly one.
JsonWriter& JsonWriter::raw(std::string_view json_text) {
  before_value();
  m_out += json_text;
  return *this;
}

// Recurses once per nesting level, so stack use grows with the depth of the tree.
JsonWriter& JsonWriter::value(const nlohmann::json& tree) {
  using Type = nlohmann::json::value_t;
  switch (tree.type()) {
    case Type::object:
      begin_object();
      for (const auto& [name, member] : tree.items()) key(name).value(member);
      return end_object();
    case Type::array:
      begin_array();
      for (const auto& element : tree) value(element);
      return end_array();
    case Type::string: return string(tree.get_ref<const std::string&>());
    case Type::boolean: return boolean(tree.get<bool>());
    case Type::number_integer: return integer(tree.get<std::int64_t>());
    // Kept apart from the signed case so that values above the int64 maximum keep their digits.
    case Type::number_unsigned: return unsigned_integer(tree.get<std::uint64_t>());
    case Type::number_float: return number(tree.get<double>());
    // Binary and discarded values have no JSON form and are written as null.
    case Type::null:
    case Type::binary:
    case Type::discarded: break;
  }
  return null();
}

std::string write_json_value(const nlohmann::json& tree) {
  JsonWriter writer;
  writer.value(tree);
  return std::move(writer).take();
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& text) {
  // Something is written even when the value is absent; otherwise a preceding key() would be left
  // without its value. The other optional calls below follow the same rule.
  return text ? string(*text) : null();
}

JsonWriter& JsonWriter::optional_number(const std::optional<double>& value) { return value ? number(*value) : null(); }

JsonWriter& JsonWriter::optional_integer(const std::optional<std::int64_t>& value) {
  return value ? integer(*value) : null();
}

JsonWriter& JsonWriter::optional_unsigned(const std::optional<std::uint64_t>& value) {
  return value ? unsigned_integer(*value) : null();
}

JsonWriter& JsonWriter::optional_boolean(const std::optional<bool>& value) {
  return value ? boolean(*value) : null();
}

}  // namespace tallyvane::util
