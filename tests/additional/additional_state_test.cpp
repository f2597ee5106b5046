/*
 * Checks what the setup function makes of its settings: the HTTP client, the cooldown store and
 * the provider list. Tests that need saved data write it into a temporary folder first, because
 * the state is expected to hold it as soon as setup returns. Setup runs without a data folder, and
 * with a different list key, show what the state starts from otherwise.
 */
#include "additional/additional_state.hpp"

#include <gtest/gtest.h>

#include "additional/engine_fixture.hpp"
#include "support/fake_clock.hpp"
#include "support/fingerprints.hpp"
#include "support/temp_dir.hpp"
#include "util/cache_file.hpp"

namespace tallyvane::additional {
namespace {

constexpr std::int64_t k_now = 1'700'000'000'000;

TEST(SetupAdditionalState, FailsWithItsOwnPrefixAndTheSecondAttemptsReason) {
  AdditionalSetup setup;
  std::vector<bool> attempts;
  // Fails on purpose at each call and numbers its errors. Setup is expected to try with the system
  // CA folder, then once more without it, and to report only the second reason.
  setup.build_client = [&](const util::HttpClientSettings& settings) -> std::expected<util::HttpClient, std::string> {
    attempts.push_back(settings.use_system_ca_folder);
    return std::unexpected("attempt " + std::to_string(attempts.size()));
  };
  auto state = setup_additional_state(std::move(setup));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "Additional provider networking could not be initialized: attempt 2");
  EXPECT_EQ(attempts, (std::vector<bool>{true, false}));
}

TEST(SetupAdditionalState, LoadsTheCooldownsOfTheDataFolderOrKeepsThemInMemory) {
  testing::TempDir dir;
  testing::FakeClock clock(k_now);
  const auto fingerprint = testing::fingerprint_of(3);
  {
    // The inner scope ends this store before setup reads the same file, so the cooldown found
    // later came from disk.
    auto cooldowns = core::load_cooldowns(dir / "additional-cooldowns-v1.json", clock.clock());
    core::store_cooldown(cooldowns, "deepseek", fingerprint, 600);
  }

  AdditionalSetup setup;
  setup.data_folder = dir.path();
  setup.clock = clock.clock();
  auto state = setup_additional_state(std::move(setup));
  ASSERT_TRUE(state) << state.error();
  (*state)->cooldowns.with([&](const core::CooldownStore& store) {
    EXPECT_EQ(store.path, dir / "additional-cooldowns-v1.json");
    // Cooldowns are stored in seconds but end at a time in milliseconds: 600 becomes 600'000 past
    // `k_now`.
    EXPECT_EQ(core::active_cooldown(store, "deepseek", fingerprint), k_now + 600'000);
  });
  EXPECT_EQ((*state)->http.settings().user_agent, "Tallyvane/0.1.5");

  auto in_memory = setup_additional_state(AdditionalSetup{});
  ASSERT_TRUE(in_memory) << in_memory.error();
  (*in_memory)->cooldowns.with([](const core::CooldownStore& store) { EXPECT_EQ(store.path, std::nullopt); });
}

}  // namespace
}  // namespace tallyvane::additional

namespace tallyvane::additional {
namespace {

TEST(SetupAdditionalState, StartsFromTheVerifiedCachedListOfTheDataFolder) {
  tallyvane::testing::TempDir dir;
  tallyvane::testing::MinisignSigner signer;
  const std::string list = R"({"schema": 1, "version": 9, "providers": [{"id": "deepseek", "headers": {"X-A": "1"}}]})";
  // Must be written before setup runs, and the signature must cover the exact bytes of `list`.
  ASSERT_TRUE(util::write_cache_file(dir / "provider-list-v1.json",
                                     saved_provider_list_text(list, testing::signature_body(signer, list))));

  AdditionalSetup setup;
  setup.data_folder = dir.path();
  setup.list_settings.public_key = testing::key_line(signer);
  auto state = setup_additional_state(std::move(setup)).value();
  EXPECT_EQ(state->provider_list.current()->version, 9u);
  EXPECT_EQ(state->provider_list.cache_path(), dir / "provider-list-v1.json");

  AdditionalSetup other_key;  // the built-in key: empty, so no list verifies
  other_key.data_folder = dir.path();
  EXPECT_EQ(*setup_additional_state(std::move(other_key)).value()->provider_list.current(), (ProviderPatchSet{1, {}}));
}

}  // namespace
}  // namespace tallyvane::additional
