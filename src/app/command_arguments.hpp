#pragma once
// Binding a command's JSON arguments to the kinds its handler takes. A key that is missing or
// holds a value of another kind rejects the call with
// "invalid args `{key}` for command `{name}`: {reason}"; handlers bind their keys one after the
// other and stop at the first that does not bind, so nothing of the command runs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_provider.hpp"
#include "platform/bridge.hpp"
#include "platform/command_result.hpp"

namespace tallyvane::app {

template <class T>
using Bound = std::expected<T, platform::CommandError>;

class CommandArguments {
 public:
  // `args` is the call's arguments object; both must outlive this binder.
  CommandArguments(std::string_view command, const nlohmann::json& args) : m_command(command), m_args(args) {}

  // Missing key or null: rejected.
  Bound<std::string> text(std::string_view key) const;
  Bound<bool> boolean(std::string_view key) const;
  Bound<std::uint32_t> u32(std::string_view key) const;
  // "claude", "codex" or "cursor".
  Bound<core::CoreProvider> core_provider(std::string_view key) const;
  Bound<std::vector<core::CoreProvider>> core_providers(std::string_view key) const;

  // Missing key or null: none.
  Bound<std::optional<std::string>> optional_text(std::string_view key) const;
  Bound<std::optional<bool>> optional_boolean(std::string_view key) const;
  Bound<std::optional<std::int64_t>> optional_i64(std::string_view key) const;  // a fraction is refused
  Bound<std::optional<std::uint8_t>> optional_u8(std::string_view key) const;
  Bound<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  Bound<std::optional<double>> optional_number(std::string_view key) const;  // integers become doubles
  // A channel the calling page opened, named by its id.
  Bound<std::optional<platform::Channel>> optional_channel(std::string_view key,
                                                           const platform::Invocation& call) const;

  // The value of a key, or nullptr when it is missing or null: for kinds other modules read.
  const nlohmann::json* present(std::string_view key) const;
  // The rejection for a key, with the reader's reason.
  platform::CommandError invalid(std::string_view key, std::string_view reason) const;
  platform::CommandError missing(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;

  std::string_view m_command;
  const nlohmann::json& m_args;
};

// How the readers' reasons name a JSON value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: {value}, expected {what}".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// The calling window's label, or the rejection for a call that came from no web view window.
Bound<std::string_view> calling_window(const platform::Invocation& call);

}  // namespace tallyvane::app
