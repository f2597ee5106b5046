/*
 * Checks the query that tells whether a connection's saved record still carries a given
 * generation; the reply is JSON true or false, or a rejection sentence. The fixture tests go
 * through `ask`, which hands the temporary store, a three-entry catalogue and two lock takers to
 * the query. One taker notes the keys it is asked for, the other takes real locks from a registry,
 * so a test can hold a provider's lock itself. The services are built anew on each call, so a
 * taker replaced by a test is in force from the next `ask`.
 */
#include "credentials/saved_connection_matches.hpp"

#include <future>
#include <map>

#include <gtest/gtest.h>

#include "additional/catalogue_finder.hpp"
#include "additional/provider_lock.hpp"
#include "credentials/store_fixture.hpp"
#include "credentials/messages.hpp"

namespace tallyvane::credentials {
namespace {

namespace msg = messages;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds lower-case hex letters on purpose: its upper-case form still passes the format check but
// is a different string.
const std::string k_generation = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// `std::less<>` lets `find` take the string_view without building a string. The three entries
// cover a usable provider, one under review and a local one that has no saved credential.
ProviderFinder small_catalogue() {
  return [](std::string_view id) -> std::expected<CatalogueEntry, std::string> {
    static const std::map<std::string, CatalogueEntry, std::less<>> entries = {
        {"openrouter", {"ready", "api"}}, {"research-one", {"research", "api"}}, {"localtool", {"ready", "local"}}};
    auto found = entries.find(id);
    if (found == entries.end()) return std::unexpected(std::string(msg::k_unknown_additional_provider));
    return found->second;
  };
}

class SavedConnectionMatches : public testing::StoreTest {
 protected:
  // The reply as its JSON text: true, false or the rejection's sentence.
  std::string ask(std::string_view connection_id, std::string_view generation = k_generation) {
    SavedConnectionServices services{store, small_catalogue(), take_lock, take_provider_lock};
    auto result = saved_connection_matches(services, connection_id, generation);
    return result ? result->text : result.error().value.text;
  }

  // Builds the expected text through `platform::reject`, so the comparison holds whatever form
  // that call gives the sentence.
  static std::string rejection(std::string_view sentence) { return platform::reject(sentence).error().value.text; }

  std::vector<std::string> locked_keys;
  // A non-null handle means the lock is held, so a dummy int is enough; null stands for failure.
  ConnectionLockTaker take_lock = [this](std::string_view key) -> HeldConnectionLock {
    locked_keys.emplace_back(key);
    return std::make_shared<int>(0);
  };
  additional::ProviderLockRegistry provider_locks;
  // The additional engine's provider lock, waited for as the command does.
  ConnectionLockTaker take_provider_lock = [this](std::string_view provider_id) -> HeldConnectionLock {
    // The deadline is worked out when the lock is asked for, so each wait gets the full allowance.
    return util::HeldKeyedLock::acquire_until(additional::provider_lock(provider_locks, provider_id),
                                              std::chrono::steady_clock::now() + k_saved_connection_lock_wait);
  };
};

TEST_F(SavedConnectionMatches, ChecksTheGenerationBeforeAnythingElse) {
  // Lengths 35, 37 and 0 fail, and so does a 36th character that is not hex. The id is unknown
  // too, so the settings message shows which check runs first.
  for (std::string generation : {std::string(35, 'a'), std::string(37, 'a'), std::string(35, 'a') + "g", std::string()}) {
    SCOPED_TRACE(generation);
    EXPECT_EQ(ask("no-such-connection", generation), rejection(msg::k_connection_settings_unavailable));
  }
  // Thirty-six dashes pass: the check looks at length and characters, not at where the dashes
  // stand.
  EXPECT_EQ(ask("no-such-connection", std::string(36, '-')), rejection(msg::k_unknown_saved_connection));
  EXPECT_EQ(ask("no-such-connection", "ABCDEF01-2345-6789-abcd-ef0123456789"), rejection(msg::k_unknown_saved_connection));
  EXPECT_TRUE(locked_keys.empty());
}

TEST_F(SavedConnectionMatches, ResolvesConnectionIdsExactly) {
  // Ids are case-sensitive. "external-" leaves an empty provider id, which the catalogue does not
  // know.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"Codex", msg::k_unknown_saved_connection},
      {"token:codex", msg::k_unknown_saved_connection},
      {"external-", msg::k_unknown_additional_provider},
      {"external-OpenRouter", msg::k_unknown_additional_provider},
      {"external-research-one", msg::k_provider_under_review},
      {"external-localtool", msg::k_no_saved_credential},
  };
  for (const auto& [id, message] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ask(id), rejection(message));
  }
}

