/*
 * Maps each provider to its default folder and decides whether a given folder holds a profile.
 * Both decisions rest on one table of marker entries per provider: the check of a chosen folder
 * resolves links and demands containment, while discovery only probes the entries.
 * resolve_provider_directory picks between the checked folder and the default. Failures come back
 * as fixed sentences, and no result is kept here between calls.
 */
#include "providers/profile_folders.hpp"

#include <algorithm>
#include <span>

#include "providers/cursor_sign_in.hpp"
#include "providers/failure.hpp"
#include "util/path_compare.hpp"

namespace tallyvane::providers {
namespace {

constexpr std::string_view k_home_not_found = "Your home directory could not be found.";
constexpr std::string_view k_home_not_checked = "Your home directory could not be checked.";
constexpr std::string_view k_choose_absolute = "Choose an absolute local profile directory under your home folder.";
constexpr std::string_view k_cannot_open = "The local profile directory could not be opened.";
constexpr std::string_view k_choose_inside_home = "Choose a local profile directory inside your own home folder.";
constexpr std::string_view k_no_profile = "No supported provider profile was found in that directory.";
constexpr std::size_t k_folder_text_max = 1'024;

// One entry whose presence identifies a profile, joined to the profile folder by its relative
// path. A single match among a provider's markers is enough.
struct Marker {
  std::string_view relative;
  bool folder;  // the marker must be a folder; otherwise any kind of entry (validation) or a non-folder (discovery)
};

constexpr Marker k_claude_markers[] = {{"projects", true}};
constexpr Marker k_codex_markers[] = {{"auth.json", false}, {"sessions", true}, {"archived_sessions", true}};
constexpr Marker k_cursor_markers[] = {{k_cursor_state_database, false}};

// A value outside the enumerators gives an empty span, so validation ends in k_no_profile and
// discovery answers false.
std::span<const Marker> markers_of(core::CoreProvider provider) {
  switch (provider) {
    case core::CoreProvider::claude: return k_claude_markers;
    case core::CoreProvider::codex: return k_codex_markers;
    case core::CoreProvider::cursor: return k_cursor_markers;
  }
  return {};
}

// Links followed; anything that cannot be examined is neither.
bool is_folder(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}
// status follows links, so a dangling link counts as absent, as does an entry whose status cannot
// be read.
bool is_present_non_folder(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::filesystem::path from_environment_or(const platform::Environment& environment, std::string_view name,
                                          const std::filesystem::path& fallback) {
  if (auto value = environment(name)) return std::filesystem::path(*value);
  return fallback;
}

// A folder that yields a sign-in beats an earlier one that merely has the database file: if the
// first candidate has only the file and the second a sign-in, the second is chosen. With neither,
// the first is returned even if it does not exist. The list must not be empty, because front() on
// an empty vector is undefined.
std::filesystem::path choose_cursor_folder(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (read_cursor_sign_in(candidate)) return candidate;
  }
  for (const auto& candidate : candidates) {
    if (is_present_non_folder(candidate / k_cursor_state_database)) return candidate;
  }
  return candidates.front();
}

}  // namespace

std::vector<std::filesystem::path> cursor_candidate_folders(const std::filesystem::path& home,
                                                            const platform::Environment& environment) {
  std::vector<std::filesystem::path> candidates;
  if (auto config = environment("XDG_CONFIG_HOME"); config && std::filesystem::path(*config).is_absolute()) {
    candidates.push_back(std::filesystem::path(*config) / "Cursor");
  }
  // Added unconditionally, which keeps the list non-empty for choose_cursor_folder. If
  // XDG_CONFIG_HOME is ~/.config itself, the folder appears twice and is merely probed again.
  candidates.push_back(home / ".config" / "Cursor");
  return candidates;
}

std::expected<std::filesystem::path, std::string> default_provider_directory(core::CoreProvider provider,
                                                                             const platform::Environment& environment) {
  const auto home = platform::home_folder(environment);
  if (!home) return fail(k_home_not_found);
  switch (provider) {
    case core::CoreProvider::claude: return from_environment_or(environment, "CLAUDE_CONFIG_DIR", *home / ".claude");
    case core::CoreProvider::codex: return from_environment_or(environment, "CODEX_HOME", *home / ".codex");
    case core::CoreProvider::cursor: return choose_cursor_folder(cursor_candidate_folders(*home, environment));
  }
  return fail(k_home_not_found);
}

std::expected<std::filesystem::path, std::string> resolve_provider_directory(
    core::CoreProvider provider, const std::optional<std::string>& folder_text,
    const platform::Environment& environment) {
  // Only nullopt selects the default. An empty text still goes to validation and is refused there,
  // since an empty path is not absolute.
  if (folder_text) return validate_profile_directory(provider, *folder_text, environment);
  return default_provider_directory(provider, environment);
}

std::expected<std::filesystem::path, std::string> validate_profile_directory(core::CoreProvider provider,
                                                                             std::string_view folder_text,
                                                                             const platform::Environment& environment) {
  const auto home = platform::home_folder(environment);
  if (!home) return fail(k_home_not_checked);
  std::error_code error;
  // The chosen folder is compared in canonical form, so the home must be resolved as well. If
  // /home/u is a link to /data/u, the choice /home/u/work resolves to /data/u/work and would seem
  // to lie outside an unresolved home.
  const std::filesystem::path canonical_home = std::filesystem::canonical(*home, error);
  if (error) return fail(k_home_not_checked);

  // The size is tested first, so an overlong text is not even turned into a path. 1,024 bytes pass
  // and 1,025 do not.
  if (folder_text.size() > k_folder_text_max || !std::filesystem::path(folder_text).is_absolute()) {
    return fail(k_choose_absolute);
  }
  // A NUL would cut the path short in every system call; no folder has such a name.
  if (folder_text.find('\0') != std::string_view::npos) return fail(k_cannot_open);
  // canonical requires the path to exist, so a missing folder is refused here.
  const std::filesystem::path folder = std::filesystem::canonical(std::filesystem::path(folder_text), error);
  if (error) return fail(k_cannot_open);
  // Strictly inside means that the home folder itself is refused, as is a link under it that leads
  // elsewhere.
  if (!is_folder(folder) || !util::path_strictly_inside(folder, canonical_home)) return fail(k_choose_inside_home);

  for (const Marker& marker : markers_of(provider)) {
    // For codex, a missing auth.json makes canonical fail and the loop moves on to sessions; a
    // plain file named sessions then fails the folder test and archived_sessions is tried. A
    // successful canonical clears error, so one marker's failure does not carry over to the next.
    const std::filesystem::path resolved = std::filesystem::canonical(folder / marker.relative, error);
    // A marker reached through a link that leaves the profile does not count.
    if (error || !util::path_strictly_inside(resolved, folder)) continue;
    if (marker.folder && !is_folder(resolved)) continue;
    return folder;
  }
  return fail(k_no_profile);
}

// Containment is not tested here: a marker that links to a place outside the folder counts for
// discovery, though validation would pass over it.
bool holds_profile_marker(core::CoreProvider provider, const std::filesystem::path& folder) {
  return std::ranges::any_of(markers_of(provider), [&](const Marker& marker) {
    const std::filesystem::path entry = folder / marker.relative;
    return marker.folder ? is_folder(entry) : is_present_non_folder(entry);
  });
}

}  // namespace tallyvane::providers
