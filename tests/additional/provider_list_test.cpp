/*
 * Checks the rules by which a signed provider list may change the specs of the catalogue.
 * verify_provider_list demands a valid signature as well as a readable text, parse_provider_list
 * turns the text into a versioned set of patches, check_patch_headers judges the headers of an
 * entry, and effective_provider_spec lays a patch over a copy of a spec. Refusals come in two
 * kinds: an error in the document loses the whole list, while an entry that breaks a rule is
 * skipped and the others still count.
 */
#include "additional/provider_list.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "additional/engine_fixture.hpp"

namespace tallyvane::additional {
namespace {

using Json = nlohmann::json;

constexpr const char* k_api = "https://api.example.test";

// Constructed on the first call and then shared, so the many small parses below do not build a
// catalogue each time.
const Catalog& test_catalog() {
  static const Catalog catalog(std::string(embedded::providers_json()), testing::hosts_at(k_api));
  return catalog;
}

// The default version 7 differs from the built-in version 1, so a result with 7 must come from
// this text.
std::string list_of(const Json& providers, std::uint64_t version = 7) {
  return Json{{"schema", 1}, {"version", version}, {"providers", providers}}.dump();
}

std::optional<ProviderPatchSet> parse(const std::string& text) { return parse_provider_list(text, test_catalog()); }

// The patches accepted from a list of one entry.
std::map<std::string, ProviderPatch, std::less<>> accepted(const Json& entry) {
  auto set = parse(list_of(Json::array({entry})));
  // An entry that is refused must still leave a readable document, so a missing set is a failure
  // even where a test expects no patches. ASSERT_TRUE cannot be used in a function that returns a
  // value, hence the empty map as a fallback.
  EXPECT_TRUE(set);
  return set ? set->patches : std::map<std::string, ProviderPatch, std::less<>>{};
}

TEST(ProviderListSignature, AcceptsOnlyAPrehashedSignatureOfTheKeyOverTheseBytes) {
  tallyvane::testing::MinisignSigner signer;
  tallyvane::testing::MinisignSigner stranger;
  const std::string key = testing::key_line(signer);
  const std::string list = list_of(Json::array({{{"id", "deepseek"}, {"headers", {{"X-Trace", "1"}}}}}));

  // The same key under another key id.
  std::string other_id_bytes = util::base64_decode(key).value();
  // A minisign public key starts with two algorithm bytes followed by the key id, so index 2 is
  // the first byte of the id. Flipping one bit there leaves the key itself unchanged.
  other_id_bytes[2] = static_cast<char>(other_id_bytes[2] ^ 1);
  const std::string other_key_id = util::base64_encode(other_id_bytes);

  // The global signature also covers the trusted comment, while the signature of the list does
  // not. Changing one letter of the comment therefore spoils the global signature alone, and the
  // length of the text stays the same.
  std::string altered_comment = signer.sign(list);
  altered_comment.replace(altered_comment.find("timestamp"), 9, "Timestamp");

  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    bool accepted;
  };
  // The signature argument is the Base64 form of the whole minisign text, which is why the plain
  // output of sign() is refused. Each refused row departs from the good one in a single respect,
  // so no other check can hide the one being tested.
  const Case cases[] = {
      {"good", key, testing::signature_body(signer, list), true},
      {"white space around the Base64", key, " \n" + testing::signature_body(signer, list) + "\r\n", true},
      {"wrong key id", other_key_id, testing::signature_body(signer, list), false},
      {"another key", key, testing::signature_body(stranger, list), false},
      {"signature of other bytes", key, testing::signature_body(signer, list + " "), false},
      {"bad global signature", key, util::base64_encode(altered_comment), false},
      {"legacy, not prehashed", key, testing::signature_body(signer, list, util::MinisignForm::legacy), false},
      {"not Base64", key, signer.sign(list), false},
      {"Base64 of bytes that are not UTF-8", key, util::base64_encode("\xff\xfe"), false},
      {"no key configured", "", testing::signature_body(signer, list), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto set = verify_provider_list(list, c.signature, c.key, test_catalog());
    ASSERT_EQ(set.has_value(), c.accepted);
    if (set) {
      EXPECT_EQ(set->version, 7u);
    }
  }

  // The signature is valid here, but schema 2 is not accepted, so the text is refused all the
  // same.
  const std::string unreadable = "{\"schema\": 2, \"version\": 7}";
  EXPECT_FALSE(verify_provider_list(unreadable, testing::signature_body(signer, unreadable), key, test_catalog()));
}

TEST(ParseProviderList, RefusesTheWholeTextForADocumentError) {
  Json too_many = Json::array();
  // 201 entries are one more than the limit; erasing the first leaves the 200 that must still be
  // accepted.
  for (int i = 0; i < 201; ++i) too_many.push_back({{"id", "deepseek"}, {"headers", Json::object()}});
  Json most = too_many;
  most.erase(most.begin());
  // A wrong type inside a single entry, such as a numeric id or header value, refuses the whole
  // text. Such an error is not treated like an unacceptable entry, which would only be skipped. A
  // repeated member is refused at the top level, in an entry and in a request patch alike.
  const std::pair<const char*, std::string> refused[] = {
      {"schema 2", R"({"schema": 2, "version": 1})"},
      {"schema as text", R"({"schema": "1", "version": 1})"},
      {"version 0", R"({"schema": 1, "version": 0})"},
      {"negative version", R"({"schema": 1, "version": -1})"},
      {"fractional version", R"({"schema": 1, "version": 1.5})"},
      {"version missing", R"({"schema": 1})"},
      {"201 entries", list_of(too_many)},
      {"providers null", R"({"schema": 1, "version": 1, "providers": null})"},
      {"text after the document", R"({"schema": 1, "version": 1} x)"},
      {"a repeated member", R"({"schema": 1, "version": 1, "version": 2})"},
      {"a repeated member in an entry",
       R"({"schema": 1, "version": 1, "providers": [{"id": "deepseek", "id": "venice"}]})"},
      {"a repeated member in a patch",
       R"({"schema": 1, "version": 1, "providers": [{"id": "deepseek", "requests": [{"key": "balance", "key": "b", "url": "https://api.example.test/b"}]}]})"},
      {"an id that is not text", R"({"schema": 1, "version": 1, "providers": [{"id": 5}]})"},
      {"a patch without url",
       R"({"schema": 1, "version": 1, "providers": [{"id": "deepseek", "requests": [{"key": "balance"}]}]})"},
      {"a header value that is not text",
       R"({"schema": 1, "version": 1, "providers": [{"id": "deepseek", "headers": {"X-A": 1}}]})"},
      {"an array", "[1, 1, []]"},
  };
  for (const auto& [what, text] : refused) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(parse(text));
  }

  // The repeated x does no harm because it lies inside a member the parser does not use. Leaving
  // out providers means an empty list, although an explicit null is refused above.
  auto empty = parse(R"({"schema": 1, "version": 3, "comment": {"x": 1, "x": 2}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (ProviderPatchSet{3, {}}));
  auto full = parse(list_of(most));
  ASSERT_TRUE(full);
  // All 200 entries name the same provider, and only the first acceptable one is kept, so a single
  // patch remains.
  EXPECT_EQ(full->patches.size(), 1u);
  // The built-in text has to pass the same parser and yields version 1 without patches.
  EXPECT_EQ(parse(std::string(k_builtin_provider_list)), (ProviderPatchSet{1, {}}));
}

TEST(ParseProviderList, AcceptsAUrlPatchOnlyOnTheSameHostWithTheSameTemplates) {
  // k_api has 24 bytes, so the path is a slash and 2,023 letters: 24 + 1 + 2,023 = 2,048. The row
  // with one more letter goes over the limit.
  const std::string long_path = fmt::format("/{}", std::string(2048 - std::string(k_api).size() - 1, 'a'));
  struct Case {
    const char* what;
    const char* id;
    const char* key;
    std::string url;
    bool accepted;
  };
  // Host names are compared without regard to case, and :443 equals no port for https. The path
  // may change freely, but the placeholders must stay as they were: dropping {account_id} or
  // adding {project} is refused. A request that sends a body accepts no new address at all, even
  // on the same host.
  const Case cases[] = {
      {"another path, same host", "deepseek", "balance", std::string(k_api) + "/v2/balance?x=1", true},
      {"the host in capitals", "deepseek", "balance", "https://API.Example.test/v2", true},
      {"the default port written out", "deepseek", "balance", std::string(k_api) + ":443/v2", true},
      {"2,048 bytes", "deepseek", "balance", std::string(k_api) + long_path, true},
      {"2,049 bytes", "deepseek", "balance", std::string(k_api) + long_path + "a", false},
      {"another host", "deepseek", "balance", "https://evil.example.test/user/balance", false},
      {"http", "deepseek", "balance", "http://api.example.test/user/balance", false},
      {"a user name", "deepseek", "balance", "https://me@api.example.test/user/balance", false},
      {"a password", "deepseek", "balance", "https://me:pw@api.example.test/user/balance", false},
      {"port 8443", "deepseek", "balance", std::string(k_api) + ":8443/user/balance", false},
      {"a fragment", "deepseek", "balance", std::string(k_api) + "/user/balance#top", false},
      {"an empty fragment", "deepseek", "balance", std::string(k_api) + "/user/balance#", false},
      {"not a URL", "deepseek", "balance", "balance", false},
      {"an unknown key", "deepseek", "credits", std::string(k_api) + "/credits", false},
      {"the template kept", "fireworks", "summary", std::string(k_api) + "/v2/{account_id}/summary", true},
      {"the template dropped", "fireworks", "summary", std::string(k_api) + "/v2/summary", false},
      {"a template added", "fireworks", "summary", std::string(k_api) + "/v2/{account_id}/{project}", false},
      {"a request with a body", "gemini", "quota", std::string(k_api) + "/v2/quota", false},
      {"a request with a body", "windsurf", "status", std::string(k_api) + "/v2/status", false},
      {"a request with a form body", "alibaba", "quota", std::string(k_api) + "/v2/quota", false},
      {"a local provider", "kiro", "quota", std::string(k_api) + "/v2", false},
      {"a provider under review", "microsoft-copilot", "quota", std::string(k_api) + "/v2", false},
      {"an unknown provider", "nobody", "quota", std::string(k_api) + "/v2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (" + c.id + ")");
    auto patches = accepted({{"id", c.id}, {"requests", {{{"key", c.key}, {"url", c.url}}}}});
    // The address is the only change in the entry, so refusing it leaves no patch for the id.
    ASSERT_EQ(patches.contains(c.id), c.accepted);
    if (c.accepted) {
      // The address is stored as it was written, capitals and explicit port included; normalising
      // serves the comparison only.
      EXPECT_EQ(patches[c.id].urls.at(c.key), c.url);
    }
  }

  // The same key twice skips the entry; entries after a skipped one still count.
  const Json twice = {{"id", "deepseek"},
                      {"requests",
                       {{{"key", "balance"}, {"url", std::string(k_api) + "/a"}},
                        {{"key", "balance"}, {"url", std::string(k_api) + "/b"}}}}};
  // Both the repeated key and the local provider are skipped before venice is reached. The empty
  // headers object of venice is a real patch, since it replaces the headers with none.
  auto set = parse(
      list_of({twice, {{"id", "kiro"}, {"headers", Json::object()}}, {{"id", "venice"}, {"headers", Json::object()}}}));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->patches.size(), 1u);
  EXPECT_TRUE(set->patches.contains("venice"));
}

TEST(ParseProviderList, TakesHeadersAloneForRequestsWithBodiesAndSkipsEmptyEntries) {
  // Some of these ids had their address patch refused in the test above. Headers do not fall under
  // that rule, so an entry without requests can still change them.
  for (const char* id : {"gemini", "antigravity", "windsurf", "devin", "amp", "alibaba", "alibaba-cn", "warp"}) {
    SCOPED_TRACE(id);
    auto patches = accepted({{"id", id}, {"headers", {{"X-Client", "tallyvane"}}}});
    ASSERT_TRUE(patches.contains(id));
    EXPECT_EQ(patches[id].headers, (std::map<std::string, std::string>{{"X-Client", "tallyvane"}}));
    EXPECT_TRUE(patches[id].urls.empty());
  }
  // An entry that changes nothing gives no patch. Null headers count as absent here, unlike the
  // empty object, which asks for the headers to be removed.
  EXPECT_TRUE(accepted({{"id", "deepseek"}}).empty());
  EXPECT_TRUE(accepted({{"id", "deepseek"}, {"requests", Json::array()}, {"headers", nullptr}}).empty());
}

TEST(ParseProviderList, KeepsTheLastValueOfARepeatedHeaderAndTheFirstAcceptableEntryOfAnId) {
  // Written as raw text because a Json object cannot hold X-B twice. Header names are the
  // exception to the refusal of repeated members: the last value, "3", wins. The entries of one id
  // are never merged, so X-C is lost. The first venice entry is refused for its Authorization
  // header and leaves the place to the second.
  auto set = parse(R"({"schema": 1, "version": 2, "providers": [
      {"id": "deepseek", "headers": {"X-B": "1", "X-A": "2", "X-B": "3"}},
      {"id": "deepseek", "headers": {"X-C": "4"}},
      {"id": "venice", "headers": {"Authorization": "x"}},
      {"id": "venice", "headers": {"X-D": "5"}}]})");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->patches.at("deepseek").headers, (std::map<std::string, std::string>{{"X-A", "2"}, {"X-B", "3"}}));
  EXPECT_EQ(set->patches.at("venice").headers, (std::map<std::string, std::string>{{"X-D", "5"}}));
}

