#pragma once
// Diagnostics commands: they check the command bridge and answer nothing about usage.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/bridge.hpp"
#include "platform/command_result.hpp"

namespace tallyvane::app {

inline constexpr std::string_view k_diagnostics_echo = "diagnostics_echo";

// Answers with its arguments object. Given a channel, it first posts the arguments on it three
// times and closes it, so a caller sees messages, end marker and reply in that order. (The shell
// answers it on the pool, after `delayMs` when the call gives one.)
platform::CommandResult diagnostics_echo(const nlohmann::json& args, const std::optional<platform::Channel>& channel);

}  // namespace tallyvane::app
