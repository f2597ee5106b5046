#pragma once
// The two bounded ways the device-history readers find a tool's files: one flat folder, or a tree
// of session folders walked depth first. Symbolic links are never followed below the root.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::local {

inline constexpr std::size_t k_flat_folder_entries = 1'000;
inline constexpr std::size_t k_session_folders = 2'000;
inline constexpr std::size_t k_session_folder_entries = 2'000;
inline constexpr std::size_t k_session_files = 1'000;
inline constexpr std::size_t k_session_depth = 8;

// A name matches when it has a '.' after its first byte and the text after its last '.' is
// exactly `extension`. Names that are not UTF-8 never match.
bool has_extension(std::string_view name, std::string_view extension);

// The files (anything but folders and links) of one folder whose names match, sorted by path.
std::expected<std::vector<std::filesystem::path>, std::string> list_usage_files(const std::filesystem::path& folder,
                                                                                std::string_view extension);

// The ".jsonl" files below `root`, down to folders 8 levels deep, sorted by path.
std::expected<std::vector<std::filesystem::path>, std::string> scan_session_files(const std::filesystem::path& root);

}  // namespace tallyvane::local
