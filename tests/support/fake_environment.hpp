#pragma once
// A made-up environment for code that reads environment variables through platform::Environment.
#include <map>
#include <string>

#include "platform/known_folders.hpp"

namespace tallyvane::testing {

inline platform::Environment fake_environment(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace tallyvane::testing
