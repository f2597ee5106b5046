/*
 * Pins down the built-in provider catalogue and the rules of the reader behind it. The built-in
 * tests compare the embedded JSON with the source files, then check the parsed entries, and go
 * back to the raw JSON for members the reader drops. The lookup tests go through
 * find_additional_provider, which serves those same built-in entries. The last group feeds small
 * hand-made texts to Catalog objects of its own, to show what is skipped, what makes the whole
 * text fail and when the text is first read.
 */
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "additional/catalog.hpp"
#include "embedded/hosts_json.hpp"
#include "embedded/providers_json.hpp"

namespace tallyvane::additional {
namespace {

// Parsed once and shared by the tests that use it. A catalogue that does not parse makes value()
// throw, which fails the calling test.
const std::vector<ProviderSpec>& builtin_entries() {
  static const std::vector<ProviderSpec> entries =
      parse_catalog(embedded::providers_json(), config::HostSettings::builtin()).value();
  return entries;
}

// Binary mode keeps line endings as they are on disk, which the byte-for-byte comparison needs. A
// file that cannot be opened comes back as empty text, so the comparison fails instead of the
// read.
std::string read_source_file(const char* relative) {
  std::ifstream in(std::string(TALLYVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Despite the name, every character must be allowed, not just one. Empty text passes, so callers
// that need content test for it themselves.
bool any_of_chars(std::string_view text, std::string_view allowed_extra, bool lower_only) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    const bool letter = (c >= 'a' && c <= 'z') || (!lower_only && c >= 'A' && c <= 'Z');
    return letter || (c >= '0' && c <= '9') || allowed_extra.find(c) != std::string_view::npos;
  });
}

// What the page opener accepts: "https://", a lower-case host with a dot, a plain path.
bool plain_https_page(std::string_view address) {
  if (!address.starts_with("https://")) return false;
  std::string_view rest = address.substr(8);
  std::string_view host = rest.substr(0, rest.find('/'));
  return !host.empty() && host.find('.') != std::string_view::npos && host.front() != '-' && host.front() != '.' &&
         host.back() != '-' && host.back() != '.' && any_of_chars(host, "-.", true) && any_of_chars(rest, "-./_", false);
}

TEST(BuiltinCatalog, IsTheDataFileThePageBuildImports) {
  // The page imports data/providers.json itself; the program must carry those very bytes.
  EXPECT_EQ(embedded::providers_json(), read_source_file("data/providers.json"));
  EXPECT_EQ(embedded::hosts_json(), read_source_file("data/hosts.json"));
  const std::string page_module = read_source_file("web/src/catalog.ts");
  // Searched as plain text, so the quotes, spacing and semicolon of the import in the page module
  // count too.
  EXPECT_NE(page_module.find(R"(from "../../data/providers.json";)"), std::string::npos)
      << "the page's catalogue must import data/providers.json, not hold a copy of its own";
  EXPECT_NE(page_module.find(R"(from "../../data/hosts.json";)"), std::string::npos);
  const std::string_view text = embedded::providers_json();
  // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and pass
  // as below 0x80.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_TRUE(text.ends_with("]\n"));
}

// The totals here describe the data file as a whole, so adding or removing an entry or a request
// means changing them along with it. Both maps must add up to the number of entries: 42 + 2 and 35
// + 2 + 7 are each 44.
TEST(BuiltinCatalog, HoldsTheFortyFourEntriesWithTheirRequests) {
  const auto& entries = builtin_entries();
  ASSERT_EQ(entries.size(), 44u);
  std::set<std::string> ids;
  std::size_t requests = 0, bodies = 0;
  std::map<std::string, std::size_t> states, sources;
  for (const ProviderSpec& spec : entries) {
    SCOPED_TRACE(spec.id);
    // insert() reports false for an id already in the set, which is how a duplicate shows up.
    EXPECT_TRUE(ids.insert(spec.id).second);
    EXPECT_TRUE(!spec.id.empty() && spec.id.size() <= 17 && any_of_chars(spec.id, "-", true));
    ++states[spec.state];
    ++sources[spec.source];
    const bool read_by_requests = spec.is_ready() && spec.source == "api";
    // Holds in both directions: a ready "api" entry needs at least one request, and an entry that
    // is not ready, or is read in another way, must have none.
    EXPECT_EQ(!spec.requests.empty(), read_by_requests);
    std::set<std::string> keys;
    for (const Endpoint& endpoint : spec.requests) {
      EXPECT_TRUE(keys.insert(endpoint.key).second) << endpoint.key;
      EXPECT_TRUE(endpoint.path.starts_with("/")) << endpoint.path;
      // Adds one for each request that has a body, as true counts as 1.
      bodies += endpoint.body.has_value();
      const bool form = spec.id == "alibaba" || spec.id == "alibaba-cn";
      EXPECT_EQ(endpoint.body_encoding == BodyEncoding::form, form);
      const bool pointer = spec.id == "windsurf" || spec.id == "devin";
      // For these two ids the credential goes into the request body at this JSON pointer, which is
      // why the check after the loop expects them, and no others, to have an empty header name.
      EXPECT_EQ(endpoint.credential_pointer, pointer ? std::optional<std::string>("/metadata/apiKey") : std::nullopt);
    }
    requests += spec.requests.size();
    EXPECT_EQ(spec.auth_header.empty(), spec.id == "windsurf" || spec.id == "devin");
  }
  EXPECT_EQ(requests, 41u);
  EXPECT_EQ(bodies, 8u);
  EXPECT_EQ(states, (std::map<std::string, std::size_t>{{"ready", 42}, {"research", 2}}));
  EXPECT_EQ(sources, (std::map<std::string, std::size_t>{{"api", 35}, {"cli", 2}, {"local", 7}}));
}

TEST(BuiltinCatalog, CarriesThePageMembersTheNativeReaderSkips) {
  // Parsed directly instead of through builtin_entries(), since a ProviderSpec does not carry
  // these members. at() throws on a missing one, which fails the test.
  const auto document = nlohmann::json::parse(embedded::providers_json());
  std::map<std::string, std::size_t> kinds;
  for (const auto& entry : document) {
    SCOPED_TRACE(entry["id"].get<std::string>());
    ++kinds[entry.at("readingKind").get<std::string>()];
    EXPECT_FALSE(entry.at("description").get<std::string>().empty());
    EXPECT_FALSE(entry.at("credentialLabel").get<std::string>().empty());
    if (entry.contains("credentialScope")) {
      EXPECT_FALSE(entry["credentialScope"].at("label").get<std::string>().empty());
    }
  }
  // 31 + 6 + 5 + 2 covers all 44 entries, so a new or misspelt kind breaks the comparison.
  EXPECT_EQ(kinds, (std::map<std::string, std::size_t>{{"quota", 31}, {"amount", 6}, {"history", 5}, {"unavailable", 2}}));
}

TEST(BuiltinCatalog, TakesEveryAddressFromTheHostSettings) {
  const auto hosts = nlohmann::json::parse(embedded::hosts_json());
  for (const ProviderSpec& spec : builtin_entries()) {
    SCOPED_TRACE(spec.id);
    // Has to stop the test on a missing id, because operator[] on a const JSON object is undefined
    // for a key that is not there.
    ASSERT_TRUE(hosts.contains(spec.id));
    for (const auto& [role, address] : hosts[spec.id].items()) {
      // An "api" address is allowed only for entries whose source is "api"; the other two roles
      // are open to all entries.
      EXPECT_TRUE(role == "dashboard" || role == "docs" || (role == "api" && spec.source == "api")) << role;
      const auto text = address.get<std::string>();
      EXPECT_TRUE(text.empty() || text.starts_with("https://")) << text;
    }
    EXPECT_TRUE(spec.dashboard.empty() || plain_https_page(spec.dashboard)) << spec.dashboard;
    const std::string origin = hosts[spec.id].value("api", "");
    EXPECT_TRUE(origin.empty() || (plain_https_page(origin) && origin.find('/', 8) == std::string::npos)) << origin;
    // With no origin the URL stays empty as a whole; a bare path must not appear in its place.
    for (const Endpoint& endpoint : spec.requests) EXPECT_EQ(endpoint.url, origin.empty() ? "" : origin + endpoint.path);
  }
}

TEST(BuiltinCatalog, WritesCredentialsAndBodiesAsEachVendorExpects) {
  // The written return type makes this a reference to the catalogue's own entry, which outlives
  // the temporary lookup result.
  auto entry = [](std::string_view id) -> const ProviderSpec& { return find_additional_provider(id).value(); };
  EXPECT_EQ(entry("copilot").auth_prefix, "token ");
  EXPECT_EQ(entry("copilot").headers, (std::map<std::string, std::string>{{"X-Github-Api-Version", "2025-04-01"}}));
  EXPECT_EQ(entry("zed").auth_prefix, "{scope} ");
  EXPECT_EQ(entry("zed").credential_scope->field, "userId");
  EXPECT_EQ(entry("gemini").credential_scope->field, "projectId");
  EXPECT_EQ(entry("fireworks").credential_scope->field, "accountId");
  // The placeholder is kept as it stands in the data; parsing does not fill it in.
  EXPECT_EQ(entry("fireworks").requests[0].path, "/v1/accounts/{account_id}/billing/summary");
  EXPECT_EQ(entry("elevenlabs").auth_header, "xi-api-key");
  EXPECT_EQ(entry("pioneer").auth_header, "X-API-Key");
  EXPECT_FALSE(entry("deepseek").auth_prefix);
  EXPECT_FALSE(entry("deepseek").requests[0].body);

  EXPECT_EQ(*entry("antigravity").requests[0].body, nlohmann::json::object());
  // nlohmann::json sorts members by name and dump() adds no blanks, so the expected texts here are
  // in alphabetical order whatever the order in the data file.
  EXPECT_EQ(entry("gemini").requests[0].body->dump(), R"({"project":null})");
  EXPECT_EQ(entry("windsurf").requests[0].body->dump(),
            R"({"metadata":{"apiKey":null,"extensionName":"tallyvane","extensionVersion":"0.1.2",)"
            R"("ideName":"tallyvane","ideVersion":"0.1.2","locale":"en"}})");
  EXPECT_EQ(entry("amp").requests[0].body->dump(),
            R"({"id":1,"jsonrpc":"2.0","method":"userDisplayBalanceInfo","params":{}})");
  EXPECT_EQ(entry("warp").requests[0].body->at("variables").dump(), R"({"requestContext":{"clientContext":{}}})");
  const auto& alibaba = *entry("alibaba-cn").requests[0].body;
  EXPECT_EQ(alibaba.at("region"), "cn-beijing");
  // This member is a string that happens to contain JSON, so nothing sorts it: "V" stands before
  // "Data", and every character has to match.
  EXPECT_EQ(alibaba.at("params"),
            R"({"Api":"zeldaEasy.broadscope-bailian.codingPlan.queryCodingPlanInstanceInfoV2","V":"1.0","Data":)"
            R"({"queryCodingPlanInstanceInfoRequest":{"commodityCode":"sfm_codingplan_public_cn","onlyLatestOne":true},)"
            R"("cornerstoneParam":{"protocol":"V2","console":"ONE_CONSOLE","productCode":"p_efm","switchUserType":3,)"
            R"("consoleSite":"BAILIAN_ALIYUN"}}})");
}

TEST(FindAdditionalProvider, MatchesExactIdsOnly) {
  struct Case {
    std::string id;
    bool found;
  };
  // Neither case nor a trailing blank is forgiven. The ids of 48 and 49 characters get the same
  // message here; the difference between them shows only when the catalogue text is broken, as in
  // the last test.
  for (const auto& [id, found] : {Case{"deepseek", true}, Case{"DeepSeek", false}, Case{"deepseek ", false},
                                  Case{"", false}, Case{"microsoft-copilot", true}, Case{std::string(48, 'a'), false},
                                  Case{std::string(49, 'a'), false}}) {
    SCOPED_TRACE(id);
    auto lookup = find_additional_provider(id);
    EXPECT_EQ(lookup.has_value(), found);
    if (found) {
      EXPECT_EQ(lookup->get().id, id);
    } else {
      EXPECT_EQ(lookup.error(), k_unknown_provider_message);
    }
  }
  // Two lookups must give the same object, not equal copies, so callers may hold on to the
  // reference.
  EXPECT_EQ(&find_additional_provider("zai")->get(), &find_additional_provider("zai")->get());
}

TEST(FindAdditionalProvider, ReturnsResearchLocalAndCommandLineEntriesWithoutRequests) {
  for (const char* id : {"microsoft-copilot", "duckai"}) {
    SCOPED_TRACE(id);
    const ProviderSpec& spec = find_additional_provider(id).value();
    EXPECT_EQ(spec.state, "research");
    EXPECT_FALSE(spec.is_ready());
    EXPECT_TRUE(spec.requests.empty());
  }
  // These nine are the 2 "cli" and 7 "local" entries counted above. They have no requests but
  // still carry a header name, unlike the two that put their credential in the body.
  for (const char* id : {"kiro", "qoder", "muse", "zcode", "cline", "byteplus", "jetbrains", "pi", "xal"}) {
    SCOPED_TRACE(id);
    const ProviderSpec& spec = find_additional_provider(id).value();
    EXPECT_TRUE(spec.source == "local" || spec.source == "cli");
    EXPECT_TRUE(spec.requests.empty());
    EXPECT_EQ(spec.auth_header, "Authorization");
  }
}

// The smallest text that reads, with `member` added to its one entry.
std::string entry_text(std::string_view members, std::string_view requests = R"([{"key": "q", "path": "/q"}])") {
  // `members` is placed right before "requests", so text passed in must end with a comma of its
  // own; an empty one adds nothing.
  return R"([{"id": "a", "name": "A", "state": "ready", "authHeader": "Authorization", "source": "api", )" +
         std::string(members) + R"("requests": )" + std::string(requests) + "}]";
}

TEST(Catalog, SkipsUnknownMembersAtEveryLevelAndReadsNullAsNone) {
  const std::string text = entry_text(
      R"("readingKind": "quota", "docs": "https://x.test", "credentialScope": {"field": "projectId", "label": "P"},
         "authPrefix": null, "headers": {"B-Header": "2", "A-Header": "1"}, )",
      R"([{"key": "q", "path": "/q", "note": 1, "body": null, "credentialPointer": null},
          {"key": "r", "path": "/r?x=1", "body": [1, {"k": null}], "bodyEncoding": "json"},
          {"key": "s", "path": "/s", "body": {}, "bodyEncoding": "form"}])");
  // Blanks after the closing bracket are fine, while other trailing text is refused in the test of
  // faults below.
  const Catalog catalog(text + " \n\t", config::HostSettings().set("a", "api", "https://127.0.0.1:8443")
                                             .set("a", "dashboard", "https://a.test/usage"));
  const ProviderSpec& spec = catalog.find("a").value();
  EXPECT_EQ(spec.credential_scope->field, "projectId");
  EXPECT_FALSE(spec.auth_prefix);
  // The headers come out sorted by name, so "A-Header" is first although the text has it second.
  EXPECT_EQ(spec.headers.begin()->first, "A-Header");
  EXPECT_EQ(spec.dashboard, "https://a.test/usage");
  ASSERT_EQ(spec.requests.size(), 3u);
  EXPECT_FALSE(spec.requests[0].body);
  EXPECT_FALSE(spec.requests[0].credential_pointer);
  EXPECT_EQ(spec.requests[1].url, "https://127.0.0.1:8443/r?x=1");
  // A null inside a body is data and stays, whereas a body that is itself null counts as no body,
  // as in the first request.
  EXPECT_EQ(spec.requests[1].body->dump(), R"([1,{"k":null}])");
  EXPECT_EQ(spec.requests[2].body_encoding, BodyEncoding::form);

