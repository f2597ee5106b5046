/*
 * Fixes the JSON form of a saved credential record. Writing gives one compact form with a set
 * member order, while reading is wider: it takes members in any order, ignores unknown ones and
 * accepts positional arrays. What the writer produces must parse back to an equal record, and text
 * that is not UTF-8 is never written.
 */
#include "credentials/stored_token.hpp"

#include <gtest/gtest.h>

namespace tallyvane::credentials {
namespace {

TEST(StoredTokenJson, WritesCompactMembersInFixedOrder) {
  StoredToken with_all{"codex", {"tok", "acct"}, "0123456789abcdef0123456789abcdef0123"};
  EXPECT_EQ(stored_token_to_json(with_all).value(),
            R"({"provider":"codex","credential":{"access_token":"tok","account_id":"acct"},)"
            R"("generation":"0123456789abcdef0123456789abcdef0123"})");
  // The two absent values are treated differently: a missing account id is written as null, a
  // missing generation is left out. The quote in the key checks escaping.
  StoredToken bare{"external-openrouter", {"key\"1", std::nullopt}, std::nullopt};
  EXPECT_EQ(stored_token_to_json(bare).value(),
            R"({"provider":"external-openrouter","credential":{"access_token":"key\"1","account_id":null}})");
  for (const auto& token : {with_all, bare}) EXPECT_EQ(parse_stored_token(stored_token_to_json(token).value()), token);
}

TEST(StoredTokenJson, RefusesToWriteTextThatIsNotUtf8) {
  // The byte 0xff cannot occur in UTF-8, and 0xc0 0x80 is an overlong form that UTF-8 forbids. One
  // case spoils the token, the other the generation.
  EXPECT_FALSE(stored_token_to_json({"cursor", {"a\xff", std::nullopt}, std::nullopt}));
  EXPECT_FALSE(stored_token_to_json({"cursor", {"a", std::nullopt}, "\xc0\x80"}));
}

TEST(StoredTokenJson, ReadsEveryAcceptedForm) {
  // In array form the order is provider, credential, generation, and the generation may be left
  // off. The outer and inner forms mix freely, such as an array record holding an object
  // credential.
  const std::vector<std::pair<const char*, StoredToken>> cases = {
      {R"({"provider":"codex","credential":{"access_token":"t","account_id":"a"},"generation":"g"})",
       {"codex", {"t", "a"}, "g"}},
      {R"({"provider":"cursor","credential":{"access_token":"t"}})", {"cursor", {"t", std::nullopt}, std::nullopt}},
      {R"({"provider":"cursor","credential":{"access_token":"t","account_id":null},"generation":null})",
       {"cursor", {"t", std::nullopt}, std::nullopt}},
      {R"({"extra":[1,2],"credential":{"x":1,"access_token":"t"},"provider":"cursor"})",
       {"cursor", {"t", std::nullopt}, std::nullopt}},
      {R"(["codex",["t","a"]])", {"codex", {"t", "a"}, std::nullopt}},
      {R"(["codex",["t",null],"g"])", {"codex", {"t", std::nullopt}, "g"}},
      {R"(["codex",{"access_token":"t"},null])", {"codex", {"t", std::nullopt}, std::nullopt}},
      {" \n{\"provider\":\"codex\",\"credential\":[\"t\",\"a\"]}\n ", {"codex", {"t", "a"}, std::nullopt}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_stored_token(text);
    // Must be an ASSERT, because the next check dereferences the result.
    ASSERT_TRUE(parsed) << parsed.error().reason;
    EXPECT_EQ(*parsed, expected);
  }
}

TEST(StoredTokenJson, RefusesMalformedRecords) {
  // Duplicate members are refused even when their values agree. An object credential may omit the
  // account id, but an array credential needs exactly two entries, so ["t"] fails where
  // {"access_token":"t"} passes. Text after the closing brace is refused, though white space is
  // not.
  const char* cases[] = {
      "",
      "\"codex\"",
      R"({"provider":"codex","provider":"codex","credential":{"access_token":"t"}})",
      R"({"provider":"codex","credential":{"access_token":"t","access_token":"u"}})",
      R"({"credential":{"access_token":"t"}})",
      R"({"provider":"codex"})",
      R"({"provider":"codex","credential":{"account_id":"a"}})",
      R"({"provider":7,"credential":{"access_token":"t"}})",
      R"({"provider":"codex","credential":{"access_token":"t","account_id":5}})",
      R"({"provider":"codex","credential":{"access_token":"t"},"generation":1})",
      R"({"provider":"codex","credential":"t"})",
      R"({"provider":"codex","credential":{"access_token":"t"}} x)",
      R"(["codex"])",
      R"(["codex",["t",null],"g","h"])",
      R"(["codex",["t"]])",
      R"(["codex",["t",null,null]])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_stored_token(text));
  }
}

}  // namespace
}  // namespace tallyvane::credentials