TEST(ResolveSavedConnection, FollowsTheBuiltInCatalogue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"codex", "codex"},
      {"external-openrouter", "external-openrouter"},
      {"external-OpenRouter", std::string(msg::k_unknown_additional_provider)},
      {"external-duckai", std::string(msg::k_provider_under_review)},
      {"external-kiro", std::string(msg::k_no_saved_credential)},
      {"external-qoder", std::string(msg::k_no_saved_credential)},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    // Success and failure share one string column: a resolved id comes back unchanged, a refused
    // one gives its message.
    auto name = resolve_saved_connection(additional::catalogue_provider_finder(), id);
    EXPECT_EQ(name ? *name : name.error(), expected);
  }
}

TEST_F(SavedConnectionMatches, ComparesTheSavedGenerationByteForByte) {
  // With no file saved the answer is false, not a rejection.
  EXPECT_EQ(ask("cursor"), "false");
  EXPECT_EQ(locked_keys, std::vector<std::string>{"token:cursor"});

  save_record("cursor", R"({"provider":"cursor","credential":{"access_token":"t"},"generation":")" + k_generation + "\"}");
  EXPECT_EQ(ask("cursor"), "true");
  std::string upper = k_generation;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ask("cursor", upper), "false");

  // A record without a generation matches none.
  save_record("cursor", R"({"provider":"cursor","credential":{"access_token":"t"}})");
  EXPECT_EQ(ask("cursor"), "false");

  save_record("external-openrouter",
              R"({"provider":"external-openrouter","credential":["k",null],"generation":")" + k_generation + "\"}");
  EXPECT_EQ(ask("external-openrouter"), "true");
}

TEST_F(SavedConnectionMatches, RejectsRecordsItCannotVouchFor) {
  // The generation matches here, but a record naming another provider is rejected all the same.
  save_record("codex", R"({"provider":"cursor","credential":{"access_token":"t"},"generation":")" + k_generation + "\"}");
  EXPECT_EQ(ask("codex"), rejection(msg::k_credential_other_provider));
  save_record("codex", "[]");
  EXPECT_EQ(ask("codex"), rejection(msg::k_saved_token_unopened));
  // The file still holds "[]", yet the protection error is reported, since the record must be
  // opened before it can be parsed.
  fake->failure = platform::ProtectionError::unavailable;
  EXPECT_EQ(ask("codex"), rejection(msg::k_protection_failed));
  fake->failure.reset();

  take_lock = [](std::string_view) -> HeldConnectionLock { return nullptr; };
  EXPECT_EQ(ask("codex"), rejection(msg::k_saved_token_job_failed));
  take_provider_lock = [](std::string_view) -> HeldConnectionLock { return nullptr; };
  EXPECT_EQ(ask("external-openrouter"), rejection(msg::k_saved_token_job_failed));
}

TEST_F(SavedConnectionMatches, WaitsForAChangeOfTheSameProviderUnderWay) {
  // The key is the bare provider id, without "external-", which is what the query passes to its
  // provider lock taker.
  auto change = additional::HeldProviderLock::acquire(additional::provider_lock(provider_locks, "openrouter"),
                                                      std::chrono::steady_clock::now() + 1s);
  ASSERT_TRUE(change);
  auto answer = std::async(std::launch::async, [&] { return ask("external-openrouter"); });
  // Still waiting after 100 ms shows that the query is blocked on the lock; this must stay shorter
  // than its own lock wait.
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);

  // The change commits while the check waits; the check then sees the new record.
  save_record("external-openrouter",
              R"({"provider":"external-openrouter","credential":["k",null],"generation":")" + k_generation + "\"}");
  // Release comes after the save. The other way round, the query could find no record and answer
  // false.
  change.reset();
  EXPECT_EQ(answer.get(), "true");
}

}  // namespace
}  // namespace tallyvane::credentials
