/*
 * Exercises how the signed provider list is downloaded, verified, cached and read back at
 * start-up. The download tests run a local server with a list file and a signature file, call
 * refresh_provider_list and advance the steady clock to reach the retry times. Request counts tell
 * whether a download was due, while the current patch set and the cache file show its result. The
 * start-up tests need no server: they write a cache file themselves and check what
 * load_provider_list makes of it.
 */
#include "additional/provider_list_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "additional/engine_fixture.hpp"
#include "util/file_io.hpp"

namespace tallyvane::additional {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A list without entries is still valid, so tests that only care about the version can leave out
// the second argument.
std::string list_text(std::uint64_t version, const Json& providers = Json::array()) {
  return Json{{"schema", 1}, {"version", version}, {"providers", providers}}.dump();
}

// The download server: each file answers with a status and a body the test sets.
class ProviderListDownload : public testing::EngineFixture {
 protected:
  // The status and body are guarded by m_mutex because the server's handlers read them while the
  // test changes them. The counter is atomic instead, since it is raised before the lock is taken
  // and read by the tests without it. The 404 default makes an untouched file look unpublished.
  struct File {
    int status = 404;
    std::string body;
    std::atomic<int> requests = 0;
  };

  ProviderListDownload() {
    serve(std::string(k_list_path), m_list);
    serve(std::string(k_signature_path), m_signature);
    start();
  }

  // Both files change under one lock, so no handler can answer while only one of them has been
  // set.
  void publish(const std::string& list, const std::string& signature) {
    std::lock_guard guard(m_mutex);
    m_list.status = 200;
    m_list.body = list;
    m_signature.status = 200;
    m_signature.body = signature;
  }
  void publish_signed(const std::string& list) { publish(list, testing::signature_body(signer, list)); }
  void answer(File& file, int status, std::string body = "") {
    std::lock_guard guard(m_mutex);
    file.status = status;
    file.body = std::move(body);
  }

