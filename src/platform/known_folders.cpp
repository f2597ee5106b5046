/*
 * Works out the user's home, data, cache and configuration folders from an Environment lookup that
 * the caller passes in. The three XDG functions share xdg_folder, which tries the variable first
 * and then a subfolder of what home_folder finds. Nothing here touches the disk, so a returned
 * folder may not exist yet.
 */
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

namespace {

std::optional<std::filesystem::path> xdg_folder(const Environment& environment, std::string_view variable,
                                                std::string_view under_home) {
  // An empty value counts as unset. With XDG_CACHE_HOME=tmp and HOME=/home/a the slash test fails
  // and the cache folder becomes /home/a/.cache.
  if (auto value = environment(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  if (auto home = home_folder(environment)) return *home / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_data_folder(const Environment& environment) {
  return xdg_folder(environment, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> cache_folder(const Environment& environment) {
  return xdg_folder(environment, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> config_folder(const Environment& environment) {
  return xdg_folder(environment, "XDG_CONFIG_HOME", ".config");
}

}  // namespace tallyvane::platform
