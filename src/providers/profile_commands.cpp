/*
 * Answers two commands about local profile folders by applying the shared folder rules and turning
 * their results into command replies. One checks a folder given as text and also refuses the
 * provider's own default; the other probes default folders for a profile. Neither keeps state
 * between calls.
 */
#include "providers/profile_commands.hpp"

#include <algorithm>

#include "providers/profile_folders.hpp"
#include "util/json_writer.hpp"
#include "util/path_compare.hpp"
#include "util/utf8.hpp"

namespace tallyvane::providers {
namespace {

constexpr std::size_t k_discovered_max = 3;

}  // namespace

platform::CommandResult validate_profile(core::CoreProvider provider, std::string_view directory,
                                         const platform::Environment& environment) {
  auto folder = validate_profile_directory(provider, directory, environment);
  if (!folder) return platform::reject(folder.error());

  // Both sides are canonical before they are compared, so a link that leads to the default folder
  // is caught too. If the default cannot be determined or resolved, the test is skipped and the
  // checked folder is accepted.
  if (auto default_folder = default_provider_directory(provider, environment)) {
    std::error_code error;
    const std::filesystem::path canonical_default = std::filesystem::canonical(*default_folder, error);
    if (!error && util::same_path_components(canonical_default, *folder)) {
      return platform::reject(
          "This is the default provider profile. Use its connection above instead of adding it twice.");
    }
  }
  // The page keeps the folder as text; a name that is not UTF-8 cannot travel in it unchanged.
  return platform::reply_string(util::to_valid_utf8(folder->native()));
}

platform::CommandResult discover_local_providers(std::span<const core::CoreProvider> provider_ids,
                                                 const platform::Environment& environment) {
  util::JsonWriter reply;
  reply.begin_array();
  // The min keeps first() within the span, whose count must not exceed its size: five ids give
  // three, two give two.
  for (core::CoreProvider provider : provider_ids.first(std::min(provider_ids.size(), k_discovered_max))) {
    auto folder = default_provider_directory(provider, environment);
    // A provider whose default folder cannot be determined is left out of the array; it does not
    // fail the command.
    if (folder && holds_profile_marker(provider, *folder)) reply.string(core::core_provider_id(provider));
  }
  reply.end_array();
  return platform::JsonText{std::move(reply).take()};
}

}  // namespace tallyvane::providers
