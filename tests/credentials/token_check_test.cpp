/*
 * Checks how a pasted account token is cleaned and judged, and how a codex account id is found.
 * `normalize_account_token` trims the text, strips a "Bearer " prefix and refuses malformed tokens
 * and API keys. For codex it then needs an account id, either the one given or, failing that, the
 * claim that `read_chatgpt_account_id` finds in the token's payload. Small helpers build such
 * tokens and flatten results into one string for table tests.
 */
#include "credentials/token_check.hpp"

#include <gtest/gtest.h>

#include "credentials/messages.hpp"
#include "util/base64.hpp"

namespace tallyvane::credentials {
namespace {

using core::CoreProvider;
namespace msg = messages;

// Header and signature are fixed text; the tests vary the payload between the two dots and its
// base64 alphabet.
std::string jwt_with_claims(std::string_view claims_json, util::Base64Alphabet alphabet = util::Base64Alphabet::url_unpadded) {
  return "eyJhbGciOiJub25lIn0." + util::base64_encode(claims_json, alphabet) + ".signature";
}

// The id is added only when there is one, so an expected "token:abc" also asserts that no account
// id came back.
std::string result_text(const std::expected<AccountToken, std::string>& result) {
  return result ? "token:" + result->access_token + (result->account_id ? " id:" + *result->account_id : "")
                : "error:" + result.error();
}

// The token is a std::string so that it can hold a NUL byte. An account id of nullopt means none
// was given, which is a different input from a blank one.
struct Case {
  const char* name;
  CoreProvider provider;
  std::string token;
  std::optional<std::string> account_id;
  std::string expected;  // "token:<t>[ id:<id>]" or "error:<message>"
};

std::string error(std::string_view message) { return "error:" + std::string(message); }

TEST(NormalizeAccountToken, AppliesTheRulesInOrder) {
  const std::string malformed = error(msg::k_token_malformed);
  // Order decides several rows. "Bearer " is trimmed to "Bearer" first, so the prefix with its
  // space no longer matches and the word stays as the token. "sk-abc 123" breaks two rules and
  // gets the white-space message, as that check comes before the key prefix. Literals such as
  // "ab\x7f" "cd" are split because a hex escape would otherwise swallow the letters c and d. The
  // NUL row passes its length, 5, since a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"claude is refused before anything else", CoreProvider::claude, "", std::nullopt, error(msg::k_claude_token_refused)},
      {"bearer prefix and outer spaces", CoreProvider::cursor, "  Bearer abc123  ", std::nullopt, "token:abc123"},
      {"bearer with two spaces", CoreProvider::cursor, "Bearer  abc123", std::nullopt, "token:abc123"},
      {"lower-case bearer is not stripped", CoreProvider::cursor, "bearer abc123", std::nullopt, malformed},
      {"a lone bearer is trimmed first and stays", CoreProvider::cursor, "Bearer ", std::nullopt, "token:Bearer"},
      {"outer unicode white space is trimmed", CoreProvider::cursor, "\u3000\u00a0abc\u2028\u0085", std::nullopt, "token:abc"},
      {"empty", CoreProvider::cursor, "", std::nullopt, malformed},
      {"white space only", CoreProvider::cursor, " \t\n\u00a0", std::nullopt, malformed},
      {"exactly 16384 bytes", CoreProvider::cursor, std::string(16384, 'a'), std::nullopt, "token:" + std::string(16384, 'a')},
      {"16385 bytes", CoreProvider::cursor, std::string(16385, 'a'), std::nullopt, malformed},
      {"inner NUL", CoreProvider::cursor, std::string("ab\0cd", 5), std::nullopt, malformed},
      {"inner DEL", CoreProvider::cursor, "ab\x7f" "cd", std::nullopt, malformed},
      {"inner C1 control", CoreProvider::cursor, "ab\u009fcd", std::nullopt, malformed},
      {"bytes that are not UTF-8", CoreProvider::cursor, "ab\xff" "cd", std::nullopt, malformed},
      {"other non-ASCII letters pass", CoreProvider::cursor, "t\u00f6ken", std::nullopt, "token:t\u00f6ken"},
      {"API key", CoreProvider::cursor, "sk-abc123", std::nullopt, error(msg::k_api_key_given)},
      {"API key with an inner space gets the white-space message", CoreProvider::cursor, "sk-abc 123", std::nullopt, malformed},
      {"prefix check is case-sensitive", CoreProvider::cursor, "SK-abc123", std::nullopt, "token:SK-abc123"},
      {"cursor ignores an account id", CoreProvider::cursor, "abc", "acct-1", "token:abc"},
      {"codex account id is trimmed", CoreProvider::codex, "abc", "  acct-1 ", "token:abc id:acct-1"},
      {"codex blank account id and no claim", CoreProvider::codex, "abc", "   ", error(msg::k_account_id_needed)},
      {"codex without any id", CoreProvider::codex, "abc", std::nullopt, error(msg::k_account_id_needed)},
      {"codex id of 256 letters", CoreProvider::codex, "abc", std::string(256, 'a'), "token:abc id:" + std::string(256, 'a')},
      {"codex id of 257 letters", CoreProvider::codex, "abc", std::string(257, 'a'), error(msg::k_account_id_invalid)},
      {"codex id with a dot", CoreProvider::codex, "abc", "acct.1", error(msg::k_account_id_invalid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> id;
    // The view points into the case's own string, which outlives the call.
    if (c.account_id) id = *c.account_id;
    EXPECT_EQ(result_text(normalize_account_token(c.provider, c.token, id)), c.expected);
  }
}

TEST(NormalizeAccountToken, RefusesEveryWhiteSpaceCharacterInside) {
  const char* white_space[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000",
                               "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (const char* space : white_space) {
    // Prints the character in escaped or readable form, as most of these cannot be told apart in a
    // failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(space)));
    // The character stands between letters, where trimming cannot reach it.
    auto result = normalize_account_token(CoreProvider::cursor, std::string("abc") + space + "def", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), msg::k_token_malformed);
  }
  // Near neighbours of the white-space ranges are ordinary characters.
  for (const char* other : {"\u200b", "\u1681", "\u3001"}) {
    // U+200B follows U+200A, U+1681 follows U+1680 and U+3001 follows U+3000, so a range that runs
    // one too far fails here.
    EXPECT_TRUE(normalize_account_token(CoreProvider::cursor, std::string("abc") + other + "def", std::nullopt));
  }
}

TEST(NormalizeAccountToken, TakesTheCodexAccountIdFromTheTokenClaim) {
  const std::string claims = R"({"https://api.openai.com/auth":{"chatgpt_account_id":"acct_123"},"sub":"x"})";
  // With no id given, the one nested under the URL-named claim is used.
  auto from_claim = normalize_account_token(CoreProvider::codex, jwt_with_claims(claims), std::nullopt);
  ASSERT_TRUE(from_claim) << from_claim.error();
  EXPECT_EQ(from_claim->account_id, "acct_123");

  // An id given by the user wins over the claim.
  auto given = normalize_account_token(CoreProvider::codex, jwt_with_claims(claims), "acct_given");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->account_id, "acct_given");

