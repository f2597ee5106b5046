#pragma once
// The two commands that find and check local profile folders. Both do blocking file-system work
// and run within their command's task.
#include <span>
#include <string_view>

#include "core/core_provider.hpp"
#include "platform/command_result.hpp"
#include "platform/known_folders.hpp"

namespace tallyvane::providers {

// `validate_profile`: the chosen folder in canonical form as a JSON string, or the sentence that
// refuses it (the provider's own default folder included).
platform::CommandResult validate_profile(core::CoreProvider provider, std::string_view directory,
                                         const platform::Environment& environment = platform::process_environment());

// `discover_local_providers`: a JSON array of the ids, among the first three asked, whose default
// folder holds a profile, in the order asked (duplicates examined and reported again).
platform::CommandResult discover_local_providers(
    std::span<const core::CoreProvider> provider_ids,
    const platform::Environment& environment = platform::process_environment());

}  // namespace tallyvane::providers
