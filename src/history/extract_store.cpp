/*
 * Looks for a log's rows in three places in turn: the map in memory, the log's extract file, and a
 * parse of the log itself. What a later place yields is kept in the earlier ones, except that a
 * parse not marked cacheable is only returned. A map entry counts only while the log's size and
 * modification time equal its stamp; for extract files the UTC offset is part of the stamp too.
 * The map, its row total and its use counter are touched only inside m_state.with, while parsing
 * and reading extract files happen outside it.
 */
#include "history/extract_store.hpp"

#include <algorithm>
#include <vector>

#include "util/file_io.hpp"

namespace tallyvane::history {

// Works on the text alone and never asks the file system: "/a//b/./c/" becomes "/a/b/c", and
// "a/./b" becomes "a/b". A ".." component is kept as it is, so "/a/../b" and "/b" are different
// keys.
ExtractKey make_extract_key(LogProvider provider, const std::filesystem::path& log_path) {
  const std::string& text = log_path.native();
  ExtractKey key{provider, {}};
  key.path.reserve(text.size());
  if (text.starts_with('/')) key.path += '/';
  std::size_t start = 0;
  // A path that ends in '/' gets one last pass with start equal to the size. Its part is empty and
  // is skipped, and start then passes the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!key.path.empty() && key.path.back() != '/') key.path += '/';
      key.path += part;
    }
    start = end + 1;
  }
  return key;
}

std::size_t ExtractStore::KeyHash::operator()(const ExtractKey& key) const noexcept {
  return std::hash<std::string>{}(key.path) ^ static_cast<std::size_t>(key.provider);
}

FileExtract parse_log(LogProvider provider, const OpenLog& log, ReadBudget& budget, const HistoryTime& time) {
  FileByteSource file(log.fd.get(), log.size);
  if (!is_compressed_log_name(log.path)) {
    LogReader reader(file, budget);
    return scan_log_file(reader, provider, time);
  }
  auto decoded = ZstdByteSource::create(file);
  if (!decoded) return FileExtract{{}, true, false};
  LogReader reader(*decoded, budget);
  return scan_log_file(reader, provider, time);
}

ExtractStore::ExtractStore(std::optional<std::filesystem::path> folder, HistoryTime time, ExtractCacheLimits limits)
    : m_folder(std::move(folder)), m_time(std::move(time)), m_limits(limits) {}

std::int32_t ExtractStore::current_zone() const {
  std::int64_t ms = m_time.clock.unix_ms();
  // Division truncates toward zero, so a negative remainder needs one second less to round down:
  // -1500 ms gives -1 - 1 = -2, while -2000 ms stays at -2.
  std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  return m_time.utc_offset_at(seconds);
}

// Entries in memory carry no offset of their own, so a change can only be handled by dropping them
// all. The first call finds no known zone and merely records it.
void ExtractStore::check_zone() {
  std::int32_t zone = current_zone();
  m_state.with([&](State& state) {
    if (state.known_zone && *state.known_zone != zone) {
      state.entries.clear();
      state.total_rows = 0;
    }
    state.known_zone = zone;
  });
}

SharedExtract ExtractStore::load_file_extract(LogProvider provider, OpenLog log, ReadBudget& budget,
                                             ExtractOrigin* origin) {
  // Stands in when the caller passes no origin. The origin is set before each attempt, so the
  // value left at the return names the place that answered.
  ExtractOrigin ignored{};
  ExtractOrigin& found = origin ? *origin : ignored;
  ExtractKey key = make_extract_key(provider, log.path);
  LogStamp stamp{log.size, log.modified};
  found = ExtractOrigin::memory;
  if (SharedExtract hit = find_in_memory(key, stamp)) return hit;
  found = ExtractOrigin::extract_file;
  if (auto stored = read_extract_file(provider, log.path, stamp)) {
    auto extract = std::make_shared<const FileExtract>(std::move(*stored));
    remember_extract(key, stamp, extract);
    return extract;
  }
  found = ExtractOrigin::parsed;
  auto extract = std::make_shared<const FileExtract>(parse_log(provider, log, budget, m_time));
  // Such an extract is neither remembered nor written, so the next load of this log parses it
  // again.
  if (!extract->cacheable) return extract;
  store_parsed(key, provider, log.path, stamp, extract, extract_file_text(*extract, stamp));
  return extract;
}

SharedExtract ExtractStore::find_in_memory(const ExtractKey& key, const LogStamp& stamp) {
  return m_state.with([&](State& state) -> SharedExtract {
    ++state.clock;
    auto it = state.entries.find(key);
    // An entry with an outdated stamp is a miss but stays in the map; remember_locked replaces it
    // once the log has been loaded again.
    if (it == state.entries.end() || it->second.stamp != stamp) return nullptr;
    it->second.last_used = state.clock;
    return it->second.extract;
  });
}

