#pragma once
// The process-wide state of the usage history: where the per-log extracts are kept, the extract
// store with its memory cache, the 60-second cache of finished reports and one scan lock per
// profile. Registered at start-up, before the application is built; the history command receives
// it as its `service`.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "history/extract_store.hpp"
#include "history/history_scan.hpp"
#include "history/scan_log_file.hpp"
#include "util/fifo_mutex.hpp"
#include "util/synchronized.hpp"

namespace tallyvane::history {

inline constexpr std::string_view k_extract_folder_name = "history-extract-v1";

// "<data folder>/history-extract-v1", created with any missing parents. None when the data
// folder is unknown, when that path is a symbolic link (whatever it points to), or when the
// folder cannot be created. Writes no message.
std::optional<std::filesystem::path> prepare_extract_folder(const std::optional<std::filesystem::path>& data_folder);

struct HistorySettings {
  HistoryTime time;
  ScanOptions scan = [] {
    ScanOptions options;
    options.threads = default_scan_threads();
    return options;
  }();
  ExtractCacheLimits cache;
  std::chrono::milliseconds report_lifetime{60'000};
  std::size_t max_cached_reports = 16;
  // A call waits this long for the scan of the same profile before it gives up.
  std::chrono::milliseconds scan_lock_wait{300'000};
  // Told about every scan that ran (not about answers from the report cache): for the benchmark,
  // the report tool and tests. Called on the scanning thread.
  std::function<void(core::CoreProvider, const ScanTimings&)> scan_observer;
};

class HistoryService {
 public:
  // None: extracts are not kept on disk.
  explicit HistoryService(std::optional<std::filesystem::path> extract_folder = std::nullopt,
                          HistorySettings settings = {});
  HistoryService(const HistoryService&) = delete;
  HistoryService& operator=(const HistoryService&) = delete;

  // Start-up only, before the first scan: the folder start-up could set up.
  void use_extract_folder(std::optional<std::filesystem::path> folder) { m_extracts.use_folder(std::move(folder)); }

  const HistorySettings& settings() const { return m_settings; }
  ExtractStore& extracts() { return m_extracts; }
  util::KeyedLocks& scan_locks() { return m_scan_locks; }

  // The JSON text of a report cached under `key` that has not expired yet.
  std::optional<std::string> cached_report(const std::string& key) const;
  // Drops the expired reports, empties the cache when `max_cached_reports` or more would remain,
  // then keeps `json` under `key` for the report lifetime.
  void cache_report(const std::string& key, std::string json);

 private:
  struct CachedReport {
    util::SteadyTime expires_at;
    std::string json;
  };

  HistorySettings m_settings;
  ExtractStore m_extracts;
  util::Synchronized<std::map<std::string, CachedReport>> m_reports;
  util::KeyedLocks m_scan_locks;
};

}  // namespace tallyvane::history
