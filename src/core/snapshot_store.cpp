/*
 * Keeps the last reading of each key in a map and mirrors the map to a file. Loading reads, parses
 * all or nothing, prunes, and writes back only if the prune changed something. Saving filters the
 * new reading, prunes the stored ones, makes room, inserts and then writes. Loading judges ages by
 * the caller's `now`, while saving asks the store's own clock.
 */
#include "core/snapshot_store.hpp"

#include <algorithm>
#include <cmath>

#include "util/cache_file.hpp"
#include "util/file_io.hpp"
#include "util/json_read.hpp"
#include "util/json_writer.hpp"

namespace tallyvane::core {
namespace {

// Five minutes; an age of exactly 300,000 still counts as young.
constexpr std::int64_t k_young_reading_ms = 300'000;

// Reverses the number array that snapshots_file_text writes: exactly 32 whole numbers from 0 to
// 255. A shorter list, 256 or -1 gives none.
std::optional<util::Sha256Digest> read_digest(const nlohmann::json& value) {
  util::Sha256Digest digest{};
  if (!value.is_array() || value.size() != digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (!value[i].is_number_unsigned() || value[i].get<std::uint64_t>() > 255) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(value[i].get<std::uint64_t>());
  }
  return digest;
}

// Counts each entry as its windows plus one, so an entry with 3 windows weighs 4. Pruning only
// removes, so an equal total before and after proves that nothing changed.
std::size_t weight(const SavedSnapshots& entries) {
  std::size_t total = 0;
  for (const auto& [key, saved] : entries) total += saved.snapshot.metrics.size() + 1;
  return total;
}

}  // namespace

// fetched_at can come from the file and take any signed 64-bit value; with now at 1, the lowest
// one would overflow. A reading from the future gives a negative age, not none.
std::optional<std::int64_t> reading_age(std::int64_t now, std::int64_t fetched_at) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, fetched_at, &age)) return std::nullopt;
  return age;
}

std::optional<SavedSnapshots> parse_snapshots_file(std::string_view text) {
  auto document = util::parse_json_last_wins_at(text, {"entries"});
  if (!document || !document->is_object()) return std::nullopt;
  auto entries = document->find("entries");
  if (entries == document->end() || !entries->is_object()) return std::nullopt;

  SavedSnapshots parsed;
  for (const auto& [key, entry] : entries->items()) {
    if (!entry.is_object()) return std::nullopt;
    auto fingerprint = entry.find("fingerprint");
    auto snapshot = entry.find("snapshot");
    if (fingerprint == entry.end() || snapshot == entry.end()) return std::nullopt;
    auto digest = read_digest(*fingerprint);
    auto reading = read_snapshot(*snapshot);
    if (!digest || !reading) return std::nullopt;
    parsed.insert_or_assign(key, SavedSnapshot{*digest, std::move(*reading)});
  }
  return parsed;
}

SnapshotStore load_snapshot_store(const std::optional<std::filesystem::path>& data_folder, std::int64_t now,
                                  util::Clock clock) {
  SnapshotStore store;
  store.clock = std::move(clock);
  if (!data_folder) return store;
  store.path = *data_folder / k_snapshot_file_name;
  // When reading or parsing fails, entries stays empty, the prune finds nothing to remove, and the
  // file on disk is left as it is.
  if (auto text = util::read_file_capped(*store.path, k_max_snapshot_file_bytes)) {
    if (auto entries = parse_snapshots_file(*text)) store.entries = std::move(*entries);
  }
  if (prune_saved_snapshots(store, now)) write_snapshots_file(store);
  return store;
}

bool prune_saved_snapshots(SnapshotStore& store, std::int64_t now) {
  const std::size_t before = weight(store.entries);
  for (auto entry = store.entries.begin(); entry != store.entries.end();) {
    Snapshot& reading = entry->second.snapshot;
    const auto age = reading_age(now, reading.fetched_at);
    // The test for no age must stand before the dereferences.
    bool remove = !age || *age < 0 || *age > k_max_saved_age_ms || reading.metrics.empty();
    if (!remove) {
      const bool young = *age <= k_young_reading_ms;
      // With now at 1,000,000 and fetched_at at 600,000 the age is 400,000, so a window without a
      // reset time goes; one that resets at 1,000,001 stays and one at 1,000,000 goes.
      std::erase_if(reading.metrics, [&](const Metric& metric) {
        if (!metric.reset_at) return !young;
        return *metric.reset_at <= now;
      });
      remove = reading.metrics.empty();
    }
    entry = remove ? store.entries.erase(entry) : std::next(entry);
  }
  // save_snapshot evicts before it adds a 17th key, so this catches a loaded file that holds more.
  if (store.entries.size() > k_max_saved_snapshots) store.entries.clear();
  return weight(store.entries) != before;
}

std::string snapshots_file_text(const SnapshotStore& store) {
  util::JsonWriter writer;
  writer.begin_object().key("entries").begin_object();
  for (const auto& [key, saved] : store.entries) {
    writer.key(key).begin_object();
    writer.key("fingerprint").begin_array();
    for (std::uint8_t byte : saved.fingerprint) writer.unsigned_integer(byte);
    writer.end_array();
    writer.key("snapshot");
    snapshot_to_json(writer, saved.snapshot);
    writer.end_object();
  }
  writer.end_object().end_object();
  return std::move(writer).take();
}

void write_snapshots_file(const SnapshotStore& store) {
  if (!store.path) return;
  (void)util::write_cache_file(*store.path, snapshots_file_text(store));
}

void save_snapshot(SnapshotStore& store, std::string key, const CredentialFingerprint& fingerprint, Snapshot reading) {
  reading.claude_extra_usage.reset();
  // A share that is not finite is written as null, which the reader refuses: one such window
  // would make the whole file unreadable at the next start. It could never be offered anyway.
  std::erase_if(reading.metrics, [](const Metric& metric) { return !std::isfinite(metric.used_percent); });
  if (reading.metrics.empty()) {
    remove_saved_snapshot(store, key);
    return;
  }
  // Pruning first lets expired entries free a place before a living one is evicted. The result is
  // ignored because the file is rewritten below anyway.
  prune_saved_snapshots(store, store.clock.unix_ms());
  // Replacing an existing key needs no room, so a full store evicts only for a new key.
  if (store.entries.size() >= k_max_saved_snapshots && !store.entries.contains(key)) {
    // The map is in key order, so the first of equal fetchedAt values is the first key.
    auto oldest = std::min_element(store.entries.begin(), store.entries.end(), [](const auto& a, const auto& b) {
      return a.second.snapshot.fetched_at < b.second.snapshot.fetched_at;
    });
    store.entries.erase(oldest);
  }
  store.entries.insert_or_assign(std::move(key), SavedSnapshot{fingerprint_digest(fingerprint), std::move(reading)});
  write_snapshots_file(store);
}

void remove_saved_snapshot(SnapshotStore& store, std::string_view key) {
  auto found = store.entries.find(key);
  if (found == store.entries.end()) return;
  store.entries.erase(found);
  write_snapshots_file(store);
}

}  // namespace tallyvane::core
