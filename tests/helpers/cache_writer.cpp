// Rewrites one of the program's cache files over and over until it is killed, so a test can
// kill it in the middle of a write and check what is left on disk.
//   cache_writer snapshots <data folder>
//   cache_writer cooldowns <file>
#include <cstdio>
#include <string_view>

#include "core/cooldown_store.hpp"
#include "core/snapshot_store.hpp"
#include "util/clock.hpp"

using namespace tallyvane;

namespace {

core::CredentialFingerprint fingerprint(std::uint8_t seed) {
  core::CredentialFingerprint bytes{};
  bytes.fill(seed);
  return bytes;
}

[[noreturn]] void rewrite_snapshots(const std::filesystem::path& data_folder) {
  core::SnapshotStore store;
  store.path = data_folder / core::k_snapshot_file_name;
  const std::int64_t now = util::unix_now_ms();
  for (int round = 0;; ++round) {
    for (std::size_t i = 0; i < core::k_max_saved_snapshots; ++i) {
      core::Snapshot reading;
      reading.id = core::CoreProvider::cursor;
      reading.name = "Cursor";
      reading.fetched_at = now;
      // Large enough that one write takes a while.
      for (int m = 0; m < 150; ++m)
        reading.metrics.push_back({"Window " + std::to_string(m), static_cast<double>(round % 2), now + 86'400'000, 60});
      store.entries["token:" + std::to_string(i)] = core::SavedSnapshot{{}, std::move(reading)};
    }
    core::write_snapshots_file(store);
    if (round == 0) std::puts("written"), std::fflush(stdout);
  }
}

[[noreturn]] void rewrite_cooldowns(const std::filesystem::path& path) {
  core::CooldownStore store;
  store.path = path;
  const std::int64_t now = util::unix_now_ms();
  for (int round = 0;; ++round) {
    store.entries.clear();
    for (std::size_t i = 0; i < core::k_max_cooldowns; ++i)
      store.entries["key-" + std::to_string(i)] =
          core::CooldownEntry{now + 3'600'000 + round % 2, core::fingerprint_digest_hex(fingerprint(1))};
    core::write_cooldowns(store);
    if (round == 0) std::puts("written"), std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view kind = argv[1];
  if (kind == "snapshots") rewrite_snapshots(argv[2]);
  if (kind == "cooldowns") rewrite_cooldowns(argv[2]);
  return 2;
}
