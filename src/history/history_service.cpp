#include "history/history_service.hpp"

#include <system_error>

namespace tallyvane::history {

std::optional<std::filesystem::path> prepare_extract_folder(const std::optional<std::filesystem::path>& data_folder) {
  if (!data_folder) return std::nullopt;
  std::filesystem::path folder = *data_folder / k_extract_folder_name;
  std::error_code error;
  // A link could lead the extracts anywhere: it is not used, not even when it leads to a folder.
  if (std::filesystem::symlink_status(folder, error).type() == std::filesystem::file_type::symlink) {
    return std::nullopt;
  }
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder;
}

}  // namespace tallyvane::history