// A result of true means that the headers are refused, so an accepted set gives false.
TEST(CheckPatchHeaders, RefusesFramingCredentialsAndUnsafeValues) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    std::string auth_header;
    bool refused;
  };
  // Names may have 1 to 64 bytes and values 1 to 200; both upper limits are tried at the limit and
  // one byte beyond. The third member is the header in which the provider sends its credential. It
  // is refused in any case of letters, but only for a provider that uses it: Xi-Api-Key passes
  // when that member is empty.
  std::vector<Case> cases = {
      {"plain", {{"X-Api-Version", "2025-04-01"}, {"User-Tag", "a b"}}, "Authorization", false},
      {"64-byte name, 200-byte value", {{std::string(64, 'N'), std::string(200, 'v')}}, "Authorization", false},
      {"65-byte name", {{std::string(65, 'N'), "v"}}, "Authorization", true},
      {"an underscore in the name", {{"X_Api", "v"}}, "Authorization", true},
      {"an empty name", {{"", "v"}}, "Authorization", true},
      {"authorization in any case", {{"AuThOrIzAtIoN", "v"}}, "xi-api-key", true},
      {"the provider's own credential header", {{"XI-API-KEY", "v"}}, "xi-api-key", true},
      {"an empty value", {{"X-A", ""}}, "Authorization", true},
      {"a 201-byte value", {{"X-A", std::string(201, 'v')}}, "Authorization", true},
      {"a brace in the value", {{"X-A", "{scope}"}}, "Authorization", true},
      {"a tab in the value", {{"X-A", "a\tb"}}, "Authorization", true},
      {"a byte above ASCII", {{"X-A", "caf\xc3\xa9"}}, "Authorization", true},
      {"no credential header: any other name", {{"Xi-Api-Key", "v"}}, "", false},
  };
  // These names are refused for every provider, so the cases leave the credential header empty.
  // They are passed in capitals to show that the comparison ignores case.
  for (const char* denied :
       {"te", "host", "accept", "cookie", "expect", "trailer", "upgrade", "connection", "content-type", "authorization",
        "x-http-method", "content-length", "content-encoding", "transfer-encoding", "x-method-override",
        "proxy-authorization", "x-http-method-override"}) {
    std::string upper(denied);
    // toupper is undefined for negative values, and plain char may be signed, hence the cast to
    // unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    cases.push_back({denied, {{upper, "v"}}, "", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_patch_headers(c.headers, c.auth_header), c.refused);
  }

  Json nine = Json::object();
  // Nine headers, X-0 to X-8, are one too many. Without X-0 the remaining eight are accepted.
  for (int i = 0; i < 9; ++i) nine["X-" + std::to_string(i)] = "v";
  EXPECT_TRUE(accepted({{"id", "deepseek"}, {"headers", nine}}).empty());
  nine.erase("X-0");
  EXPECT_TRUE(accepted({{"id", "deepseek"}, {"headers", nine}}).contains("deepseek"));
  // Goes through the parser to show that the credential header named in the provider's own spec
  // reaches the header check.
  EXPECT_TRUE(accepted({{"id", "elevenlabs"}, {"headers", {{"xi-api-key", "v"}}}}).empty());
}

