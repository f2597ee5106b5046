#include "platform/known_folders.hpp"

#include <cstdlib>

namespace tallyvane::platform {

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> home_folder(const Environment& environment) {
  auto home = environment("HOME");
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  return std::filesystem::path(*home);
}

}  // namespace tallyvane::platform