  const Catalog without_hosts(text, config::HostSettings());
  EXPECT_EQ(without_hosts.find("a")->get().requests[0].url, "");
  EXPECT_EQ(without_hosts.find("a")->get().dashboard, "");
}

TEST(Catalog, RefusesTheWholeTextForAnyFault) {
  const std::string valid = entry_text("");
  // Shows that the base text reads without a fault, so the refusals below come from what each row
  // changes.
  ASSERT_TRUE(Catalog(valid, {}).find("a"));
  // One fault anywhere is enough to lose all entries. The last row shows it best: it takes the
  // outer brackets off `valid` and puts a 7 after its sound entry, and even "a" can then no longer
  // be found.
  for (const std::string& text : {
           valid + "x",                                    // trailing data
           valid + "[]",
           std::string("{}"),                              // not an array
           std::string("[{}"),                             // syntax
           std::string(""),
           entry_text(R"("id": "b", )"),                   // repeated member
           entry_text("", R"([{"key": "q", "key": "r", "path": "/q"}])"),
           entry_text(R"("headers": {"X": "1", "X": "2"}, )"),
           entry_text(R"("credentialScope": {"field": "a", "field": "b"}, )"),
           std::string(R"([{"name": "A", "state": "ready", "authHeader": "", "source": "api", "requests": []}])"),
           std::string(R"([{"id": "a", "name": "A", "state": "ready", "authHeader": "", "source": "api"}])"),
           entry_text("", R"([{"key": "q"}])"),            // missing path
           entry_text(R"("credentialScope": {"label": "L"}, )"),
           std::string(R"([{"id": 1, "name": "A", "state": "ready", "authHeader": "", "source": "api", "requests": []}])"),
           std::string(R"([{"id": "a", "name": null, "state": "ready", "authHeader": "", "source": "api", "requests": []}])"),
           entry_text("", R"({"key": "q", "path": "/q"})"),
           entry_text("", R"(["q"])"),
           entry_text(R"("headers": {"X": 1}, )"),
           entry_text(R"("headers": null, )"),
           entry_text(R"("authPrefix": 3, )"),
           entry_text(R"("credentialScope": "projectId", )"),
           entry_text("", R"([{"key": "q", "path": "/q", "credentialPointer": 0}])"),
           entry_text("", R"([{"key": "q", "path": "/q", "body": {}, "bodyEncoding": "xml"}])"),
           entry_text("", R"([{"key": "q", "path": "/q", "body": {}, "bodyEncoding": "JSON"}])"),
           entry_text("", R"([{"key": "q", "path": "/q", "bodyEncoding": null}])"),
           std::string("[") + valid.substr(1, valid.size() - 2) + ", 7]",  // an entry that is no object
       }) {
    SCOPED_TRACE(text);
    const Catalog catalog(text, {});
    EXPECT_EQ(catalog.find("a").error(), k_catalog_unavailable_message);
    EXPECT_EQ(catalog.find("b").error(), k_catalog_unavailable_message);  // the failure is kept
  }
}

// Building a Catalog does not parse its text; the first lookup that needs it does. An id of 49
// characters is turned away before that, so the broken text goes unnoticed, while one of 48
// triggers the read and gets the catalogue's own error. loaded() then says true although the read
// failed: it tells that the text was tried, not that it was good.
TEST(Catalog, RefusesOverlongIdsWithoutReadingTheText) {
  const Catalog broken("[", {});
  EXPECT_EQ(broken.find(std::string(49, 'a')).error(), k_unknown_provider_message);
  EXPECT_FALSE(broken.loaded());
  EXPECT_EQ(broken.find(std::string(48, 'a')).error(), k_catalog_unavailable_message);
  EXPECT_TRUE(broken.loaded());
}

}  // namespace
}  // namespace tallyvane::additional
