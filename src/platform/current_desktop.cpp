#include "platform/current_desktop.hpp"

namespace tallyvane::platform {

bool current_desktop_is(std::optional<std::string_view> current_desktop, std::string_view name) {
  std::string_view rest = current_desktop.value_or("");
  // Bounded by the text: each round drops one entry.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (rest.substr(0, colon) == name) return true;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return false;
}

}  // namespace tallyvane::platform
