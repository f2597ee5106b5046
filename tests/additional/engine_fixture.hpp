#pragma once
// The built-in catalogue with every request sent to one local HTTPS server (a test CA), the
// additional providers' state built the way the setup hook builds it, and a small usage mapper
// that reports what it was given, so the engine's own rules can be tested without vendor answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "additional/additional_state.hpp"
#include "additional/catalog.hpp"
#include "embedded/providers_json.hpp"
#include "support/fake_clock.hpp"
#include "support/local_https_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace tallyvane::testing {

inline constexpr std::int64_t k_now = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

// Every catalogue id's requests go to `api_origin`; the download server is `downloads_origin`.
inline config::HostSettings hosts_at(const std::string& api_origin, const std::string& downloads_origin = "") {
  config::HostSettings hosts;
  for (const auto& entry : nlohmann::json::parse(embedded::providers_json())) {
    hosts.set(entry.at("id").get<std::string>(), "api", api_origin);
  }
  hosts.set("tallyvane", "downloads", downloads_origin);
  return hosts;
}

// The minisign key line ("Ed", key id, key in Base64) of a test signer.
inline std::string key_line(const MinisignSigner& signer) {
  const std::string file = signer.public_key_file();
  const auto start = file.find('\n') + 1;
  return file.substr(start, file.find('\n', start) - start);
}

// The body of a list's signature file: Base64 of the minisign signature text.
inline std::string signature_body(const MinisignSigner& signer, std::string_view list,
                                  util::MinisignForm form = util::MinisignForm::prehashed) {
  return util::base64_encode(signer.sign(list, form));
}

// A mapper that turns {"used": U, "limit": L} answers into a window labelled by the key and
// {"balance": B} into a USD amount; "plan", "notice" and "warning" members are taken as they are.
// Records the keys and answers of every call.
class RecordingMapper {
 public:
  additional::UsageMapper mapper() {
    return [this](std::string_view provider_id,
                  const additional::UsageResponses& responses) -> std::expected<additional::MappedUsage, std::string> {
      {
        std::lock_guard guard(m_mutex);
        m_calls.push_back({std::string(provider_id), responses});
      }
      additional::MappedUsage usage;
      for (const auto& [key, answer] : responses) {
        if (!answer.is_object()) continue;
        if (answer.contains("used") && answer.contains("limit")) {
          std::optional<std::int64_t> reset;
          if (answer.contains("resetAt")) reset = answer["resetAt"].get<std::int64_t>();
          usage.metrics.push_back(
              {key, answer["used"].get<double>() / answer["limit"].get<double>() * 100, reset, std::nullopt});
        }
        if (answer.contains("balance")) usage.amounts.push_back({key, answer["balance"].get<double>(), "USD", ""});
        if (answer.contains("plan")) usage.plan = answer["plan"].get<std::string>();
        if (answer.contains("notice")) usage.notice = answer["notice"].get<std::string>();
        if (answer.contains("warning")) usage.warning = answer["warning"].get<bool>();
      }
      if (usage.metrics.empty() && usage.amounts.empty()) {
        return std::unexpected(usage.notice.value_or(
            "The provider returned no supported usage or balance data. No values were invented."));
      }
      return usage;
    };
  }

  struct Call {
    std::string provider_id;
    additional::UsageResponses responses;
  };
  std::vector<Call> calls() const {
    std::lock_guard guard(m_mutex);
    return m_calls;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

// A server, a catalogue pointed at it and the state built from them. Tests register their
// routes on `server.routes()` before calling start().
class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() : server(authority.issue_server_identity()) { authority.write_certificate(dir / "ca.pem"); }

  // Starts the server and builds the catalogue and the state.
  void start(additional::AdditionalReaders readers = {}) {
    server.start();
    origin = "https://127.0.0.1:" + std::to_string(server.port());
    catalog = std::make_unique<additional::Catalog>(std::string(embedded::providers_json()), hosts_at(origin, origin));
    additional::AdditionalSetup setup;
    setup.data_folder = dir.path();
    setup.client_settings.ca_bundle = dir / "ca.pem";
    setup.catalog = catalog.get();
    setup.list_settings = {origin, key_line(signer)};
    setup.readers = std::move(readers);
    if (!setup.readers.map_usage && !program_mapper) setup.readers.map_usage = mapper.mapper();
    setup.clock = engine_clock();
    state = std::move(additional::setup_additional_state(std::move(setup)).value());
  }

  const additional::ProviderSpec& spec(std::string_view id) const { return catalog->find(id).value(); }

  // The fake wall clock, and the real steady clock moved on by advance_steady().
  util::Clock engine_clock() const {
    util::Clock engine = clock.clock();
    engine.steady = [offset = steady_offset] {
      return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset->load());
    };
    return engine;
  }
  void advance_steady(std::chrono::milliseconds by) { steady_offset->fetch_add(by.count()); }

  TempDir dir;
  TestCertificateAuthority authority;
  LocalHttpsServer server;
  MinisignSigner signer;
  FakeClock clock{k_now};
  std::shared_ptr<std::atomic<std::int64_t>> steady_offset = std::make_shared<std::atomic<std::int64_t>>(0);
  RecordingMapper mapper;
  bool program_mapper = false;  // true: the program's mapper table in place of `mapper`
  std::string origin;
  std::unique_ptr<additional::Catalog> catalog;
  std::unique_ptr<additional::AdditionalState> state;
};

}  // namespace tallyvane::testing
