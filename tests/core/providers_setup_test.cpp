/*
 * Checks how the shared provider state is put together: the HTTP client is built first with the
 * system certificate folder and once more without it, and both stores are loaded from the data
 * folder if one is given. Tests replace the client factory or the clock to steer this. The restart
 * test writes real files, moves the clock and lets setup load them.
 */
#include <gtest/gtest.h>

#include "core/providers_setup.hpp"
#include "support/fake_clock.hpp"
#include "support/fingerprints.hpp"
#include "support/file_state.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::core {
namespace {

constexpr std::int64_t k_now = 1'700'000'000'000;

CredentialFingerprint fingerprint(std::uint8_t seed) { return testing::fingerprint_of(seed); }

TEST(BuildProviderClient, NamesTheProductAndLimitsTheWholeExchange) {
  const util::HttpClientSettings settings = build_provider_client();
  EXPECT_EQ(settings.user_agent, "Tallyvane/0.1.5");
  EXPECT_EQ(settings.total_timeout, std::chrono::seconds(15));
  EXPECT_TRUE(settings.use_system_ca_folder);
  EXPECT_FALSE(settings.ca_bundle);
}

TEST(SetupProvidersState, RebuildsTheClientWithoutTheSystemFolderOnce) {
  std::vector<bool> attempts;
  ProvidersSetup setup;
  // This factory notes each attempt and fails as long as the system folder is wanted, which forces
  // the second attempt. It holds attempts by reference, so the vector must outlive the setup call.
  setup.build_client = [&](const util::HttpClientSettings& settings) -> std::expected<util::HttpClient, std::string> {
    attempts.push_back(settings.use_system_ca_folder);
    if (settings.use_system_ca_folder) return std::unexpected(std::string("no usable system certificate"));
    return util::HttpClient::build(settings);
  };
  auto state = setup_providers_state(std::move(setup));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(attempts, (std::vector<bool>{true, false}));
  EXPECT_FALSE((*state)->http.settings().use_system_ca_folder);
  EXPECT_EQ((*state)->http.settings().user_agent, "Tallyvane/0.1.5");
}

TEST(SetupProvidersState, FailsWithTheSecondAttemptsReason) {
  ProvidersSetup setup;
  int attempt = 0;
  setup.build_client = [&](const util::HttpClientSettings&) -> std::expected<util::HttpClient, std::string> {
    // The count is part of the reason, so the final message shows that the second failure is
    // reported and that the first is discarded.
    return std::unexpected("attempt " + std::to_string(++attempt));
  };
  auto state = setup_providers_state(std::move(setup));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "Provider networking could not be initialized: attempt 2");

  // The real client with a trust bundle that cannot be read fails both times the same way.
  testing::TempDir dir;
  // The factory is left at its default here, so the real client meets the missing file.
  ProvidersSetup unreadable;
  unreadable.client_settings.ca_bundle = dir / "missing.pem";
  auto real = setup_providers_state(std::move(unreadable));
  ASSERT_FALSE(real);
  // Only the beginning is compared, as the rest depends on the temporary folder.
  EXPECT_TRUE(real.error().starts_with("Provider networking could not be initialized: the certificate bundle "));
}

TEST(SetupProvidersState, LoadsPrunesAndRewritesBothStoresFromTheDataFolder) {
  testing::TempDir dir;
  const std::filesystem::path data = dir / "app.tallyvane.desktop";
  testing::FakeClock clock(k_now);
  {
    // The block ends the life of both stores before setup runs, so only what they saved to disk
    // can reach the new state.
    CooldownStore cooldowns = load_cooldowns(data / "usage-cooldowns-v2.json", clock.clock());
    store_cooldown(cooldowns, "token:codex", fingerprint(1), 600);
    // The 60 second cooldown ends before the clock moves on by 120 seconds, but the 600 second one
    // does not.
    store_cooldown(cooldowns, "token:cursor", fingerprint(1), 60);
    SnapshotStore snapshots = load_snapshot_store(data, k_now, clock.clock());
    Snapshot reading;
    reading.id = CoreProvider::cursor;
    reading.fetched_at = k_now;
    reading.metrics = {{"Monthly", 5, k_now + 3'600'000, std::nullopt}};
    save_snapshot(snapshots, "token:cursor", fingerprint(1), reading);
  }
  clock.advance(120'000);  // the Cursor cooldown has ended: the load prunes and rewrites

  ProvidersSetup setup;
  setup.data_folder = data;
  setup.clock = clock.clock();
  auto state = setup_providers_state(std::move(setup));
  ASSERT_TRUE(state) << state.error();
  (*state)->cooldowns.with([&](const CooldownStore& store) {
    EXPECT_EQ(active_cooldown(store, "token:codex", fingerprint(1)), k_now + 600'000);
    EXPECT_EQ(store.entries.size(), 1u);
  });
  // The file is checked as well as the memory, since the pruned table must also have been written
  // back.
  EXPECT_EQ(testing::file_state(data / "usage-cooldowns-v2.json")->bytes.find("token:cursor"), std::string::npos);
  (*state)->snapshots.with([](const SnapshotStore& store) { EXPECT_TRUE(store.entries.contains("token:cursor")); });

  // Key, fingerprint and provider match the saved reading. It is 120,000 ms old and its window
  // resets 3,480,000 ms from now, so it is still worth showing beside the error.
  ProviderError error = build_error_reply(**state, "The provider returned HTTP 500. Please try again later.", "token:cursor",
                                          fingerprint(1), CoreProvider::cursor);
  EXPECT_TRUE(error.last_snapshot) << "the last good reading survives a restart";
}

TEST(SetupProvidersState, KeepsEverythingInMemoryWithoutADataFolder) {
  // With no data folder set, neither store has a path, so there is no file for it to write.
  ProvidersSetup setup;
  auto state = setup_providers_state(std::move(setup));
  ASSERT_TRUE(state) << state.error();
  (*state)->cooldowns.with([](const CooldownStore& store) { EXPECT_FALSE(store.path); });
  (*state)->snapshots.with([](const SnapshotStore& store) { EXPECT_FALSE(store.path); });
}

}  // namespace
}  // namespace tallyvane::core
