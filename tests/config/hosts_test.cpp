/*
 * Checks how a JSON table of addresses, keyed by owner and then by role, is parsed, looked up and
 * changed, and which texts the parser refuses.
 */
#include <gtest/gtest.h>

#include "config/hosts.hpp"

namespace tallyvane::config {
namespace {

TEST(HostSettings, ReadsAddressesByOwnerAndRole) {
  auto settings = parse_host_settings(R"({"deepseek": {"api": "https://api.example.test", "docs": ""},
                                          "zai": {}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->address("deepseek", "api"), "https://api.example.test");
  EXPECT_EQ(settings->address("deepseek", "docs"), "");
  // A role that is not listed and an unknown owner both read as an empty string, just like an
  // address stored empty.
  EXPECT_EQ(settings->address("deepseek", "dashboard"), "");
  EXPECT_EQ(settings->address("unknown", "api"), "");

  // Setting replaces an existing address or creates the owner, and returns something that can be
  // chained.
  settings->set("deepseek", "api", "https://127.0.0.1:8443").set("local", "api", "https://[::1]");
  EXPECT_EQ(settings->address("deepseek", "api"), "https://127.0.0.1:8443");
  EXPECT_EQ(settings->address("local", "api"), "https://[::1]");
}

TEST(HostSettings, RefusesTablesOfAnyOtherShape) {
  // A key repeated at either level is an error, not a case of the last one winning.
  for (const char* text : {
           R"({"a": {"api": "x"}, "a": {}})",
           R"({"a": {"api": "x", "api": "y"}})",
           R"({"a": {"api": 1}})",
           R"({"a": {"api": null}})",
           R"({"a": "https://x.test"})",
           R"([{"a": {}}])",
           R"({"a": {}} x)",
           "",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_host_settings(text));
  }
}

TEST(HostSettings, BuiltInTableReads) {
  EXPECT_EQ(HostSettings::builtin().address("deepseek", "api"), "https://api.deepseek.com");
}

}  // namespace
}  // namespace tallyvane::config
