#pragma once
// The rows of each session log, kept so that a log is parsed once while it keeps its size and
// modification time: a bounded in-memory cache of shared extracts, and one extract file per log
// in history-extract-v1.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "history/extract_file.hpp"
#include "history/log_file.hpp"
#include "history/log_reader.hpp"
#include "history/scan_log_file.hpp"
#include "history/usage_row.hpp"
#include "util/synchronized.hpp"

namespace tallyvane::history {

using SharedExtract = std::shared_ptr<const FileExtract>;

// Bounds of the in-memory cache: rows, not bytes. Crossing a limit evicts the least recently used
// entries down to the target, so eviction does not run at every insertion.
struct ExtractCacheLimits {
  std::size_t max_rows_per_extract = 62'500;  // a larger extract is served by its file only
  std::uint64_t row_limit = 250'000;
  std::uint64_t row_target = 187'500;
  std::size_t entry_limit = 10'000;
  std::size_t entry_target = 7'500;
};

// A log as the cache knows it: the provider and the path compared component by component.
struct ExtractKey {
  LogProvider provider = LogProvider::codex;
  std::string path;  // the path's components joined by '/', without empty or "." components

  friend bool operator==(const ExtractKey&, const ExtractKey&) = default;
};
ExtractKey make_extract_key(LogProvider provider, const std::filesystem::path& log_path);

// What makes an extract valid for a log.
struct LogStamp {
  std::uint64_t len = 0;
  FileTime modified;

  friend bool operator==(const LogStamp&, const LogStamp&) = default;
};

// Where load_file_extract found a log's rows.
enum class ExtractOrigin : std::uint8_t { memory, extract_file, parsed };

// Parses an open log from its start, at most its recorded size, decoding a ".jsonl.zst".
FileExtract parse_log(LogProvider provider, const OpenLog& log, ReadBudget& budget, const HistoryTime& time);

class ExtractStore {
 public:
  // Without a folder nothing is read from or written to disk.
  ExtractStore(std::optional<std::filesystem::path> folder, HistoryTime time, ExtractCacheLimits limits = {});
  ExtractStore(const ExtractStore&) = delete;
  ExtractStore& operator=(const ExtractStore&) = delete;

  const std::optional<std::filesystem::path>& folder() const { return m_folder; }
  // Before the first load only (start-up): the folder is read without the lock.
  void use_folder(std::optional<std::filesystem::path> folder) { m_folder = std::move(folder); }
  const HistoryTime& time() const { return m_time; }
  // The local UTC offset in seconds now.
  std::int32_t current_zone() const;

  // Run at the start of every scan: a changed local UTC offset empties the memory cache.
  void check_zone();

  // The rows of one log: from memory, else from a valid extract file, else parsed (and then kept
  // and written when cacheable). Takes over the open log and closes it. Never fails.
  SharedExtract load_file_extract(LogProvider provider, OpenLog log, ReadBudget& budget,
                                  ExtractOrigin* origin = nullptr);

  // The steps of load_file_extract, for a scan that reads several logs at once.
  SharedExtract find_in_memory(const ExtractKey& key, const LogStamp& stamp);
  // Reads no state: safe without the lock, since extract files are replaced by rename.
  std::optional<FileExtract> read_extract_file(LogProvider provider, const std::filesystem::path& log_path,
                                               const LogStamp& stamp) const;
  // The text of the log's extract file, or nothing when no file is to be written (no folder, a
  // modification time before 1970, a text over 16 MiB).
  std::optional<std::string> extract_file_text(const FileExtract& extract, const LogStamp& stamp) const;
  // Writes the extract file from `text` (when given) and keeps the extract in memory.
  void store_parsed(const ExtractKey& key, LogProvider provider, const std::filesystem::path& log_path,
                    const LogStamp& stamp, SharedExtract extract, const std::optional<std::string>& text);
  void remember_extract(const ExtractKey& key, const LogStamp& stamp, SharedExtract extract);

  struct Stats {
    std::size_t entries = 0;
    std::uint64_t total_rows = 0;
  };
  Stats stats() const;
  bool holds(const ExtractKey& key) const;

 private:
  struct Entry {
    LogStamp stamp;
    SharedExtract extract;
    std::uint64_t last_used = 0;
  };
  struct KeyHash {
    std::size_t operator()(const ExtractKey& key) const noexcept;
  };
  struct State {
    std::optional<std::int32_t> known_zone;
    std::unordered_map<ExtractKey, Entry, KeyHash> entries;
    std::uint64_t total_rows = 0;
    std::uint64_t clock = 0;
  };

  void remember_locked(State& state, const ExtractKey& key, const LogStamp& stamp, SharedExtract extract) const;
  void write_extract_file(LogProvider provider, const std::filesystem::path& log_path, const std::string& text) const;

  std::optional<std::filesystem::path> m_folder;
  const HistoryTime m_time;
  const ExtractCacheLimits m_limits;
  util::Synchronized<State> m_state;
};

}  // namespace tallyvane::history
