/*
 * Parses log lines with one simdjson parser per thread and reads single values out of the result.
 * A line goes to the parser as it is; if the parser refuses a number, the line is copied with its
 * oversized integers rewritten as floating-point numbers and parsed once more. The value helpers
 * then report such a number as no count, since its type is no longer an integer.
 */
#include "history/json_line.hpp"

#include <cstring>

namespace tallyvane::history {
namespace {

constexpr std::size_t k_initial_capacity = 64 * 1024;
// After a scan met very long lines, the thread's parser gives its buffers back rather than keep
// some ten times the longest line for the life of the thread.
constexpr std::size_t k_retained_capacity = 1024 * 1024;

simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer token (optional '-', digits) beyond uint64 (positive) or int64 (negative).
bool out_of_range_integer(std::string_view token) {
  bool negative = token.front() == '-';
  std::string_view digits = negative ? token.substr(1) : token;
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!is_digit(c)) return false;  // a fraction or exponent: already a floating-point number
  }
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  // JSON integers have no leading zeros, so the longer one is larger, and for equal lengths text
  // order is number order: 18446744073709551616 has the limit's 20 digits and compares greater, so
  // it is out of range.
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

}  // namespace

std::optional<std::uint64_t> json_count(JsonElement value) {
  switch (value.type()) {
    case simdjson::dom::element_type::UINT64: return value.get_uint64().value_unsafe();
    // simdjson gives integers that fit int64 this type and keeps UINT64 for larger ones, so
    // ordinary counts arrive here.
    case simdjson::dom::element_type::INT64: {
      std::int64_t n = value.get_int64().value_unsafe();
      if (n < 0) return std::nullopt;
      return static_cast<std::uint64_t>(n);
    }
    default: return std::nullopt;
  }
}

std::optional<std::string_view> json_string(const std::optional<JsonElement>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get_string().value_unsafe();
}

bool json_string_equals(const std::optional<JsonElement>& value, std::string_view text) {
  auto s = json_string(value);
  return s && *s == text;
}

bool json_is_null_or_missing(const std::optional<JsonElement>& value) { return !value || value->is_null(); }

// Objects built on the same thread share one parser: a parse through one of them also ends the
// life of the elements another returned. Use the object on the thread that built it.
LineParser::LineParser() : m_parser(thread_parser()) {
  if (m_parser.capacity() < k_initial_capacity) {
    // Not fatal when it fails: parse() allocates again as each line needs.
    simdjson::error_code ignored = m_parser.allocate(k_initial_capacity);
    (void)ignored;
  }
}

LineParser::~LineParser() {
  if (m_parser.capacity() > k_retained_capacity) m_parser = simdjson::dom::parser{};
}

std::optional<JsonElement> LineParser::parse(std::string_view padded_line) {
  auto parsed = m_parser.parse(padded_line.data(), padded_line.size(), /*realloc_if_needed=*/false);
  if (!parsed.error()) return parsed.value_unsafe();
  if (parsed.error() != simdjson::NUMBER_ERROR || !widen_out_of_range_integers(padded_line, m_widened)) {
    return std::nullopt;
  }
  // The size of `m_widened` includes the padding, which must not be parsed as part of the line.
  auto retried = m_parser.parse(m_widened.data(), m_widened.size() - simdjson::SIMDJSON_PADDING, false);
  if (retried.error()) return std::nullopt;
  return retried.value_unsafe();
}

bool widen_out_of_range_integers(std::string_view line, std::vector<char>& out) {
  out.clear();
  out.reserve(line.size() + simdjson::SIMDJSON_PADDING);
  bool widened = false;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size();) {
    char c = line[i];
    if (in_string) {
      out.push_back(c);
      // An escape is copied together with the character after it, so an escaped quote does not end
      // the string and digits inside strings stay as they are.
      if (c == '\\' && i + 1 < line.size()) {
        out.push_back(line[i + 1]);
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '-' || is_digit(c)) {
      std::size_t end = i + 1;
      // The whole number is taken as one token. In 1.5e+3 the parts are thus never judged as
      // integers of their own.
      while (end < line.size() && (is_digit(line[end]) || line[end] == '.' || line[end] == 'e' ||
                                   line[end] == 'E' || line[end] == '+' || line[end] == '-')) {
        ++end;
      }
      std::string_view token = line.substr(i, end - i);
      out.insert(out.end(), token.begin(), token.end());
      // 18446744073709551616 becomes 18446744073709551616.0, which the parser accepts as a double;
      // numbers within range are copied unchanged.
      if (out_of_range_integer(token)) {
        out.push_back('.');
        out.push_back('0');
        widened = true;
      }
      i = end;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  out.resize(out.size() + simdjson::SIMDJSON_PADDING, ' ');
  return widened;
}

}  // namespace tallyvane::history
