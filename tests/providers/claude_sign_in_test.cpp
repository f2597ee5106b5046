#include "providers/claude_sign_in.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "providers/fixtures.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::providers {
namespace {

using testing::FileRecord;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t k_now = 1'750'000'000'000;
constexpr std::string_view k_token = "sk-ant-oat01-abcdef";
constexpr std::string_view k_no_subscription =
    "Sign in to Claude Code with your Claude subscription to read usage limits.";

std::string outcome(const std::expected<ClaudeSignIn, std::string>& result) {
  return result ? "ok:" + result->access_token + "|" + result->plan_label : "error:" + result.error();
}

std::string credentials(std::string_view oauth_members) {
  return fmt::format(R"({{"claudeAiOauth":{{{}}},"other":1}})", oauth_members);
}

TEST(ClaudeCredentials, ChecksTokenExpiryAndScopesInOrder) {
  struct Case {
    std::string file;
    std::string expected;
  };
  const std::string ok_pro = fmt::format("ok:{}|Subscription", k_token);
  const Case cases[] = {
      {credentials(fmt::format(R"("accessToken":"{}")", k_token)), ok_pro},
      {credentials(R"("accessToken":"sk-ant-oat")"), "ok:sk-ant-oat|Subscription"},
      {credentials(fmt::format(R"("accessToken":"{}")", std::string("sk-ant-oat") + std::string(16'374, 'x'))),
       "ok:sk-ant-oat" + std::string(16'374, 'x') + "|Subscription"},
      {credentials(fmt::format(R"("accessToken":"{}")", std::string("sk-ant-oat") + std::string(16'375, 'x'))),
       fmt::format("error:{}", k_no_subscription)},
      {credentials(R"("accessToken":"sk-ant-oa")"), fmt::format("error:{}", k_no_subscription)},
      {credentials(R"("accessToken":"sk-ant-api03-key")"), fmt::format("error:{}", k_no_subscription)},
      {credentials(R"("accessToken":"sk-ant-oat01 blank")"), fmt::format("error:{}", k_no_subscription)},
      {credentials("\"accessToken\":\"sk-ant-oat01-\xC3\xA9\""), fmt::format("error:{}", k_no_subscription)},
      {credentials(R"("accessToken":"sk-ant-oat01-\u007f")"), fmt::format("error:{}", k_no_subscription)},
      {credentials(R"("accessToken":12345678901)"), fmt::format("error:{}", k_no_subscription)},
      {R"({"claudeAiOauth":"sk-ant-oat01-abcdef"})", fmt::format("error:{}", k_no_subscription)},
      {R"({"other":{}})", fmt::format("error:{}", k_no_subscription)},
      {"[]", fmt::format("error:{}", k_no_subscription)},
      {"{not json", "error:The Claude Code sign-in format is not supported."},
      {"", "error:The Claude Code sign-in format is not supported."},
      // Expiry: the current millisecond has expired; fractions and numbers past 64 bits skip the test.
      {credentials(fmt::format(R"("accessToken":"{}","expiresAt":{})", k_token, k_now)),
       "error:Your Claude Code sign-in has expired."},
      {credentials(fmt::format(R"("accessToken":"{}","expiresAt":{})", k_token, k_now + 1)), ok_pro},
      {credentials(fmt::format(R"("accessToken":"{}","expiresAt":{}.5)", k_token, k_now - 1000)), ok_pro},
      {credentials(fmt::format(R"("accessToken":"{}","expiresAt":18446744073709551615)", k_token)), ok_pro},
      {credentials(fmt::format(R"("accessToken":"{}","expiresAt":-1)", k_token)),
       "error:Your Claude Code sign-in has expired."},
      {credentials(fmt::format(R"("accessToken":"{}","expiresAt":"0")", k_token)), ok_pro},
      // Scopes: only a list is tested, and it must grant the profile scope.
      {credentials(fmt::format(R"("accessToken":"{}","scopes":["user:inference","user:profile"])", k_token)), ok_pro},
      {credentials(fmt::format(R"("accessToken":"{}","scopes":[])", k_token)),
       "error:Your Claude Code sign-in cannot read usage limits. Sign in again in Claude Code with your Claude "
       "account."},
      {credentials(fmt::format(R"("accessToken":"{}","scopes":["user:inference",7])", k_token)),
       "error:Your Claude Code sign-in cannot read usage limits. Sign in again in Claude Code with your Claude "
       "account."},
      {credentials(fmt::format(R"("accessToken":"{}","scopes":"user:inference")", k_token)), ok_pro},
      // An expired sign-in is reported before a missing scope.
      {credentials(fmt::format(R"("accessToken":"{}","expiresAt":1,"scopes":[])", k_token)),
       "error:Your Claude Code sign-in has expired."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 120));
    TempDir dir;
    write_file(dir / ".credentials.json", c.file);
    EXPECT_EQ(outcome(read_claude_credentials(dir.path(), k_now)), c.expected);
  }
}

TEST(ClaudeCredentials, NamesThePlanBySubscriptionAndTier) {
  struct Case {
    std::string members;
    std::string label;
  };
  const Case cases[] = {
      {R"("subscriptionType":"pro","rateLimitTier":"default_claude_max_20x")", "Pro"},
      {R"("subscriptionType":"max","rateLimitTier":"default_claude_max_5x")", "Max 5x"},
      {R"("subscriptionType":"max","rateLimitTier":"default_claude_max_20x")", "Max 20x"},
      {R"("subscriptionType":"max","rateLimitTier":"default_claude_max_10x")", "Max"},
      {R"("subscriptionType":"max")", "Max"},
      {R"("subscriptionType":"Max","rateLimitTier":"default_claude_max_5x")", "Subscription"},
      {R"("subscriptionType":"team")", "Team"},
      {R"("subscriptionType":"enterprise")", "Enterprise"},
      {R"("subscriptionType":"free")", "Subscription"},
      {R"("subscriptionType":null)", "Subscription"},
      {R"("rateLimitTier":"default_claude_max_5x")", "Subscription"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    TempDir dir;
    write_file(dir / ".credentials.json", credentials(fmt::format(R"("accessToken":"{}",{})", k_token, c.members)));
    auto sign_in = read_claude_credentials(dir.path(), k_now);
    ASSERT_TRUE(sign_in) << sign_in.error();
    EXPECT_EQ(sign_in->plan_label, c.label);
  }
}

TEST(ClaudeCredentials, ReadsFilesUpToSixtyFourKilobytes) {
  TempDir dir;
  std::string file = credentials(fmt::format(R"("accessToken":"{}")", k_token));
  file.append(65'536 - file.size(), ' ');
  write_file(dir / ".credentials.json", file);
  EXPECT_TRUE(read_claude_credentials(dir.path(), k_now));

  write_file(dir / ".credentials.json", file + " ");
  EXPECT_EQ(outcome(read_claude_credentials(dir.path(), k_now)),
            "error:The Claude Code sign-in is unexpectedly large.");
}

TEST(ClaudeCredentials, AsksForASignInWhenTheFileCannotBeOpened) {
  TempDir dir;
  const std::string expected = "error:Sign in to Claude Code on this device, then refresh here.";
  EXPECT_EQ(outcome(read_claude_credentials(dir.path(), k_now)), expected);
  std::filesystem::create_directory(dir / ".credentials.json");
  EXPECT_EQ(outcome(read_claude_credentials(dir.path(), k_now)), expected);
  EXPECT_EQ(outcome(read_claude_credentials(dir / std::string(300, 'n'), k_now)), expected);
}

TEST(ClaudeCredentials, ReportsAFileThatOpensButCannotBeRead) {
  TempDir dir;
  // Reading a process's memory at offset 0 fails with an I/O error once the file is open.
  std::filesystem::create_symlink("/proc/self/mem", dir / ".credentials.json");
  EXPECT_EQ(outcome(read_claude_credentials(dir.path(), k_now)), "error:The Claude Code sign-in could not be read.");
}

TEST(ClaudeCredentials, LeavesTheFileAsItWas) {
  TempDir dir;
  write_file(dir / ".credentials.json", credentials(fmt::format(R"("accessToken":"{}","expiresAt":1)", k_token)));
  const FileRecord before = FileRecord::of(dir / ".credentials.json");
  EXPECT_FALSE(read_claude_credentials(dir.path(), k_now));
  EXPECT_TRUE(read_claude_credentials(dir.path(), 0));
  before.expect_unchanged(dir / ".credentials.json");
}

TEST(ClaudeAccount, ReadsTheAccountIdInEachForm) {
  struct Case {
    std::string file;
    std::optional<std::string> id;
  };
  const std::string id_128(128, 'u');
  const Case cases[] = {
      {R"({"oauthAccount":{"accountUuid":"acc-1","emailAddress":"x"},"projects":{}})", "acc-1"},
      {R"(  {"oauthAccount":{"accountUuid":"acc-1"}}  )", "acc-1"},
      {R"([{"accountUuid":"acc-2"}])", "acc-2"},
      {R"({"oauthAccount":["acc-3"]})", "acc-3"},
      {R"([["acc-4"]])", "acc-4"},
      {fmt::format(R"({{"oauthAccount":{{"accountUuid":"{}"}}}})", id_128), id_128},
      {fmt::format(R"({{"oauthAccount":{{"accountUuid":"{}u"}}}})", id_128), std::nullopt},
      {R"({"oauthAccount":{"accountUuid":""}})", std::nullopt},
      {R"({"oauthAccount":{"accountUuid":7}})", std::nullopt},
      {R"({"oauthAccount":{"accountUuid":null}})", std::nullopt},
      {R"({"oauthAccount":null})", std::nullopt},
      {R"({"oauthAccount":{}})", std::nullopt},
      {R"({"oauthAccount":["acc","extra"]})", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"oauthAccount":{"accountUuid":"a"},"oauthAccount":{"accountUuid":"b"}})", std::nullopt},
      {R"({"oauthAccount":{"accountUuid":"a","accountUuid":"b"}})", std::nullopt},
      {R"({"oauthAccount":)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 120));
    TempDir dir;
    write_file(dir / ".claude.json", c.file);
    EXPECT_EQ(read_claude_account(dir.path(), false), c.id);
  }
  TempDir empty;
  EXPECT_EQ(read_claude_account(empty.path(), false), std::nullopt);
}

TEST(ClaudeAccount, ReadsTheHomeFileOnlyForTheDefaultFolder) {
  TempDir home;
  const auto environment = testing::fake_environment({{"HOME", home.path().string()}});
  write_file(home / ".claude.json", R"({"oauthAccount":{"accountUuid":"home-account"}})");
  write_file(home / ".claude/.claude.json", R"({"oauthAccount":{"accountUuid":"inside-account"}})");
  write_file(home / "second/.claude.json", R"({"oauthAccount":{"accountUuid":"second-account"}})");
  const FileRecord before = FileRecord::of(home / ".claude.json");

  EXPECT_EQ(read_claude_account(home / ".claude", true, environment), "home-account");
  EXPECT_EQ(read_claude_account(home.path().string() + "/.claude/", true, environment), "home-account");
  EXPECT_EQ(read_claude_account(home / ".claude", false, environment), "inside-account");
  EXPECT_EQ(read_claude_account(home / "second", true, environment), "second-account");
  // Without a home folder the given folder is all there is.
  EXPECT_EQ(read_claude_account(home / ".claude", true, testing::fake_environment({})), "inside-account");
  before.expect_unchanged(home / ".claude.json");
}

}  // namespace
}  // namespace tallyvane::providers
