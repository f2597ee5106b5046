#pragma once
// The program's own updater: the operations the update checker uses. It reads a signed update
// manifest over HTTPS, offers the release it names when that is newer than the running one,
// and installs the package for this system only after its signature checks out, by replacing
// the executable file in one rename.
//
// The manifest, "latest.json" at a configured address, is signed by a minisign signature kept
// beside it (the same address with ".minisig" added):
//   {"version":"0.2.0","notes":"...","pub_date":"...",
//    "platforms":{"linux-x86_64":{"url":"https://.../package","signature":"<Base64 of the
//    package's .minisig file>"}}}
// Both signatures must come from the configured key. Members other than these are ignored.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/updater_settings.hpp"
#include "util/http_client.hpp"
#include "util/minisign.hpp"

namespace tallyvane::app {

// This system's entry in a manifest's "platforms".
inline constexpr std::string_view k_update_target = "linux-x86_64";
inline constexpr std::uint64_t k_max_manifest_bytes = 64 * 1024;
inline constexpr std::uint64_t k_max_signature_bytes = 4 * 1024;
inline constexpr std::uint64_t k_max_package_bytes = 256ull * 1024 * 1024;

struct UpdaterOptions {
  config::UpdaterSettings settings;
  std::string target = std::string(k_update_target);
  std::string running_version;
  std::filesystem::path executable;  // the file an installed update replaces
  std::string user_agent;
  std::optional<std::filesystem::path> ca_bundle;  // replaces the system trust store (tests)
  std::stop_token stop;                            // ends a check or a download in flight
};

// The release a manifest names for one system.
struct AvailableUpdate {
  std::string version;
  std::string url;                    // https
  util::MinisignSignature signature;  // of the package
};

// Reads a manifest's release for `target`; the error is a sentence for the user.
std::expected<AvailableUpdate, std::string> read_update_manifest(std::string_view text, std::string_view target);

class Updater {
 public:
  // Fails when the configured key does not read or an HTTP client cannot be made.
  static std::expected<Updater, std::string> build(UpdaterOptions options);

  // Tries the endpoints in order until one answers with a manifest whose signature checks out;
  // the error of the last one otherwise. No release newer than the running one: none.
  std::expected<std::optional<AvailableUpdate>, std::string> check() const;

  // Downloads the package, checks its signature and replaces the executable with it.
  std::expected<void, std::string> download_and_install(const AvailableUpdate& update) const;

  const std::string& running_version() const { return m_options.running_version; }
  const std::filesystem::path& executable() const { return m_options.executable; }

 private:
  Updater(UpdaterOptions options, util::MinisignPublicKey key, util::HttpClient check_client,
          util::HttpClient download_client)
      : m_options(std::move(options)),
        m_key(key),
        m_check_client(std::move(check_client)),
        m_download_client(std::move(download_client)) {}

  std::expected<std::optional<AvailableUpdate>, std::string> check_endpoint(const std::string& endpoint) const;

  UpdaterOptions m_options;
  util::MinisignPublicKey m_key;
  util::HttpClient m_check_client;
  util::HttpClient m_download_client;
};

// The running program's own file, as the system names it; none when it cannot tell.
std::optional<std::filesystem::path> running_executable();

}  // namespace tallyvane::app