  // A padded payload still decodes once its '=' are dropped.
  const std::string padded_claims = R"({"https://api.openai.com/auth":{"chatgpt_account_id":"ab"}})";
  // Makes sure the payload really needs padding. The JSON is 59 bytes, 2 more than a multiple of
  // 3, so its encoding ends in one '='; a length divisible by 3 would leave nothing to drop.
  ASSERT_NE(padded_claims.size() % 3, 0u);
  auto padded = read_chatgpt_account_id(std::nullopt, jwt_with_claims(padded_claims, util::Base64Alphabet::url_padded));
  EXPECT_EQ(padded, "ab");
}

TEST(ReadChatgptAccountId, GivesNoneForEveryOtherShapeOfToken) {
  // Each row breaks one step on the way to the id: finding the payload, decoding it, parsing it,
  // finding the claim, and reading its member. The result is none and not an error, which leaves
  // the caller to say that an id is needed.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no dot", "abc"},
      {"not base64url", "a.b*c.d"},
      {"not JSON", "a." + util::base64_encode("nope", util::Base64Alphabet::url_unpadded)},
      {"no claim", jwt_with_claims(R"({"sub":"x"})")},
      {"claim not an object", jwt_with_claims(R"({"https://api.openai.com/auth":"acct"})")},
      {"member not a string", jwt_with_claims(R"({"https://api.openai.com/auth":{"chatgpt_account_id":7}})")},
      {"other provider's claim", jwt_with_claims(R"({"https://example.com/auth":{"chatgpt_account_id":"x"}})")},
  };
  for (const auto& [name, token] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_chatgpt_account_id(std::nullopt, token), std::nullopt);
  }
  // The payload runs to the end when there is no second dot; an empty claim id is valid.
  EXPECT_EQ(read_chatgpt_account_id(std::nullopt, "x." + util::base64_encode(
                                                             R"({"https://api.openai.com/auth":{"chatgpt_account_id":""}})",
                                                             util::Base64Alphabet::url_unpadded)),
            "");
  // An empty id is valid by itself, whereas `normalize_account_token` treats a blank given id as
  // not given.
  EXPECT_TRUE(check_account_id(""));
}

TEST(NormalizeAccountToken, ReadsTheApiKeyPrefixFromItsSetting) {
  // The setting replaces the default prefix and does not add to it: with "ak-" set, "sk-abc" is
  // accepted and "ak-abc" refused.
  config::TokenSettings settings;
  settings.api_key_prefix = "ak-";
  EXPECT_TRUE(normalize_account_token(CoreProvider::cursor, "sk-abc", std::nullopt, settings));
  auto refused = normalize_account_token(CoreProvider::cursor, "ak-abc", std::nullopt, settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), msg::k_api_key_given);
}

}  // namespace
}  // namespace tallyvane::credentials
