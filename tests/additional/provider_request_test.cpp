/*
 * Checks the steps that turn a catalogue entry and a typed credential into a provider request. The
 * text is first split into a token and an optional scope, then the token becomes a header value or
 * goes into the body at a JSON pointer, and the body may be written as a form. The tests are
 * mostly tables run in a loop, with entries taken from one shared catalogue and copied before a
 * case changes them. Refusals are compared by their exact message, so a reworded sentence fails
 * here.
 */
#include "additional/provider_request.hpp"

#include <gtest/gtest.h>

#include "additional/engine_fixture.hpp"
#include "core/network_error.hpp"

namespace tallyvane::additional {
namespace {

using Json = nlohmann::json;

// The static is built on first use and kept until the program ends, so the tests share one parsed
// catalogue. It is const: a test that needs a different entry changes its own copy.
const Catalog& test_catalog() {
  static const Catalog catalog(std::string(embedded::providers_json()), testing::hosts_at("https://api.example.test"));
  return catalog;
}

const ProviderSpec& entry(std::string_view id) { return test_catalog().find(id).value(); }

// Both values are Json and not strings, so that a case can put the wrong type in either place:
// scoped("projectId", 42) gives {"accessToken":"tok","projectId":42}.
std::string scoped(std::string_view field, const Json& value, const Json& token = "tok") {
  return Json{{"accessToken", token}, {std::string(field), value}}.dump();
}

// The cases pin the order of the checks as well as their limits. For zed, "1 2" gets the general
// scope message but "12a" the numeric one, so the general character check comes first. A scope may
// have 128 bytes and not 129, and a Zed user ID runs from 1 to 4294967295, the largest 32-bit
// value. Fireworks refuses the '.' that a Gemini project may contain.
TEST(ResolveRequestCredential, ChecksTheTokenAndTheScopeValueOfScopedProviders) {
  struct Case {
    const char* what;
    const char* id;
    std::string credential;
    std::optional<RequestCredential> resolved;
    std::string message;
  };
  const Case cases[] = {
      {"no scope: the text as it is", "deepseek", "sk-1", RequestCredential{"sk-1", std::nullopt}, ""},
      {"project id", "gemini", scoped("projectId", "my-proj.1:a_b"), RequestCredential{"tok", "my-proj.1:a_b"}, ""},
      {"token cleaned", "gemini", scoped("projectId", "p", " Bearer tok "), RequestCredential{"tok", "p"}, ""},
      {"not JSON", "gemini", "tok", std::nullopt, "Enter the provider access token and its project or account ID."},
      {"no accessToken", "gemini", Json{{"projectId", "p"}}.dump(), std::nullopt,
       "The provider access token is missing."},
      {"accessToken not text", "gemini", scoped("projectId", "p", 5), std::nullopt,
       "The provider access token is missing."},
      {"a JSON array", "gemini", "[]", std::nullopt, "The provider access token is missing."},
      {"token with a space", "gemini", scoped("projectId", "p", "a b"), std::nullopt,
       "Enter a valid provider API key or access token without whitespace."},
      {"scope missing", "gemini", Json{{"accessToken", "tok"}}.dump(), std::nullopt,
       "Enter a valid provider project or account ID."},
      {"scope not text", "gemini", scoped("projectId", 42), std::nullopt,
       "Enter a valid provider project or account ID."},
      {"scope empty", "gemini", scoped("projectId", ""), std::nullopt, "Enter a valid provider project or account ID."},
      {"scope of 128 bytes", "gemini", scoped("projectId", std::string(128, 'p')),
       RequestCredential{"tok", std::string(128, 'p')}, ""},
      {"scope of 129 bytes", "gemini", scoped("projectId", std::string(129, 'p')), std::nullopt,
       "Enter a valid provider project or account ID."},
      {"account id with '_' and '-'", "fireworks", scoped("accountId", "acc_1-2"), RequestCredential{"tok", "acc_1-2"},
       ""},
      {"account id with '.'", "fireworks", scoped("accountId", "acc.1"), std::nullopt,
       "Enter a valid provider project or account ID."},
      {"user id 4294967295", "zed", scoped("userId", "4294967295"), RequestCredential{"tok", "4294967295"}, ""},
      {"user id 0", "zed", scoped("userId", "0"), std::nullopt, "Enter your positive numeric Zed user ID."},
      {"user id 4294967296", "zed", scoped("userId", "4294967296"), std::nullopt,
       "Enter your positive numeric Zed user ID."},
      {"user id with a letter", "zed", scoped("userId", "12a"), std::nullopt,
       "Enter your positive numeric Zed user ID."},
      {"user id with a space", "zed", scoped("userId", "1 2"), std::nullopt,
       "Enter a valid provider project or account ID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto resolved = resolve_request_credential(entry(c.id), c.credential);
    // The ASSERT lines end the whole test at the first mismatch, because reading the value of a
    // failed result, or the error of a good one, is not allowed.
    if (c.resolved) {
      ASSERT_TRUE(resolved) << resolved.error();
      EXPECT_EQ(resolved->token, c.resolved->token);
      EXPECT_EQ(resolved->scope, c.resolved->scope);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.message);
    }
  }
}

// The prefix goes only with the exact name "Authorization": the same name in lower case gets the
// bare token, as any other header does in these cases. An entry with an empty header name gives no
// header at all, and its credential has to travel another way.
TEST(CredentialHeader, FollowsTheHeaderNameAndThePrefix) {
  ProviderSpec lower_case = entry("deepseek");
  lower_case.auth_header = "authorization";
  struct Case {
    const char* what;
    ProviderSpec spec;
    RequestCredential credential;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"Bearer by default", entry("deepseek"), {"k", std::nullopt}, "Bearer k"},
      {"the entry's prefix", entry("copilot"), {"k", std::nullopt}, "token k"},
      {"the scope in the prefix", entry("zed"), {"k", "42"}, "42 k"},
      {"another header: the token alone", entry("elevenlabs"), {"k", std::nullopt}, "k"},
      {"authorization in lower case: no prefix", lower_case, {"k", std::nullopt}, "k"},
      {"no header name", entry("windsurf"), {"k", std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto header = credential_header(c.spec, c.credential);
    ASSERT_EQ(header.has_value(), c.value.has_value());
    if (header) {
      EXPECT_EQ(header->name, c.spec.auth_header);
      EXPECT_EQ(header->value, *c.value);
    }
  }
}

// "~1" stands for a slash and "~0" for a tilde inside a name, and "/" alone names the member whose
// key is empty. Array positions must be plain decimal: "01", "+1" and "-" find nothing, and
// neither does a position past the end.
TEST(ResolveJsonPointer, NamesMembersAndElementsByRfc6901) {
  Json document = Json::parse(R"({"metadata": {"apiKey": null}, "a/b": 1, "m~n": 2, "list": [10, 20], "": 3})");
  const std::pair<const char*, std::optional<Json>> cases[] = {
      {"/metadata/apiKey", Json(nullptr)},
      {"/a~1b", Json(1)},
      {"/m~0n", Json(2)},
      {"/list/0", Json(10)},
      {"/list/1", Json(20)},
      {"/", Json(3)},
      {"/list/2", std::nullopt},
      {"/list/01", std::nullopt},
      {"/list/-", std::nullopt},
      {"/list/+1", std::nullopt},
      {"/metadata/apiKey/deeper", std::nullopt},
      {"/missing", std::nullopt},
      {"metadata/apiKey", std::nullopt},
  };
  for (const auto& [pointer, value] : cases) {
    SCOPED_TRACE(pointer);
    Json* found = resolve_json_pointer(document, pointer);
    // A null pointer means "not found", while a member that holds JSON null is found:
    // /metadata/apiKey gives a usable pointer to a null value, which can then be overwritten.
    ASSERT_EQ(found != nullptr, value.has_value());
    if (found) {
      EXPECT_EQ(*found, *value);
    }
  }
  // The empty pointer names the whole document, so the address itself is compared and not an equal
  // copy.
  EXPECT_EQ(resolve_json_pointer(document, ""), &document);
}

// Pairs come out sorted by name, since the JSON object keeps its keys sorted: b, a, n, i, f in the
// text becomes a, b, f, i, n. Null, arrays and objects as members have no form value and fail the
// whole body. An empty array counts as an empty form, but an array with an element is refused.
TEST(FormBody, WritesTopLevelMembersAsEncodedPairs) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {Json::parse(R"({"b": "x y&z", "a": true, "n": 1.5, "i": -3, "f": false})"),
       "a=true&b=x+y%26z&f=false&i=-3&n=1.5"},
      {Json::parse(R"({"params": "{\"V\":\"1.0\"}"})"), "params=%7B%22V%22%3A%221.0%22%7D"},
      {Json::object(), ""},
      {Json::array(), ""},
      {Json::parse(R"({"a": null})"), std::nullopt},
      {Json::parse(R"({"a": [1]})"), std::nullopt},
      {Json::parse(R"({"a": {}})"), std::nullopt},
      {Json::parse("[1]"), std::nullopt},
      {Json("text"), std::nullopt},
      {Json(4), std::nullopt},
  };
  for (const auto& [body, form] : cases) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(form_body(body), form);
  }
}

// Each changed copy breaks one step of the building: the pointer has no leading slash, the form
// holds a null, the address has a space in its host, or the body is an array with no place for the
// project. The result must be an error and not a half-filled request.
TEST(BuildProviderRequest, RefusesWhatCannotBeSent) {
  ProviderSpec unknown_pointer = entry("windsurf");
  unknown_pointer.requests[0].credential_pointer = "metadata/apiKey";
  ProviderSpec bad_form = entry("alibaba");
  bad_form.requests[0].body = Json::parse(R"({"region": null})");
  ProviderSpec fireworks_bad_url = entry("fireworks");
  fireworks_bad_url.requests[0].url = "https://exa mple/{account_id}";
  ProviderSpec gemini_array_body = entry("gemini");
  gemini_array_body.requests[0].body = Json::array();

  const std::tuple<const char*, ProviderSpec, RequestCredential, std::string> cases[] = {
      {"a pointer without its slash",
       unknown_pointer,
       {"k", std::nullopt},
       "The built-in provider request is invalid."},
      {"a form member that is null", bad_form, {"k", std::nullopt}, std::string(core::k_network_other_message)},
      {"no Fireworks account", entry("fireworks"), {"k", std::nullopt}, "The Fireworks account ID is missing."},
      {"a Fireworks URL that does not parse",
       fireworks_bad_url,
       {"k", "acc"},
       "The Fireworks usage endpoint is invalid."},
      {"a project body that is not an object",
       gemini_array_body,
       {"k", "p"},
       "The built-in provider request is invalid."},
  };
  for (const auto& [what, spec, credential, message] : cases) {
    SCOPED_TRACE(what);
    auto request = build_provider_request(spec, spec.requests.at(0), credential, testing::k_now);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), message);
  }
}

}  // namespace
}  // namespace tallyvane::additional
