/*
 * Checks how CommandArguments turns a command's JSON arguments into typed values or into a
 * rejection sentence. bind_kind binds the key `k` with the method a row asks for and flattens the
 * result to one string, so accepted and refused inputs share one table and one comparison. The
 * channel test works by effect instead: it posts through the bound channel and reads back the id
 * that reached the sink. Errors are compared as whole sentences, so a changed wording fails here.
 */
#include "app/command_arguments.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tallyvane::app {
namespace {

// The error text is itself JSON, a quoted string, so it is parsed first; otherwise the expected
// sentences would have to carry the outer quotes and escapes. An error that holds some other JSON
// type makes get throw, which fails the test.
std::string sentence(const platform::CommandError& error) {
  return nlohmann::json::parse(error.value.text).get<std::string>();
}

// What a binder gave: the bound value's JSON form, or the rejection's sentence.
template <class T>
std::string outcome(const Bound<T>& bound, const std::function<nlohmann::json(const T&)>& to_json) {
  if (!bound) return sentence(bound.error());
  // dump keeps the JSON type visible: the text abc comes back with its quotes, and the argument
  // 300 bound as a double comes back as 300.0.
  return to_json(*bound).dump();
}

// An empty optional dumps as null, so a row expecting null says that binding succeeded without a
// value, not that it failed.
template <class T>
nlohmann::json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The value type is spelled out for outcome in every branch, because a lambda or function pointer
// is not a std::function and T could not be deduced from it.
std::string bind_kind(std::string_view kind, const nlohmann::json& args) {
  const CommandArguments binder("cmd", args);
  if (kind == "text") return outcome<std::string>(binder.text("k"), [](auto& v) { return nlohmann::json(v); });
  if (kind == "optional text") {
    return outcome<std::optional<std::string>>(binder.optional_text("k"), optional_json<std::string>);
  }
  if (kind == "boolean") return outcome<bool>(binder.boolean("k"), [](auto& v) { return nlohmann::json(v); });
  if (kind == "optional boolean") return outcome<std::optional<bool>>(binder.optional_boolean("k"), optional_json<bool>);
  if (kind == "u32") return outcome<std::uint32_t>(binder.u32("k"), [](auto& v) { return nlohmann::json(v); });
  if (kind == "optional i64") {
    return outcome<std::optional<std::int64_t>>(binder.optional_i64("k"), optional_json<std::int64_t>);
  }
  if (kind == "optional u8") {
    return outcome<std::optional<std::uint8_t>>(binder.optional_u8("k"), optional_json<std::uint8_t>);
  }
  if (kind == "optional number") {
    return outcome<std::optional<double>>(binder.optional_number("k"), optional_json<double>);
  }
  // The bound provider is turned back into its id, so both accepted spellings compare as plain
  // text: the object {"claude":null} yields "claude".
  if (kind == "core provider") {
    return outcome<core::CoreProvider>(binder.core_provider("k"),
                                       [](auto& v) { return nlohmann::json(core::core_provider_id(v)); });
  }
  // No row expects this text, so a misspelt kind fails its comparison instead of passing
  // unnoticed.
  return "unknown kind";
}

// The rows keep two rejections apart: a JSON value of the wrong type is an invalid type, an
// integer outside the target range an invalid value. For u32, 7.0 is refused by type although it
// is whole, and 4294967296, one above the maximum, by value. An absent key is an error for
// required kinds and null for optional ones.
TEST(CommandArguments, BindEachKindOrNameTheKeyAndTheReason) {
  struct Case {
    const char* kind;
    const char* args;
    const char* outcome;
  };
  // Shared by the rows that give a required kind an empty object; the names in it are the fixed
  // `cmd` and `k` of bind_kind.
  const char* missing = "invalid args `k` for command `cmd`: command cmd missing required key k";
  const Case cases[] = {
      {"text", R"({"k":"abc"})", R"("abc")"},
      {"text", R"({})", missing},
      {"text", R"({"k":null})", "invalid args `k` for command `cmd`: invalid type: null, expected a string"},
      {"text", R"({"k":5})", "invalid args `k` for command `cmd`: invalid type: integer `5`, expected a string"},
      {"optional text", R"({})", "null"},
      {"optional text", R"({"k":null})", "null"},
      {"optional text", R"({"k":"x"})", R"("x")"},
      {"optional text", R"({"k":["x"]})", "invalid args `k` for command `cmd`: invalid type: sequence, expected a string"},
      {"boolean", R"({"k":true})", "true"},
      {"boolean", R"({})", missing},
      {"boolean", R"({"k":1})", "invalid args `k` for command `cmd`: invalid type: integer `1`, expected a boolean"},
      {"optional boolean", R"({"k":null})", "null"},
      {"optional boolean", R"({"k":false})", "false"},
      {"optional boolean", R"({"k":{}})", "invalid args `k` for command `cmd`: invalid type: map, expected a boolean"},
      {"u32", R"({"k":0})", "0"},
      {"u32", R"({"k":4294967295})", "4294967295"},
      {"u32", R"({"k":4294967296})", "invalid args `k` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {"u32", R"({"k":-1})", "invalid args `k` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {"u32", R"({"k":7.0})", "invalid args `k` for command `cmd`: invalid type: floating point `7.0`, expected u32"},
      {"u32", R"({"k":null})", "invalid args `k` for command `cmd`: invalid type: null, expected u32"},
      {"u32", R"({})", missing},
      {"optional i64", R"({"k":-9223372036854775808})", "-9223372036854775808"},
      {"optional i64", R"({"k":9223372036854775807})", "9223372036854775807"},
      {"optional i64", R"({"k":9223372036854775808})",
       "invalid args `k` for command `cmd`: invalid value: integer `9223372036854775808`, expected i64"},
      {"optional i64", R"({"k":1.5})", "invalid args `k` for command `cmd`: invalid type: floating point `1.5`, expected i64"},
      {"optional i64", R"({"k":"5"})", "invalid args `k` for command `cmd`: invalid type: string \"5\", expected i64"},
      {"optional i64", R"({"k":null})", "null"},
      {"optional u8", R"({"k":255})", "255"},
      {"optional u8", R"({"k":256})", "invalid args `k` for command `cmd`: invalid value: integer `256`, expected u8"},
      {"optional u8", R"({"k":-1})", "invalid args `k` for command `cmd`: invalid value: integer `-1`, expected u8"},
      {"optional u8", R"({})", "null"},
      {"optional number", R"({"k":300})", "300.0"},
      {"optional number", R"({"k":299.9})", "299.9"},
      {"optional number", R"({"k":true})", "invalid args `k` for command `cmd`: invalid type: boolean `true`, expected f64"},
      {"optional number", R"({"k":null})", "null"},
      {"core provider", R"({"k":"cursor"})", R"("cursor")"},
      {"core provider", R"({"k":{"claude":null}})", R"("claude")"},
      {"core provider", R"({"k":"Codex"})",
       R"(invalid args `k` for command `cmd`: unknown provider id "Codex", expected one of "claude", "codex", "cursor")"},
      {"core provider", R"({})", missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.args);
    EXPECT_EQ(bind_kind(c.kind, nlohmann::json::parse(c.args)), c.outcome);
  }
}

// An absent key and an explicit null both mean that no channel was asked for. A number is refused
// by type, while a string that does not have the form of a channel id is refused by value.
TEST(CommandArguments, ReadsChannelsThePageOpened) {
  // The page's side: which channel a message went to.
  class LastChannel final : public platform::ChannelSink {
   public:
    std::string id;
    void deliver(const std::string& channel_id, std::uint64_t, std::optional<std::string>) override { id = channel_id; }
  };
  // The invocation carries this same sink, so whatever is posted through a channel bound from it
  // is recorded here.
  auto sink = std::make_shared<LastChannel>();
  platform::Invocation call{"connect_account_token", nlohmann::json::object(), "quick", {}, sink};
  auto bind_channel = [&](nlohmann::json args) -> std::string {
    const CommandArguments binder(call.command, args);
    auto channel = binder.optional_channel("ready", call);
    if (!channel) return sentence(channel.error());
    // Two levels are unwrapped: the outer one says whether binding worked, the inner one whether a
    // channel was given at all.
    if (!*channel) return "none";
    (*channel)->post(platform::JsonText{"null"});
    // Reading the id here relies on the message having been delivered by the time post returns.
    return sink->id;
  };
  EXPECT_EQ(bind_channel({{"ready", "ch-7"}}), "ch-7");
  EXPECT_EQ(bind_channel(nlohmann::json::object()), "none");
  EXPECT_EQ(bind_channel({{"ready", nullptr}}), "none");
  EXPECT_EQ(bind_channel({{"ready", 7}}),
            "invalid args `ready` for command `connect_account_token`: invalid type: integer `7`, expected a channel id");
  EXPECT_EQ(bind_channel({{"ready", "not a channel"}}),
            "invalid args `ready` for command `connect_account_token`: invalid value: string \"not a channel\", "
            "expected a channel id");
}

}  // namespace
}  // namespace tallyvane::app
