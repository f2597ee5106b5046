#pragma once
#include <string>
#include <string_view>

namespace tallyvane::app {

// The two paragraphs shown on standard error and in the blocking dialog when start-up fails.
std::string startup_failure_message(std::string_view error_text);

inline constexpr std::string_view k_startup_failure_title = "Tallyvane could not start";

}  // namespace tallyvane::app
