#pragma once
// Where the user's folders are, worked out from environment values only, so every rule can be
// tested with a made-up environment.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::platform {

// One environment variable's value, or nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment, read anew on each lookup.
Environment process_environment();

// The user's home folder: $HOME when it holds an absolute path; otherwise unknown.
std::optional<std::filesystem::path> home_folder(const Environment& environment);

// The local application data folder: $XDG_DATA_HOME when absolute (relative values are ignored,
// as the XDG rules say), else ~/.local/share; unknown when neither gives an absolute folder.
std::optional<std::filesystem::path> local_data_folder(const Environment& environment);
// The cache folder: $XDG_CACHE_HOME when absolute, else ~/.cache.
std::optional<std::filesystem::path> cache_folder(const Environment& environment);
// The user's configuration folder, in place of the roaming application data folder:
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> config_folder(const Environment& environment);

}  // namespace tallyvane::platform
