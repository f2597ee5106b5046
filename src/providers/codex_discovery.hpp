#pragma once
// Finding the official Codex command-line tool's native executable: a fixed, ordered list of
// folders where the tool, Node.js version managers and package managers put it, the npm
// package's layout followed to the platform executable inside it, and only real native
// executables accepted (no launch scripts, version-manager shims or folders). Nothing is kept
// between searches.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.hpp"

namespace tallyvane::providers {

struct CodexPlatform {
  std::string_view triple;   // the vendor folder's name
  std::string_view package;  // the platform package's name under @openai
};

// The npm package's Linux platform packages, x64 first.
inline constexpr std::array<CodexPlatform, 2> k_codex_platforms{{
    {"x86_64-unknown-linux-musl", "codex-linux-x64"},
    {"aarch64-unknown-linux-musl", "codex-linux-arm64"},
}};

inline constexpr std::string_view k_codex_executable = "codex";

// At most this many entries of a version listing are searched, highest version first.
inline constexpr std::size_t k_version_listing_limit = 32;

// The absolute entries of PATH (split at ":"), in order; relative and empty entries are left out,
// so the working folder never decides what runs.
std::vector<std::filesystem::path> path_variable_folders(const platform::Environment& environment);

// The bin folders of the Node.js versions that nvm and fnm installed, highest version first
// within each root ($NVM_DIR, ~/.nvm, $FNM_DIR, the data folder's fnm, ~/.fnm).
std::vector<std::filesystem::path> node_version_bin_folders(const platform::Environment& environment,
                                                            const std::filesystem::path& home);

// The folders searched for the executable and the package near it, in order.
std::vector<std::filesystem::path> codex_search_folders(const platform::Environment& environment);

// The node_modules folders in which "@openai/codex" may lie, in order (none without a home folder).
std::vector<std::filesystem::path> codex_package_roots(const platform::Environment& environment);

// The absolute path of the executable, or nothing.
std::optional<std::filesystem::path> find_codex_executable(
    const platform::Environment& environment = platform::process_environment());

// The folder's entries, highest version first (at most 32), each with `suffix` appended when
// it is not empty. An unreadable folder gives nothing.
std::vector<std::filesystem::path> list_subdirectories(const std::filesystem::path& folder, std::string_view suffix);

// Entry names sorted by version key, highest first; equal keys keep their order. The key: the
// name without leading "v"s, split at ".", each piece an unsigned number or 0.
void sort_by_version(std::vector<std::string>& names);

// The platform executable inside a package folder of the tool, or nothing (at most 24 probes).
std::optional<std::filesystem::path> find_vendor_codex_binary(std::span<const CodexPlatform> platforms,
                                                              std::string_view executable,
                                                              const std::filesystem::path& package);

// A regular file, executable by the user, that is not a Volta shim and does not begin with "#!".
bool is_native_executable(const std::filesystem::path& path);

}  // namespace tallyvane::providers
