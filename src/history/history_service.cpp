/*
 * Picks the folder for the extracts and keeps finished report texts for a short time. A report's
 * expiry is fixed when it is stored and the lookup just tests it; expired entries stay in the map
 * until the next store removes them.
 */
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

// `m_settings` is declared before `m_extracts`, so it is already built when the store's
// constructor reads the time and cache limits from it. Keep that order of the members.
HistoryService::HistoryService(std::optional<std::filesystem::path> extract_folder, HistorySettings settings)
    : m_settings(std::move(settings)), m_extracts(std::move(extract_folder), m_settings.time, m_settings.cache) {}

std::optional<std::string> HistoryService::cached_report(const std::string& key) const {
  util::SteadyTime now = m_settings.time.clock.steady();
  return m_reports.with([&](const auto& reports) -> std::optional<std::string> {
    auto it = reports.find(key);
    if (it == reports.end() || now >= it->second.expires_at) return std::nullopt;
    return it->second.json;
  });
}

void HistoryService::cache_report(const std::string& key, std::string json) {
  util::SteadyTime now = m_settings.time.clock.steady();
  m_reports.with([&](auto& reports) {
    std::erase_if(reports, [&](const auto& entry) { return entry.second.expires_at <= now; });
    // Expired entries are gone by now, so they do not count. With the default of 16, a store that
    // finds 16 live reports leaves just the new one.
    if (reports.size() >= m_settings.max_cached_reports) reports.clear();
    reports.insert_or_assign(key, CachedReport{now + m_settings.report_lifetime, std::move(json)});
  });
}

}  // namespace tallyvane::history
