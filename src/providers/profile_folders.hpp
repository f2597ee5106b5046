#pragma once
// Where each core provider keeps its profile (sign-in and logs), and the checks on a folder the
// user chose for a second profile.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_provider.hpp"
#include "platform/known_folders.hpp"

namespace tallyvane::providers {

// The one way lookups and history scans get their folder. With a folder text: the checked folder
// in canonical form, or why it was refused. Without: the provider's default folder, unchecked
// (it may not exist).
std::expected<std::filesystem::path, std::string> resolve_provider_directory(
    core::CoreProvider provider, const std::optional<std::string>& folder_text,
    const platform::Environment& environment = platform::process_environment());

// The default folder alone: $CLAUDE_CONFIG_DIR or ~/.claude, $CODEX_HOME or ~/.codex (values used
// as they stand, empty or relative included), and Cursor's candidate chosen in three passes.
std::expected<std::filesystem::path, std::string> default_provider_directory(core::CoreProvider provider,
                                                                             const platform::Environment& environment);

// Cursor's folders in the order they are tried: $XDG_CONFIG_HOME/Cursor when that is absolute,
// then ~/.config/Cursor.
std::vector<std::filesystem::path> cursor_candidate_folders(const std::filesystem::path& home,
                                                            const platform::Environment& environment);

// A chosen folder: at most 1,024 bytes, absolute, a folder strictly inside the home folder once
// every link is resolved, holding one of the provider's markers without leaving the folder.
// Gives the canonical folder or the sentence that says why it was refused.
std::expected<std::filesystem::path, std::string> validate_profile_directory(
    core::CoreProvider provider, std::string_view folder_text,
    const platform::Environment& environment = platform::process_environment());

// Whether the folder itself holds the provider's profile marker, links followed and nothing
// resolved: the test of discovery, stricter than validation about markers that must be files.
bool holds_profile_marker(core::CoreProvider provider, const std::filesystem::path& folder);

}  // namespace tallyvane::providers
