#pragma once
// JSON reading for the log scan: a validating simdjson DOM parser reused per thread, plus the
// member rules of the log records (a repeated member name is refused, integer kinds kept apart
// from floating-point numbers).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace tallyvane::history {

using JsonElement = simdjson::dom::element;

// Fills `found[i]` with the member named `names[i]`; other members are ignored. False when one of
// the named members occurs twice: simdjson keeps every copy, and a record must not pick one.
template <std::size_t N>
bool read_members(simdjson::dom::object object, const std::array<std::string_view, N>& names,
                  std::array<std::optional<JsonElement>, N>& found) {
  for (simdjson::dom::key_value_pair member : object) {
    for (std::size_t i = 0; i < N; ++i) {
      if (member.key != names[i]) continue;
      if (found[i]) return false;
      found[i] = member.value;
      break;
    }
  }
  return true;
}

// A JSON integer from 0 to 2^64 - 1: not negative, not written with a fraction or an exponent.
std::optional<std::uint64_t> json_count(JsonElement value);
std::optional<std::string_view> json_string(const std::optional<JsonElement>& value);
bool json_string_equals(const std::optional<JsonElement>& value, std::string_view text);
bool json_is_null_or_missing(const std::optional<JsonElement>& value);

// Parses one line in place. The bytes must be followed by simdjson::SIMDJSON_PADDING readable
// bytes. The element stays valid until the next parse by this object.
class LineParser {
 public:
  LineParser();
  ~LineParser();
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  std::optional<JsonElement> parse(std::string_view padded_line);

 private:
  simdjson::dom::parser& m_parser;
  std::vector<char> m_widened;  // the retry text of a line with out-of-range integers, padded
};

// simdjson's DOM refuses integers outside the 64-bit ranges, where the log format reads them as
// floating-point numbers. Copies `line` into `out` (padded) with ".0" after every such integer;
// false when there is none, so the line was invalid for another reason.
bool widen_out_of_range_integers(std::string_view line, std::vector<char>& out);

}  // namespace tallyvane::history
