/*
 * Checks which plug-in configurations turn the updater on. Each case is JSON text that is parsed
 * and handed to updater_enabled(), which answers with a plain yes or no and gives no reason.
 * Almost every refused case breaks one rule and keeps the rest valid, so a wrong answer points to
 * the rule concerned.
 */
#include "app/updater_gate.hpp"

#include <gtest/gtest.h>

namespace tallyvane::app {
namespace {

TEST(UpdaterGate, TurnsTheUpdaterOnOnlyForAWellFormedSection) {
  struct Case {
    const char* why;
    const char* plugins;
    bool enabled;
  };
  // The key only has to be a string that is not blank: " k " passes, so its form is not examined
  // here. Every endpoint must pass, so one ftp address next to a good https one turns the updater
  // off. In the case with Unicode blanks the doubled backslashes leave the escapes to the JSON
  // parser, which turns them into a no-break space, an ideographic space and a newline.
  const Case cases[] = {
      {"well formed", R"({"updater":{"pubkey":"RWQ=","endpoints":["https://dl.example.com/latest.json"]}})", true},
      {"two endpoints, other members ignored",
       R"({"updater":{"pubkey":" k ","endpoints":["https://a.example/x","https://b.example"],"extra":1}})", true},
      {"no plug-in section", R"(null)", false},
      {"no updater entry", R"({"dialog":{}})", false},
      {"entry not an object", R"({"updater":["https://a.example"]})", false},
      {"pubkey missing", R"({"updater":{"endpoints":["https://a.example"]}})", false},
      {"pubkey not a string", R"({"updater":{"pubkey":5,"endpoints":["https://a.example"]}})", false},
      {"pubkey only spaces", R"({"updater":{"pubkey":"   ","endpoints":["https://a.example"]}})", false},
      {"pubkey only Unicode blanks", "{\"updater\":{\"pubkey\":\"\\u00a0\\u3000\\n\",\"endpoints\":[\"https://a.example\"]}}",
       false},
      {"endpoints missing", R"({"updater":{"pubkey":"k"}})", false},
      {"endpoints not an array", R"({"updater":{"pubkey":"k","endpoints":"https://a.example"}})", false},
      {"endpoints empty", R"({"updater":{"pubkey":"k","endpoints":[]}})", false},
      {"plain http", R"({"updater":{"pubkey":"k","endpoints":["http://a.example"]}})", false},
      {"scheme in capitals", R"({"updater":{"pubkey":"k","endpoints":["HTTPS://a.example"]}})", false},
      {"a number among them", R"({"updater":{"pubkey":"k","endpoints":["https://a.example",5]}})", false},
      {"one bad of two", R"({"updater":{"pubkey":"k","endpoints":["https://a.example","ftp://b.example"]}})", false},
      // Passes the first five checks but is no address the updater could use.
      {"no host", R"({"updater":{"pubkey":"k","endpoints":["https://"]}})", false},
      {"blank inside", R"({"updater":{"pubkey":"k","endpoints":["https://a.example/la test.json"]}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(updater_enabled(nlohmann::json::parse(c.plugins)), c.enabled);
  }
}

}  // namespace
}  // namespace tallyvane::app
