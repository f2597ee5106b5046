/*
 * Answers a request for one profile's token history with report JSON. The window length and the
 * folder are checked first, then the profile's scan lock is taken, then the report cache is
 * consulted, and the logs are scanned only on a miss. A new report is cached before it is
 * returned. Requests that fail along the way get a rejection with a message and add nothing to the
 * cache.
 */
#include "history/read_usage_history.hpp"

#include <algorithm>
#include <exception>

#include "providers/profile_folders.hpp"
#include "util/utf8.hpp"

namespace tallyvane::history {

HistoryReport run_history_scan_job(core::CoreProvider provider, const std::optional<std::filesystem::path>& folder,
                                   std::uint32_t days, ExtractStore& store, const ScanOptions& options,
                                   ScanTimings* timings) {
  std::vector<std::filesystem::path> roots;
  if (folder) {
    if (provider == core::CoreProvider::codex) {
      roots = {*folder / "sessions", *folder / "archived_sessions"};
    } else {
      roots = {*folder / "projects"};
    }
  }
  const HistoryTime& time = store.time();
  util::CalendarDate today = util::local_date_at(time.clock.unix_ms(), time.utc_offset_at);
  return scan_usage_history(provider, roots, today, days, store, options, timings);
}

platform::CommandResult read_usage_history(HistoryService& service, const HistoryRequest& request,
                                           const platform::Environment& environment) {
  std::uint32_t days = request.days.value_or(30);
  if (std::find(k_report_windows.begin(), k_report_windows.end(), days) == k_report_windows.end()) {
    return platform::reject(k_window_message);
  }

  std::optional<std::filesystem::path> folder;
  if (request.provider != core::CoreProvider::cursor) {
    auto resolved = providers::resolve_provider_directory(request.provider, request.config_directory, environment);
    if (!resolved) return platform::reject(resolved.error());
    folder = std::move(*resolved);
  }

  // The window length is left out, so a 30 and a 90 day request for one folder wait for each
  // other, while cache_key keeps their reports apart.
  std::string scan_key = std::string(core::core_provider_id(request.provider)) + ":" +
                         (folder ? util::to_valid_utf8(folder->native()) : std::string());
  std::string cache_key = scan_key + ":" + std::to_string(days);

  auto held = util::HeldKeyedLock::acquire_until(service.scan_locks().lock_for(scan_key),
                                                 std::chrono::steady_clock::now() + service.settings().scan_lock_wait);
  if (!held) return platform::reject(k_history_failed_message);

  // Looked up only once the lock is held: a caller that waited for an identical request finds the
  // report just stored instead of scanning again.
  if (auto cached = service.cached_report(cache_key)) return platform::JsonText{std::move(*cached)};

  std::string json;
  try {
    ScanTimings timings;
    json = history_report_json(
        run_history_scan_job(request.provider, folder, days, service.extracts(), service.settings().scan, &timings));
    // Inside the try, so an observer that throws a std::exception also ends in a rejection with
    // nothing cached.
    if (service.settings().scan_observer) service.settings().scan_observer(request.provider, timings);
  } catch (const std::exception&) {
    // Out of memory or a failure of the library underneath: nothing is cached.
    return platform::reject(k_history_failed_message);
  }
  service.cache_report(cache_key, json);
  return platform::JsonText{std::move(json)};
}

}  // namespace tallyvane::history
