/*
 * Takes a release from configured address to replaced executable, with each failure passed back as
 * a ready sentence in std::expected. build() parses the key and makes two HTTP clients that differ
 * only in their time limit. check() walks the endpoints through check_endpoint(), which verifies
 * the manifest's raw bytes before read_update_manifest() parses them. The AvailableUpdate it
 * returns carries the package's parsed signature, which download_and_install() checks before it
 * writes to disk. Both operations are const and work from the options, key and clients fixed at
 * construction.
 */
#include "app/updater.hpp"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/json_read.hpp"
#include "util/semver.hpp"

namespace tallyvane::app {
namespace {

// A check moves at most 64 KiB of manifest and 4 KiB of signature per endpoint, while a package
// may reach 256 MiB, hence two limits. At that size ten minutes allow for about 0.43 MiB per
// second.
constexpr std::chrono::seconds k_check_time_limit{30};
constexpr std::chrono::minutes k_download_time_limit{10};
constexpr std::string_view k_signature_suffix = ".minisig";

constexpr std::string_view k_unreadable_manifest = "The update information could not be read.";
constexpr std::string_view k_unsigned_manifest = "The update information is not signed with the update key.";
constexpr std::string_view k_unsigned_package = "The update package is not signed with the update key.";

std::string reach_failure(std::string_view what, const util::HttpError& error) {
  return fmt::format("The {} could not be reached: {}.", what, error.text);
}

// The body of a 200 answer, or a sentence naming what went wrong.
std::expected<std::string, std::string> fetch(const util::HttpClient& client, const std::string& url,
                                              std::uint64_t max_bytes, std::string_view what) {
  util::HttpRequest request;
  request.url = url;
  util::ReceiveOptions options;
  options.max_body_bytes = max_bytes;
  auto response = client.send(request, options);
  if (!response) return std::unexpected(reach_failure("update server", response.error()));
  // The status is tested before the body, so a 404 with an oversized error page is reported by its
  // status and not by its size. Other success codes such as 204 or 206 fail here too.
  if (response->status != 200) {
    return std::unexpected(fmt::format("The update server answered with status {} for the {}.", response->status, what));
  }
  if (response->body_status == util::BodyStatus::too_large) {
    return std::unexpected(fmt::format("The {} is larger than {} bytes.", what, max_bytes));
  }
  // A body that stopped early must not pass as a whole one; callers take a returned string to be
  // the complete answer.
  if (response->body_status != util::BodyStatus::complete) {
    return std::unexpected(fmt::format("The {} could not be downloaded.", what));
  }
  // The body is a member of the response, so without the move it would be copied, up to 256 MiB
  // for a package.
  return std::move(response->body);
}

// The setting holds the whole key file in Base64, so the outer layer comes off here and the parser
// gets the file's text. Failure in either step gives the same sentence.
std::expected<util::MinisignPublicKey, std::string> read_configured_key(const std::string& pubkey) {
  constexpr std::string_view k_bad_key = "The configured update key is not a minisign public key.";
  auto key_file = util::base64_decode(pubkey);
  if (!key_file) return std::unexpected(std::string(k_bad_key));
  auto key = util::parse_minisign_public_key(*key_file);
  if (!key) return std::unexpected(std::string(k_bad_key));
  return *key;
}

// Both of the updater's clients are made from the same options and so get the same stop token: one
// stop request reaches either of them. The limits convert to milliseconds on the way in, 30 s
// becoming 30000.
std::expected<util::HttpClient, std::string> make_client(const UpdaterOptions& options,
                                                         std::chrono::milliseconds time_limit) {
  util::HttpClientSettings settings;
  settings.user_agent = options.user_agent;
  settings.total_timeout = time_limit;
  settings.ca_bundle = options.ca_bundle;
  settings.stop = options.stop;
  auto client = util::HttpClient::build(settings);
  if (!client) return std::unexpected(fmt::format("The update client could not be set up: {}", client.error()));
  return std::move(*client);
}

}  // namespace

// Checks form only and verifies no signature, so the caller must have verified `text` first, as
// check_endpoint() does.
std::expected<AvailableUpdate, std::string> read_update_manifest(std::string_view text, std::string_view target) {
  // A repeated member name refuses the document, so there is no question which of two versions or
  // addresses counts.
  auto document = util::parse_json(text, util::RepeatedMembers::reject, 16);
  if (!document || !document->is_object()) return std::unexpected(std::string(k_unreadable_manifest));
  const std::string* version = util::find_string_member(&*document, "version");
  if (version == nullptr) return std::unexpected(std::string(k_unreadable_manifest));
  // check_endpoint() relies on this test: it parses the same version again and dereferences the
  // result without looking.
  if (!util::parse_semantic_version(*version)) {
    return std::unexpected(std::string("The update information names a version that does not read."));
  }
  const nlohmann::json* entry = util::find_member(util::find_member(&*document, "platforms"), target);
  if (entry == nullptr || !entry->is_object()) {
    return std::unexpected(std::string("The update has no package for this system."));
  }
  const std::string* url = util::find_string_member(entry, "url");
  const std::string* signature = util::find_string_member(entry, "signature");
  if (url == nullptr || signature == nullptr) return std::unexpected(std::string(k_unreadable_manifest));
  if (!url->starts_with("https://")) {
    return std::unexpected(std::string("The update package address is not an https address."));
  }
  constexpr std::string_view k_unreadable_signature = "The update package's signature does not read.";
  // The signature is decoded already at check time, so one that does not read fails the check
  // before a package is downloaded.
  auto signature_file = util::base64_decode(*signature);
  if (!signature_file) return std::unexpected(std::string(k_unreadable_signature));
  auto parsed = util::parse_minisign_signature(*signature_file);
  if (!parsed) return std::unexpected(std::string(k_unreadable_signature));
  return AvailableUpdate{*version, *url, std::move(*parsed)};
}

std::expected<Updater, std::string> Updater::build(UpdaterOptions options) {
  // An empty list must stop here: check() would run its loop zero times and return its initial
  // value, which means "nothing newer".
  if (options.settings.endpoints.empty()) return std::unexpected(std::string("No update address is configured."));
  auto key = read_configured_key(options.settings.pubkey);
  if (!key) return std::unexpected(std::move(key.error()));
  auto check_client = make_client(options, k_check_time_limit);
  if (!check_client) return std::unexpected(std::move(check_client.error()));
  auto download_client = make_client(options, k_download_time_limit);
  if (!download_client) return std::unexpected(std::move(download_client.error()));
  // The options are moved only now, after the key and both clients have been made from them.
  return Updater(std::move(options), *key, std::move(*check_client), std::move(*download_client));
}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check() const {
  std::expected<std::optional<AvailableUpdate>, std::string> outcome;
  for (const std::string& endpoint : m_options.settings.endpoints) {
    outcome = check_endpoint(endpoint);
    // This tests for success, not for an offer: a verified "nothing newer" also ends the search,
    // and later endpoints are not asked.
    if (outcome) break;
  }
  return outcome;
}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check_endpoint(const std::string& endpoint) const {
  auto manifest = fetch(m_check_client, endpoint, k_max_manifest_bytes, "update information");
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto signature_text =
      fetch(m_check_client, endpoint + std::string(k_signature_suffix), k_max_signature_bytes, "update signature");
  if (!signature_text) return std::unexpected(std::move(signature_text.error()));
  auto signature = util::parse_minisign_signature(*signature_text);
  // The signature covers the manifest exactly as received, so this must come before any parsing. A
  // signature that does not read and one that does not match give the same sentence.
  if (!signature || !util::verify_minisign(m_key, *signature, *manifest)) {
    return std::unexpected(std::string(k_unsigned_manifest));
  }

  auto release = read_update_manifest(*manifest, m_options.target);
  if (!release) return std::unexpected(std::move(release.error()));
  const auto offered = util::parse_semantic_version(release->version);
  const auto running = util::parse_semantic_version(m_options.running_version);
  if (!running) return std::unexpected(std::string("The running version does not read."));
  // Equal and older versions both count as no update, so a validly signed old manifest cannot
  // cause a downgrade. Running 0.2.0, an offer of 0.2.0 or 0.1.9 gives none and 0.2.1 is returned.
  if (util::compare_semantic_versions(*offered, *running) <= 0) return std::optional<AvailableUpdate>();
  return std::optional<AvailableUpdate>(std::move(*release));
}

std::expected<void, std::string> Updater::download_and_install(const AvailableUpdate& update) const {
  const std::filesystem::path& target = m_options.executable;
  // An empty path is not absolute either, so an unset executable fails here before anything is
  // downloaded.
  if (!target.is_absolute()) return std::unexpected(std::string("The program's own file could not be found."));
  auto package = fetch(m_download_client, update.url, k_max_package_bytes, "update package");
  if (!package) return std::unexpected(std::move(package.error()));
  // The package is held in memory whole, so the bytes verified here are the very bytes written
  // below.
  if (!util::verify_minisign(m_key, update.signature, *package)) return std::unexpected(std::string(k_unsigned_package));

  // The new file takes the old one's place in one rename: a program starting meanwhile runs
  // either version whole, and the running process keeps its own (now unlinked) file.
  const std::filesystem::path temp =
      target.parent_path() / fmt::format(".{}.update-{}", target.filename().string(), ::getpid());
  // The temporary file sits in the target's own directory because a rename cannot cross file
  // systems. For a program "app" in process 4242 it is ".app.update-4242".
  util::AtomicWriteOptions write;
  // Without the execute bits the replaced program could not be started again.
  write.mode = 0755;
  write.creation = util::TempCreation::exclusive;
  if (auto written = util::write_file_atomically(target, temp, *package, write); !written) {
    return std::unexpected(
        fmt::format("The update could not be written to {}: {}.", target.string(),
                    std::system_category().message(written.error().error_number)));
  }
  return {};
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  // The error_code overload reports a missing or unreadable link instead of throwing. Once an
  // update has been installed the link names a deleted file, so a caller that needs the path must
  // ask before that.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  // A file replaced or removed since the start is named "<path> (deleted)": nothing to replace.
  if (error || !path.is_absolute() || path.native().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace tallyvane::app
