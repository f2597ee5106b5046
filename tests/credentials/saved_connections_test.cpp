/*
 * Checks the jobs that sit between the commands and the sealed files: reading a built-in account's
 * token, and saving, opening and removing an additional provider's credential. Tests plant a
 * record with `save_record`, which skips the jobs' own checks, and then see how a job judges it.
 * The provider jobs take a bare id such as "openrouter" and keep its record under
 * "external-openrouter".
 */
#include "credentials/saved_connections.hpp"

#include <gtest/gtest.h>

#include "credentials/store_fixture.hpp"
#include "credentials/messages.hpp"
#include "util/file_io.hpp"

namespace tallyvane::credentials {
namespace {

namespace msg = messages;
namespace fs = std::filesystem;
using core::CoreProvider;

class SavedConnections : public testing::StoreTest {
 protected:
  // Returns the record's text as stored, without parsing it, so a test can compare exact bytes.
  // `value()` throws if a step fails, which fails the test.
  std::string open_record(std::string_view name) {
    return read_token_file(store, token_file_path(store, name).value(), credential_kind_of(name)).value();
  }
};

TEST_F(SavedConnections, SavedTokenHookChecksTheRecordAndItsToken) {
  auto read = [&](CoreProvider provider) {
    // Folds token, account id and error into one string; "-" marks a missing id.
    auto token = read_saved_account_token(store, provider);
    return token ? "token:" + token->access_token + " id:" + token->account_id.value_or("-") : token.error();
  };
  // Claude has its own message; the other providers report that nothing is saved.
  EXPECT_EQ(read(CoreProvider::claude), msg::k_claude_not_saved);
  EXPECT_EQ(read(CoreProvider::codex), msg::k_no_saved_token);

  // The spaces around " tok " are trimmed on reading, not just when a token is typed.
  save_record("codex", R"({"provider":"codex","credential":{"access_token":" tok ","account_id":"acct"},"generation":"g"})");
  EXPECT_EQ(read(CoreProvider::codex), "token:tok id:acct");

  save_record("codex", R"({"provider":"cursor","credential":{"access_token":"tok","account_id":"acct"}})");
  EXPECT_EQ(read(CoreProvider::codex), msg::k_saved_token_other_provider);

  save_record("cursor", R"({"provider":"cursor"})");
  EXPECT_EQ(read(CoreProvider::cursor), msg::k_saved_token_unopened);

  // A saved token is held to the rules of a typed one.
  save_record("cursor", R"(["cursor",["sk-abc",null]])");
  // The array form parses, so the refusal comes from the "sk-" prefix rule and not from the
  // record's shape.
  EXPECT_EQ(read(CoreProvider::cursor), msg::k_api_key_given);
  save_record("codex", R"({"provider":"codex","credential":{"access_token":"tok","account_id":null}})");
  EXPECT_EQ(read(CoreProvider::codex), msg::k_account_id_needed);

  // The cursor record is still on disk, but without a data folder no path can be formed.
  store.local_data_folder = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(read(CoreProvider::cursor), msg::k_storage_unavailable);
}

TEST_F(SavedConnections, ProviderCredentialJobsRefuseBadIdsBeforeTouchingFiles) {
  // One bad id for each rule: empty, too long, upper case, underscore, and a path that would lead
  // out of the token folder.
  for (std::string id : {std::string(), std::string(49, 'a'), std::string("Openrouter"), std::string("open_router"),
                         std::string("../codex")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(save_provider_credential_job(store, id, "key", std::nullopt).error(), msg::k_unknown_additional_provider);
    EXPECT_EQ(open_provider_credential_job(store, id).error(), msg::k_unknown_additional_provider);
    EXPECT_EQ(remove_provider_credential_job(store, id).error(), msg::k_unknown_additional_provider);
  }
  // No call and an empty folder show that the id is checked before any sealing or file work.
  EXPECT_EQ(fake->calls, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Forty-eight letters pass the id check and get as far as the missing file, so 48 is the longest
  // id and 49 the first refused.
  EXPECT_TRUE(open_provider_credential_job(store, std::string(48, 'a')).error() == msg::k_no_saved_token);
}

TEST_F(SavedConnections, ProviderCredentialRoundTripsCleanedAndNeverInPlainText) {
  const std::string key = "or-v1-0123456789abcdef";
  // The outer spaces, the "Bearer " prefix and the line break are all removed before saving.
  ASSERT_TRUE(save_provider_credential_job(store, "openrouter", "  Bearer " + key + "\n", "0123-abcd"));
  // The exact text fixes the member order and shows that a missing account id is written as null.
  EXPECT_EQ(open_record("external-openrouter"),
            R"({"provider":"external-openrouter","credential":{"access_token":")" + key +
                R"(","account_id":null},"generation":"0123-abcd"})");
  EXPECT_EQ(open_provider_credential_job(store, "openrouter").value(), key);

  // Looks at names as well as contents, so a key left in a temporary file would be found too.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(key), std::string::npos);
    if (entry.is_regular_file()) {
      EXPECT_EQ(util::read_file_capped(entry.path(), 1 << 20).value().find(key), std::string::npos) << entry.path();
    }
  }

  EXPECT_EQ(save_provider_credential_job(store, "openrouter", "has space", std::nullopt).error(),
            "Enter a valid provider API key or access token without whitespace.");
  // The refused save left the earlier credential in place.
  EXPECT_EQ(open_provider_credential_job(store, "openrouter").value(), key);

  ASSERT_TRUE(remove_provider_credential_job(store, "openrouter"));
  EXPECT_EQ(open_provider_credential_job(store, "openrouter").error(), msg::k_no_saved_token);
  // Removing what is already gone counts as success, so a removal can be repeated.
  EXPECT_TRUE(remove_provider_credential_job(store, "openrouter"));
}

TEST_F(SavedConnections, OpeningChecksTheRecordOfAProviderCredential) {
  save_record("external-openrouter", R"({"provider":"external-other","credential":{"access_token":"k"}})");
  EXPECT_EQ(open_provider_credential_job(store, "openrouter").error(), msg::k_credential_other_provider);
  save_record("external-openrouter", "not json");
  // The wording is that of provider credentials; an account token that cannot be parsed gets
  // `k_saved_token_unopened` instead.
  EXPECT_EQ(open_provider_credential_job(store, "openrouter").error(), msg::k_provider_credential_unopened);
  // A stored key meets the same white-space rule as a typed one, so "a b" is refused on opening.
  save_record("external-openrouter", R"({"provider":"external-openrouter","credential":{"access_token":"a b"}})");
  EXPECT_EQ(open_provider_credential_job(store, "openrouter").error(),
            "Enter a valid provider API key or access token without whitespace.");
}

}  // namespace
}  // namespace tallyvane::credentials
