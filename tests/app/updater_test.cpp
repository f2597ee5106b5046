/*
 * Tests the updater from the inside out: reading a manifest, trying the configured endpoints, and
 * a complete update in a child process. The manifest reader works on text alone, while the other
 * tests use the local release server with its own key and certificate authority. Failures come
 * back as messages in an expected value, and the tests compare their wording because the user gets
 * to see it.
 */
#include "app/updater.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "update_server.hpp"
#include "util/process.hpp"

namespace tallyvane::app {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UpdateManifest, ReadsTheReleaseOfThisSystemOnly) {
  testing::MinisignSigner signer;
  const std::string signature = util::base64_encode(signer.sign("package"));
  // Wraps one platform entry in an otherwise valid manifest, so a case can spoil the entry or the
  // version alone.
  auto manifest = [&](nlohmann::json entry, std::string version = "0.2.0") {
    return nlohmann::json{{"version", version}, {"platforms", {{"linux-x86_64", entry}}}}.dump();
  };
  const nlohmann::json good = {{"url", "https://example.invalid/tallyvane"}, {"signature", signature}};

  auto release = read_update_manifest(manifest(good), k_update_target);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.2.0");
  EXPECT_EQ(release->url, "https://example.invalid/tallyvane");
  // The comment comes from inside the signature, which shows that it was decoded and parsed, not
  // just copied.
  EXPECT_EQ(release->signature.trusted_comment, "timestamp:1700000000\tfile:test");

  const std::string unreadable = "The update information could not be read.";
  // A repeated member makes the manifest unreadable, so neither version wins. "0.2" is refused
  // because a version needs three numbers. A missing signature counts as an unreadable manifest,
  // while one that is present but malformed gets its own message.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", unreadable},
      {R"({"version":"0.2.0","version":"0.3.0","platforms":{}})", unreadable},
      {R"({"platforms":{}})", unreadable},
      {manifest(good, "0.2"), "The update information names a version that does not read."},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{}}})", "The update has no package for this system."},
      {manifest({{"url", "http://example.invalid/tallyvane"}, {"signature", signature}}),
       "The update package address is not an https address."},
      {manifest({{"url", "https://example.invalid/tallyvane"}}), unreadable},
      {manifest({{"url", "https://example.invalid/tallyvane"}, {"signature", "bm90IGEgc2lnbmF0dXJl"}}),
       "The update package's signature does not read."},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto refused = read_update_manifest(text, k_update_target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), error);
  }
}

TEST(Updater, TriesTheEndpointsInOrderAndReportsTheLastFailure) {
  testing::UpdateServer server;
  server.publish("0.2.0", "package");
  // No file exists at this path; a check alone does not need the executable.
  UpdaterOptions options = server.options("/nowhere/tallyvane");

  // The first address answers 404, and the check moves on to the second instead of giving up.
  options.settings.endpoints = {server.url("/missing.json"), server.url("/latest.json")};
  auto found = Updater::build(options)->check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.2.0");

  // Now the first address serves a manifest signed with a foreign key and the second answers 404.
  // The error reported is the 404, so a bad signature also leads on to the next endpoint, and the
  // last failure replaces the earlier one.
  options.settings.endpoints = {server.url("/latest.json"), server.url("/missing.json")};
  testing::MinisignSigner stranger;
  server.publish("0.2.0", "package", &stranger);
  auto failed = Updater::build(options)->check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The update server answered with status 404 for the update information.");

  options.settings.endpoints = {"https://127.0.0.1:1/latest.json"};
  failed = Updater::build(options)->check();
  ASSERT_FALSE(failed);
  // The rest of the message depends on the connection error, so only the fixed start is compared.
  EXPECT_TRUE(failed.error().starts_with("The update server could not be reached: ")) << failed.error();

  options.settings.pubkey = util::base64_encode("untrusted comment: x\nnot a key\n");
  // A bad key is refused when the updater is built, before any request is made.
  auto unbuilt = Updater::build(options);
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error(), "The configured update key is not a minisign public key.");
}

// The whole road in a process of its own: the check, the offer accepted, the package checked
// and written over the running executable, and the restart into it in the same process.
TEST(Updater, AnInstalledUpdateRestartsIntoTheNewExecutable) {
  testing::UpdateServer server;
  // The new build is a script that prints its own path and arguments, so its output proves both
  // that it ran and how it was started.
  const std::string package = "#!/bin/sh\necho \"restarted as $0 with $*\"\n";
  server.publish("0.2.0", package);
  testing::TempDir install;
  const auto executable = install / "tallyvane";
  // The update overwrites the program it runs from, so the child gets a copy and the built helper
  // stays intact.
  std::filesystem::copy_file(std::filesystem::path(TALLYVANE_HELPER_DIR) / "update_host", executable);

  util::ChildCommand command;
  command.program = executable;
  command.arguments = {server.url("/latest.json"), server.signer.configured_key(), server.ca_file().string(), "accept"};
  auto child = util::start_child_process(command);
  ASSERT_TRUE(child);
  util::UniqueFd output = child->take_output();
  std::string text;
  char buffer[4096];
  // The restart keeps the process and its output pipe, so the question and the script's line
  // arrive in one stream. Reading up to the end of the output comes before the stop below, which
  // could otherwise cut the update short.
  for (ssize_t n; (n = ::read(output.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  util::stop_child_process(std::move(*child));

  EXPECT_EQ(text,
            "question: Update available: Tallyvane 0.2.0 is available. You have version 0.1.5.  Download and install it "
            "now? Tallyvane restarts to finish the update.\n"
            "restarted as " + executable.string() + " with --after-update\n");
  EXPECT_EQ(read_text(executable), package);
  EXPECT_EQ(server.hits("/package"), 1);
}

}  // namespace
}  // namespace tallyvane::app
