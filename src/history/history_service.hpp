#pragma once
// The process-wide state of the usage history: where the per-log extracts are kept. Registered at
// start-up, before the application is built; the history command receives it as its `service`.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tallyvane::history {

inline constexpr std::string_view k_extract_folder_name = "history-extract-v1";

struct HistoryService {
  // None: extracts are not kept on disk.
  std::optional<std::filesystem::path> extract_folder;
};

// "<data folder>/history-extract-v1", created with any missing parents. None when the data
// folder is unknown, when that path is a symbolic link (whatever it points to), or when the
// folder cannot be created. Writes no message.
std::optional<std::filesystem::path> prepare_extract_folder(const std::optional<std::filesystem::path>& data_folder);

}  // namespace tallyvane::history
