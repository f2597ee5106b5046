#include "providers/local_sign_in.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "providers/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace tallyvane::providers {
namespace {

using core::CoreProvider;

using testing::TempDir;
using testing::write_file;

constexpr std::string_view k_claude_token = "sk-ant-oat01-local";

void write_claude_credentials(const TempDir& folder) {
  write_file(folder / ".credentials.json",
             R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-local","subscriptionType":"pro"}})");
}

TEST(LocalSignIn, NamesAClaudeSignInByAccountOnceOneIsKnown) {
  TempDir folder;
  write_claude_credentials(folder);
  const SignInReaders readers = machine_sign_in_readers();

  auto by_token = read_local_sign_in(readers, folder.path(), CoreProvider::claude, false);
  ASSERT_TRUE(by_token) << by_token.error();
  EXPECT_EQ(by_token->access_token, k_claude_token);
  EXPECT_EQ(by_token->plan_label, "Pro");
  EXPECT_EQ(by_token->fingerprint, token_fingerprint(k_claude_token));

  write_file(folder / ".claude.json", R"({"oauthAccount":{"accountUuid":"acc-42"}})");
  auto by_account = read_local_sign_in(readers, folder.path(), CoreProvider::claude, false);
  ASSERT_TRUE(by_account) << by_account.error();
  EXPECT_EQ(by_account->fingerprint, labelled_fingerprint("claude-account", "acc-42"));
  EXPECT_NE(by_account->fingerprint, by_token->fingerprint);
}

TEST(LocalSignIn, NamesACursorSignInBySubjectOrToken) {
  const std::string jwt =
      "h." + util::base64_encode(R"({"sub":"cursor|user"})", util::Base64Alphabet::url_unpadded) + ".s";
  struct Case {
    std::string token;
    CredentialFingerprint expected;
  };
  const Case cases[] = {
      {jwt, labelled_fingerprint("jwt-subject", "cursor|user")},
      {"opaque-token", token_fingerprint("opaque-token")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    TempDir folder;
    testing::make_cursor_database(folder.path(), c.token);
    auto sign_in = read_local_sign_in(machine_sign_in_readers(), folder.path(), CoreProvider::cursor, false);
    ASSERT_TRUE(sign_in) << sign_in.error();
    EXPECT_EQ(sign_in->access_token, c.token);
    EXPECT_EQ(sign_in->plan_label, std::nullopt);
    EXPECT_EQ(sign_in->fingerprint, c.expected);
  }
}

TEST(LocalSignIn, PassesReaderSentencesAndTheDefaultFolderFlagThrough) {
  std::optional<bool> flag_seen;
  int account_reads = 0;
  SignInReaders readers{
      .read_claude_credentials = [](const std::filesystem::path&) -> std::expected<ClaudeSignIn, std::string> {
        return ClaudeSignIn{"sk-ant-oat01-x", "Max"};
      },
      .read_claude_account = [&](const std::filesystem::path&, bool default_folder) -> std::optional<std::string> {
        ++account_reads;
        flag_seen = default_folder;
        return std::nullopt;
      },
      .read_cursor_sign_in = [](const std::filesystem::path&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("Sign in to Cursor on this device, then try again."));
      },
  };
  ASSERT_TRUE(read_local_sign_in(readers, "/profile", CoreProvider::claude, true));
  EXPECT_EQ(flag_seen, true);

  auto cursor = read_local_sign_in(readers, "/profile", CoreProvider::cursor, false);
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error(), "Sign in to Cursor on this device, then try again.");

  readers.read_claude_credentials = [](const std::filesystem::path&) -> std::expected<ClaudeSignIn, std::string> {
    return std::unexpected(std::string("Your Claude Code sign-in has expired."));
  };
  account_reads = 0;
  auto claude = read_local_sign_in(readers, "/profile", CoreProvider::claude, false);
  ASSERT_FALSE(claude);
  EXPECT_EQ(claude.error(), "Your Claude Code sign-in has expired.");
  EXPECT_EQ(account_reads, 0);
}

TEST(LocalSignIn, AJobThatCannotCompleteGivesItsOwnSentence) {
  SignInReaders readers = machine_sign_in_readers();
  readers.read_cursor_sign_in = [](const std::filesystem::path&) -> std::expected<std::string, std::string> {
    throw std::runtime_error("reader failed");
  };
  auto result = read_local_sign_in(readers, "/profile", CoreProvider::cursor, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Your local sign-in could not be read.");
}

}  // namespace
}  // namespace tallyvane::providers