TEST(EffectiveProviderSpec, AppliesThePatchToACopy) {
  const ProviderSpec& copilot = test_catalog().find("copilot").value();
  const ProviderSpec& deepseek = test_catalog().find("deepseek").value();
  auto set = parse(list_of({{{"id", "copilot"}, {"headers", Json::object()}},
                            {{"id", "deepseek"},
                             {"requests", {{{"key", "balance"}, {"url", std::string(k_api) + "/v9"}}}},
                             {"headers", {{"X-Region", "eu"}}}}}));
  ASSERT_TRUE(set);

  // Headers are replaced as a whole and not merged, so the empty object removes the version header
  // that the catalogue gives copilot. The catalogue's own spec must keep it, because later calls
  // start from that spec again.
  const ProviderSpec patched_copilot = effective_provider_spec(*set, copilot);
  EXPECT_TRUE(patched_copilot.headers.empty());
  EXPECT_EQ(copilot.headers.at("X-Github-Api-Version"), "2025-04-01");

  const ProviderSpec patched = effective_provider_spec(*set, deepseek);
  EXPECT_EQ(patched.requests.at(0).url, std::string(k_api) + "/v9");
  EXPECT_EQ(patched.headers, (std::map<std::string, std::string>{{"X-Region", "eu"}}));
  // A patch reaches addresses and headers only; the name of the credential header stays that of
  // the catalogue.
  EXPECT_EQ(patched.auth_header, deepseek.auth_header);
  EXPECT_EQ(deepseek.requests.at(0).url, std::string(k_api) + "/user/balance");

  const ProviderSpec& venice = test_catalog().find("venice").value();
  // The set has no patch for venice, so its spec keeps the address from the catalogue.
  EXPECT_EQ(effective_provider_spec(*set, venice).requests.at(0).url, venice.requests.at(0).url);
}

}  // namespace
}  // namespace tallyvane::additional
