#pragma once
// The last good reading of each connection that persists its readings, mirrored to
// quota-snapshots-v1.json so that a failed lookup can still offer one after a restart. An entry
// keeps a digest of the credential's fingerprint and is offered only while it matches.
//
// Every operation runs with the owner's lock held, the file write included.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/credential_digest.hpp"
#include "core/snapshot.hpp"
#include "util/clock.hpp"
#include "util/sha256.hpp"

namespace tallyvane::core {

inline constexpr std::string_view k_snapshot_file_name = "quota-snapshots-v1.json";
inline constexpr std::size_t k_max_saved_snapshots = 16;
inline constexpr std::uint64_t k_max_snapshot_file_bytes = 1'048'576;
inline constexpr std::int64_t k_max_saved_age_ms = 86'400'000;

struct SavedSnapshot {
  util::Sha256Digest fingerprint;  // SHA-256 of the fingerprint's 32 bytes, never the bytes
  Snapshot snapshot;               // never with claudeExtraUsage once saved

  bool operator==(const SavedSnapshot&) const = default;
};

using SavedSnapshots = std::map<std::string, SavedSnapshot, std::less<>>;

struct SnapshotStore {
  std::optional<std::filesystem::path> path;  // none: memory only, never written
  SavedSnapshots entries;
  util::Clock clock;
};

// now - fetched_at, or none when it would overflow.
std::optional<std::int64_t> reading_age(std::int64_t now, std::int64_t fetched_at);

// Reads at most 1 MiB of the data folder's file (larger, unreadable or invalid: empty), prunes
// with `now` and rewrites the file only when the prune removed something.
SnapshotStore load_snapshot_store(const std::optional<std::filesystem::path>& data_folder, std::int64_t now,
                                  util::Clock clock = {});

// The file's entries; any error anywhere gives none. A key given twice: the later entry counts.
std::optional<SavedSnapshots> parse_snapshots_file(std::string_view text);

// Removes entries that are in the future, older than a day, or left without windows (an entry
// older than 300,000 ms keeps only windows with a reset time after now; a younger one drops only
// windows whose reset time has come); 17 or more left: removes all. True when anything changed.
bool prune_saved_snapshots(SnapshotStore& store, std::int64_t now);

// The compact file text: {"entries":{key:{"fingerprint":[32 bytes],"snapshot":{...}},...}}.
std::string snapshots_file_text(const SnapshotStore& store);

// Rewrites the file through a temporary sibling; failures are silent.
void write_snapshots_file(const SnapshotStore& store);

// Stores a fresh reading (without claudeExtraUsage and without windows whose share is not
// finite) and rewrites the file. A reading left without windows removes the key instead. A 17th
// key evicts the entry with the oldest fetchedAt (among equal ones, the first key).
void save_snapshot(SnapshotStore& store, std::string key, const CredentialFingerprint& fingerprint, Snapshot reading);

// Removes the key and rewrites the file only when it was there.
void remove_saved_snapshot(SnapshotStore& store, std::string_view key);

}  // namespace tallyvane::core
