/*
 * Turns the JSON arguments of one call into typed values, or into a rejection that names the
 * command and the key. Each reader looks its key up, tests or parses the value, and passes a
 * failure's reason through invalid, which adds the command and key. Required readers look up with
 * find, so a null goes on to the kind check or parser; optional ones use present, which treats
 * null as missing and yields none. The readers are const and keep nothing between calls, so keys
 * can be bound in any order.
 */
#include "app/command_arguments.hpp"

#include <limits>

#include <fmt/format.h>

#include "providers/provider_argument.hpp"

namespace tallyvane::app {
namespace {

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // The letter n keeps inf and nan out, and e keeps exponents out: 1e+30 stays as it is, and only
  // bare digits gain the suffix.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 300 -> 300.0; inf, nan stay
  return text;
}

// For a value of the right kind that cannot be accepted: 300 read as u8 gives "invalid value:
// integer `300`, expected u8".
std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

// An integer in [low, high] as the reader sees it: floats are of the wrong type, integers out
// of range of the wrong value.
template <class T>
std::expected<T, std::string> read_integer(const nlohmann::json& value, std::string_view expected) {
  // Must come before the signed test, because is_number_integer is also true for unsigned values.
  // Read as int64, 9223372036854775808 would wrap to a negative number and pass as an i64.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Compared at 64 bits before narrowing; otherwise 256 would become 0 as a u8.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value(value, expected));
    }
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // For unsigned targets the minimum is 0, so -1 is refused here. The number > 0 guard keeps
    // negatives out of the unsigned comparison, where -5 would turn into a huge value and a valid
    // i64 would be refused.
    if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return std::unexpected(invalid_value(value, expected));
    }
    return static_cast<T>(number);
  }
  // Whole floats end here too: 5.0 is stored as a float, so it is a wrong type and not the integer
  // 5.
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

// Scalars are shown with their value, a string in full; arrays and objects by kind alone, so the
// text does not grow with their content.
std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case nlohmann::json::value_t::string:
      // The arguments came through the strict reader: the text is valid UTF-8, dump cannot throw.
      return "string " + value.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Left for the library's remaining kinds, binary and discarded.
    default: return "a value";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

platform::CommandError CommandArguments::invalid(std::string_view key, std::string_view reason) const {
  return platform::CommandError::message(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason));
}

// The reason repeats command and key inside the wrapper: key `id` of quit_app gives "invalid args
// `id` for command `quit_app`: command quit_app missing required key id".
platform::CommandError CommandArguments::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", m_command, key));
}

// Keeps missing and null apart: nullptr for a missing key, a pointer to the null value otherwise.
// The pointer leads into the caller's arguments and lives no longer than they do.
const nlohmann::json* CommandArguments::find(std::string_view key) const {
  // Arguments that are not an object hold no keys: required readers then reject the call and
  // optional ones give none.
  if (!m_args.is_object()) return nullptr;
  const auto it = m_args.find(key);
  return it == m_args.end() ? nullptr : &*it;
}

const nlohmann::json* CommandArguments::present(std::string_view key) const {
  const nlohmann::json* value = find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

// Only the kind is checked, so an empty string is accepted. The result is a copy, independent of
// the arguments.
Bound<std::string> CommandArguments::text(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_string()) return std::unexpected(invalid(key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

Bound<bool> CommandArguments::boolean(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_boolean()) return std::unexpected(invalid(key, invalid_type(*value, "a boolean")));
  return value->get<bool>();
}

// 4294967295 is the last value accepted; 4294967296 is an invalid value, 1.0 an invalid type.
Bound<std::uint32_t> CommandArguments::u32(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  auto number = read_integer<std::uint32_t>(*value, "u32");
  if (!number) return std::unexpected(invalid(key, number.error()));
  return *number;
}

// No kind check here: the parser receives the value whatever its kind, and its error text becomes
// the reason.
Bound<core::CoreProvider> CommandArguments::core_provider(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  auto provider = providers::parse_core_provider(*value);
  if (!provider) return std::unexpected(invalid(key, provider.error()));
  return *provider;
}

// Order and duplicates are kept, and an empty array gives an empty list. The first element that
// does not parse rejects the whole call, with the reason naming the key but not the position.
Bound<std::vector<core::CoreProvider>> CommandArguments::core_providers(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_array()) return std::unexpected(invalid(key, invalid_type(*value, "a sequence")));
  std::vector<core::CoreProvider> list;
  list.reserve(value->size());
  for (const auto& element : *value) {
    auto provider = providers::parse_core_provider(element);
    if (!provider) return std::unexpected(invalid(key, provider.error()));
    list.push_back(*provider);
  }
  return list;
}

Bound<std::optional<std::string>> CommandArguments::optional_text(std::string_view key) const {
  const nlohmann::json* value = present(key);
  // None is a success: the expected holds an empty optional, so callers test for the error first
  // and the value second.
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return std::unexpected(invalid(key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

Bound<std::optional<bool>> CommandArguments::optional_boolean(std::string_view key) const {
  const nlohmann::json* value = present(key);
  if (value == nullptr) return std::nullopt;
  // A present value of another kind is still rejected, not treated as none.
  if (!value->is_boolean()) return std::unexpected(invalid(key, invalid_type(*value, "a boolean")));
  return value->get<bool>();
}

Bound<std::optional<std::int64_t>> CommandArguments::optional_i64(std::string_view key) const {
  const nlohmann::json* value = present(key);
  if (value == nullptr) return std::nullopt;
  auto number = read_integer<std::int64_t>(*value, "i64");
  if (!number) return std::unexpected(invalid(key, number.error()));
  return *number;
}

// Accepts 0 to 255; 256 and -1 are both invalid values.
Bound<std::optional<std::uint8_t>> CommandArguments::optional_u8(std::string_view key) const {
  const nlohmann::json* value = present(key);
  if (value == nullptr) return std::nullopt;
  auto number = read_integer<std::uint8_t>(*value, "u8");
  if (!number) return std::unexpected(invalid(key, number.error()));
  return *number;
}

Bound<std::optional<std::uint32_t>> CommandArguments::optional_u32(std::string_view key) const {
  const nlohmann::json* value = present(key);
  if (value == nullptr) return std::nullopt;
  auto number = read_integer<std::uint32_t>(*value, "u32");
  if (!number) return std::unexpected(invalid(key, number.error()));
  return *number;
}

Bound<std::optional<double>> CommandArguments::optional_number(std::string_view key) const {
  const nlohmann::json* value = present(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) return std::unexpected(invalid(key, invalid_type(*value, "f64")));
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  return value->get<double>();
}

Bound<std::optional<platform::Channel>> CommandArguments::optional_channel(std::string_view key,
                                                                          const platform::Invocation& call) const {
  const nlohmann::json* value = present(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return std::unexpected(invalid(key, invalid_type(*value, "a channel id")));
  auto channel = call.channel(value->get_ref<const std::string&>());
  // The kind was right but the call gave no channel for this id, hence the value wording instead
  // of the type one.
  if (!channel) return std::unexpected(invalid(key, invalid_value(*value, "a channel id")));
  return channel;
}

// The returned view points into the call, so the call must outlive it.
Bound<std::string_view> calling_window(const platform::Invocation& call) {
  if (call.window_label.empty()) {
    return std::unexpected(platform::CommandError::message("current webview is not a WebviewWindow"));
  }
  return std::string_view(call.window_label);
}

}  // namespace tallyvane::app