  // Returns the spec with the current patches applied, whether or not a download was due. Tests
  // therefore read the effect of a list from the result and the download itself from the request
  // counters.
  ProviderSpec refresh(std::string_view id = "deepseek") {
    return state->provider_list.refresh_provider_list(state->http, spec(id));
  }
  std::filesystem::path cache_file() const { return dir / "provider-list-v1.json"; }
  // No value means that the file could not be read within 1 MiB, which includes a file that was
  // never written.
  std::optional<std::string> cached_text() const {
    auto text = util::read_file_capped(cache_file(), 1 << 20);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  File m_list;
  File m_signature;

 private:
  void serve(const std::string& path, File& file) {
    server.routes().Get(path, [this, &file](const httplib::Request&, httplib::Response& response) {
      ++file.requests;
      std::lock_guard guard(m_mutex);
      response.status = file.status;
      if (!file.body.empty()) response.set_content(file.body, "application/octet-stream");
    });
  }

  std::mutex m_mutex;
};

TEST_F(ProviderListDownload, FetchesABodyUpToItsCapAndTellsNotFoundFromFailure) {
  const std::string url = origin + std::string(k_list_path);
  // A body of exactly the cap passes; one byte more is a failure, not a shortened text.
  answer(m_list, 200, std::string(k_max_list_bytes, ' '));
  EXPECT_EQ(fetch_list_file(state->http, url, k_max_list_bytes).value().size(), k_max_list_bytes);
  answer(m_list, 200, std::string(k_max_list_bytes + 1, ' '));
  EXPECT_EQ(fetch_list_file(state->http, url, k_max_list_bytes).error(), FetchFailure::failed);
  answer(m_list, 404);
  EXPECT_EQ(fetch_list_file(state->http, url, k_max_list_bytes).error(), FetchFailure::not_found);
  // Only 404 means not found. The difference matters because it decides between the daily and the
  // hourly retry. A redirect is a failure too, even when it carries a body.
  for (int status : {302, 403, 500}) {
    SCOPED_TRACE(status);
    answer(m_list, status, "{}");
    EXPECT_EQ(fetch_list_file(state->http, url, k_max_list_bytes).error(), FetchFailure::failed);
  }
  // Relies on nothing listening on port 1 of this machine, so the connection itself fails.
  EXPECT_EQ(fetch_list_file(state->http, "https://127.0.0.1:1/providers/list.json", k_max_list_bytes).error(),
            FetchFailure::failed);
}

TEST_F(ProviderListDownload, AsksAgainADayAfterAListThatWasNotFoundAndAnHourAfterAFailure) {
  refresh();
  EXPECT_EQ(m_list.requests, 1);
  EXPECT_EQ(m_signature.requests, 0);
  // One second short of a day must not cause a request, and the next second must. The signature
  // was not asked for above because the list itself was missing.
  advance_steady(86'399s);
  refresh();
  EXPECT_EQ(m_list.requests, 1);
  advance_steady(1s);
  refresh();
  EXPECT_EQ(m_list.requests, 2);

  // A list without its signature is a failure.
  answer(m_list, 200, list_text(5));
  // The previous attempt ended in not found, so a whole day has to pass before the new list is
  // noticed. From then on the failure brings the wait down to 3,600 seconds, again checked one
  // second before and at the limit.
  advance_steady(86'400s);
  refresh();
  EXPECT_EQ(m_list.requests, 3);
  EXPECT_EQ(m_signature.requests, 1);
  advance_steady(3'599s);
  refresh();
  EXPECT_EQ(m_list.requests, 3);
  advance_steady(1s);
  refresh();
  EXPECT_EQ(m_list.requests, 4);
  EXPECT_EQ(state->provider_list.current()->version, 1u);
  EXPECT_FALSE(cached_text());
}

TEST_F(ProviderListDownload, InstallsAVerifiedListOfEqualOrHigherVersionAndCachesIt) {
  // No port may be written in a patch: the address keeps the host and goes to the default port.
  const std::string url = "https://127.0.0.1/v2/balance";
  // In nlohmann::json a brace list becomes an object only if each of its elements is a pair that
  // starts with a string. The outermost braces therefore make the array of providers, and the next
  // level makes a single entry.
  const std::string patched = list_text(3, {{{"id", "deepseek"}, {"requests", {{{"key", "balance"}, {"url", url}}}}}});
  publish_signed(patched);
  EXPECT_EQ(refresh().requests.at(0).url, url);
  // The cache keeps the signature beside the list text, so the file can be verified again when it
  // is loaded.
  EXPECT_EQ(cached_text(), saved_provider_list_text(patched, testing::signature_body(signer, patched)));
  // Due again a day later, not before.
  refresh();
  EXPECT_EQ(m_list.requests, 1);

  // A lower version changes nothing, the cache file included; the attempt counts as a success.
  const std::string older = list_text(2);
  publish_signed(older);
  advance_steady(86'400s);
  EXPECT_EQ(refresh().requests.at(0).url, url);
  EXPECT_EQ(state->provider_list.current()->version, 3u);
  EXPECT_EQ(cached_text(), saved_provider_list_text(patched, testing::signature_body(signer, patched)));
  // An hour is enough after a failure but not after a success, so the count staying at 2 proves
  // how the attempt with the lower version was classed.
  advance_steady(3'600s);
  refresh();
  EXPECT_EQ(m_list.requests, 2);

  // The same version with no acceptable entry replaces the set and removes the patch.
  const std::string emptied = list_text(3, {{{"id", "kiro"}, {"headers", Json::object()}}});
  publish_signed(emptied);
  advance_steady(86'400s);
  EXPECT_EQ(refresh().requests.at(0).url, origin + "/user/balance");
  EXPECT_TRUE(state->provider_list.current()->patches.empty());
  EXPECT_EQ(cached_text(), saved_provider_list_text(emptied, testing::signature_body(signer, emptied)));
}

TEST_F(ProviderListDownload, KeepsTheCurrentListWhenTheSignatureDoesNotVerify) {
  const std::string patched = list_text(3, {{{"id", "deepseek"}, {"headers", {{"X-A", "1"}}}}});
  // The signature is genuine but belongs to another text. The attempt counts as a failure, so an
  // hour is enough before the same list, now signed properly, takes effect.
  publish(patched, testing::signature_body(signer, list_text(3)));
  EXPECT_TRUE(refresh().headers.empty());
  EXPECT_EQ(state->provider_list.current()->version, 1u);
  advance_steady(3'600s);
  publish_signed(patched);
  EXPECT_EQ(refresh().headers, (std::map<std::string, std::string>{{"X-A", "1"}}));
}

class ProviderListStartUp : public ::testing::Test {
 protected:
  std::string signed_file(const std::string& list) {
    return saved_provider_list_text(list, testing::signature_body(signer, list));
  }
  // The temporary stream closes at the end of the statement, so the file is complete before load()
  // reads it. Binary mode keeps the byte count exact for the size limit test.
  void write_cache(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
  std::filesystem::path path() const { return dir / "provider-list-v1.json"; }
  SharedPatchSet load() { return load_provider_list(path(), {"", testing::key_line(signer)}, catalog); }

  tallyvane::testing::TempDir dir;
  tallyvane::testing::MinisignSigner signer;
  Catalog catalog{std::string(embedded::providers_json()), testing::hosts_at("https://api.example.test")};
};

TEST_F(ProviderListStartUp, UsesAVerifiedCacheFileBelowItsSizeLimit) {
  const std::string list = list_text(1, {{{"id", "deepseek"}, {"headers", {{"X-A", "1"}}}}});
  std::string file = signed_file(list);
  // The padding brings the file to exactly the permitted size; the extra blank written further
  // down takes it one byte over.
  file.resize(k_max_saved_list_bytes, ' ');  // white space after the object is allowed
  write_cache(file);
  EXPECT_EQ(load()->patches.size(), 1u);  // equal versions replace the built-in list

  write_cache(file + " ");
  // The fallback is the built-in list, version 1 without patches, and not an error.
  EXPECT_EQ(*load(), (ProviderPatchSet{1, {}}));

  // Version 4 differs from the built-in version 1, so a refused file cannot be mistaken for an
  // accepted one.
  const std::string later = list_text(4);
  const std::pair<const char*, std::string> files[] = {
      {"the object form", signed_file(later)},
      {"the array form", Json::array({later, testing::signature_body(signer, later)}).dump()},
      {"other members", Json{{"list", later}, {"signature", testing::signature_body(signer, later)}, {"x", 1}}.dump()},
  };
  for (const auto& [what, text] : files) {
    SCOPED_TRACE(what);
    write_cache(text);
    EXPECT_EQ(load()->version, 4u);
  }

  // Extra members are tolerated in the object form above, but a third element in the array form is
  // not.
  const std::pair<const char*, std::string> refused[] = {
      {"not verified", saved_provider_list_text(later, testing::signature_body(signer, list))},
      {"a missing signature", Json{{"list", later}}.dump()},
      {"three array elements", Json::array({later, testing::signature_body(signer, later), ""}).dump()},
      {"not JSON", "list"},
  };
  for (const auto& [what, text] : refused) {
    SCOPED_TRACE(what);
    write_cache(text);
    EXPECT_EQ(*load(), (ProviderPatchSet{1, {}}));
  }
  std::filesystem::remove(path());
  EXPECT_EQ(*load(), (ProviderPatchSet{1, {}}));
  // Having no cache path at all gives the same fallback as a missing file.
  EXPECT_EQ(*load_provider_list(std::nullopt, {}, catalog), (ProviderPatchSet{1, {}}));
}

}  // namespace
}  // namespace tallyvane::additional