std::optional<FileExtract> ExtractStore::read_extract_file(LogProvider provider, const std::filesystem::path& log_path,
                                                           const LogStamp& stamp) const {
  if (!m_folder) return std::nullopt;
  auto modified = modified_time_text(stamp.modified);
  if (!modified) return std::nullopt;  // such a log never has a valid extract file
  // Not following links at the last component refuses links; folders and devices are refused too.
  auto text = util::read_file_capped(extract_cache_path(*m_folder, provider, log_path), k_max_extract_file_bytes,
                                     util::FollowLinks::no);
  if (!text) return std::nullopt;
  return read_stored_extract(*text, ExtractStamp{stamp.len, *modified, current_zone()});
}

std::optional<std::string> ExtractStore::extract_file_text(const FileExtract& extract, const LogStamp& stamp) const {
  if (!m_folder) return std::nullopt;
  auto modified = modified_time_text(stamp.modified);
  if (!modified) return std::nullopt;
  std::string text = write_stored_extract(extract, ExtractStamp{stamp.len, *modified, current_zone()});
  // The same cap applies when reading, so a longer text would produce a file that could not be
  // read back.
  if (text.size() > k_max_extract_file_bytes) return std::nullopt;
  return text;
}

void ExtractStore::store_parsed(const ExtractKey& key, LogProvider provider, const std::filesystem::path& log_path,
                                const LogStamp& stamp, SharedExtract extract, const std::optional<std::string>& text) {
  // The write happens under the lock, so threads of this store write one after another and do not
  // meet on the same temporary name.
  m_state.with([&](State& state) {
    if (text) write_extract_file(provider, log_path, *text);
    remember_locked(state, key, stamp, std::move(extract));
  });
}

void ExtractStore::write_extract_file(LogProvider provider, const std::filesystem::path& log_path,
                                      const std::string& text) const {
  // Needs a folder to be set. extract_file_text gives no text without one, which keeps
  // store_parsed from coming here.
  std::filesystem::path target = extract_cache_path(*m_folder, provider, log_path);
  // A temporary name that exists already belongs to a writer of this process id: leave it alone.
  // No failure is reported: the extract in memory stays valid, and the next parse tries again.
  (void)util::write_file_atomically(
      target, util::temp_path_with_pid(target), text,
      util::AtomicWriteOptions{0600, util::TempCreation::exclusive, util::Durability::page_cache});
}

void ExtractStore::remember_extract(const ExtractKey& key, const LogStamp& stamp, SharedExtract extract) {
  m_state.with([&](State& state) { remember_locked(state, key, stamp, std::move(extract)); });
}

void ExtractStore::remember_locked(State& state, const ExtractKey& key, const LogStamp& stamp,
                                   SharedExtract extract) const {
  // The old entry goes first, even when the new extract turns out too large to keep, so no
  // outdated rows remain and the total does not count this log twice.
  if (auto old = state.entries.find(key); old != state.entries.end()) {
    state.total_rows -= old->second.extract->rows.size();
    state.entries.erase(old);
  }
  std::size_t rows = extract->rows.size();
  if (rows > m_limits.max_rows_per_extract) return;
  ++state.clock;
  state.entries.emplace(key, Entry{stamp, std::move(extract), state.clock});
  state.total_rows += rows;
  if (state.total_rows <= m_limits.row_limit && state.entries.size() <= m_limits.entry_limit) return;

  // The pointers refer to keys inside the map. Erasing from an unordered_map leaves its other
  // elements in place, so the pointers still to be visited stay valid.
  std::vector<std::pair<std::uint64_t, const ExtractKey*>> by_age;
  by_age.reserve(state.entries.size());
  for (const auto& [entry_key, entry] : state.entries) by_age.emplace_back(entry.last_used, &entry_key);
  std::sort(by_age.begin(), by_age.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [last_used, oldest] : by_age) {
    // Both targets must be met. With the default limits, the 10,001st entry makes the 2,501 least
    // recently used go, leaving 7,500, and more if the rows are still above 187,500. The entry
    // just added has the highest clock value and so comes last.
    if (state.total_rows <= m_limits.row_target && state.entries.size() <= m_limits.entry_target) break;
    auto it = state.entries.find(*oldest);
    state.total_rows -= it->second.extract->rows.size();
    state.entries.erase(it);
  }
}

ExtractStore::Stats ExtractStore::stats() const {
  return m_state.with([](const State& state) { return Stats{state.entries.size(), state.total_rows}; });
}

// Tells only that the key is present: the stamp is not compared and the entry's last use does not
// change.
bool ExtractStore::holds(const ExtractKey& key) const {
  return m_state.with([&](const State& state) { return state.entries.contains(key); });
}

}  // namespace tallyvane::history
