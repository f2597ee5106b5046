#pragma once
// A release server on 127.0.0.1 for the updater tests: the signed manifest, its signature and
// one package, with a test key pair, a test CA, request counts and a gate that can hold the
// manifest request.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/updater.hpp"
#include "support/local_https_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::testing {

class UpdateServer {
 public:
  UpdateServer() : m_server(m_ca.issue_server_identity()) {
    m_ca.write_certificate(m_dir / "ca.pem");
    auto serve = [this](const char* path, std::string UpdateServer::*body) {
      m_server.routes().Get(path, [this, path, body](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(m_mutex);
        ++m_hits[path];
        if (std::string(path) == "/latest.json") {
          m_entered = true;
          m_changed.notify_all();
          m_changed.wait(lock, [this] { return !m_held; });
        }
        response.set_content(this->*body, "application/octet-stream");
      });
    };
    serve("/latest.json", &UpdateServer::m_manifest);
    serve("/latest.json.minisig", &UpdateServer::m_manifest_signature);
    serve("/package", &UpdateServer::m_package);
    m_server.start();
  }

  // Publishes a release: its manifest signed with the server's key and the package with its
  // signature. `manifest_signer` signs the manifest instead, when given.
  void publish(const std::string& version, const std::string& package, const MinisignSigner* manifest_signer = nullptr) {
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-21T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", m_server.url("/package")}, {"signature", util::base64_encode(signer.sign(package))}}},
          {"darwin-aarch64", {{"url", m_server.url("/other")}, {"signature", "x"}}}}}};
    std::lock_guard lock(m_mutex);
    m_manifest = manifest.dump();
    m_manifest_signature = (manifest_signer ? *manifest_signer : signer).sign(m_manifest);
    m_package = package;
  }
  // Serves other bytes under the published package's address (its signature stays).
  void replace_package(const std::string& package) {
    std::lock_guard lock(m_mutex);
    m_package = package;
  }

  app::UpdaterOptions options(const std::filesystem::path& executable) const {
    app::UpdaterOptions options;
    options.settings.pubkey = signer.configured_key();
    options.settings.endpoints = {m_server.url("/latest.json")};
    options.running_version = "0.1.5";
    options.executable = executable;
    options.user_agent = "Tallyvane/0.1.5";
    options.ca_bundle = ca_file();
    return options;
  }

  int hits(const std::string& path) {
    std::lock_guard lock(m_mutex);
    return m_hits[path];
  }

  // Holds manifest requests until release(); wait_until_held() returns once one arrived.
  void hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
    m_entered = false;
  }
  void wait_until_held() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_entered; });
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
  }

  std::string url(const std::string& path) const { return m_server.url(path); }
  std::filesystem::path ca_file() const { return m_dir / "ca.pem"; }

  MinisignSigner signer;

 private:
  TempDir m_dir;
  TestCertificateAuthority m_ca;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_manifest;
  std::string m_manifest_signature;
  std::string m_package;
  std::map<std::string, int> m_hits;
  bool m_held = false;
  bool m_entered = false;
  LocalHttpsServer m_server;  // last: its threads stop before the state they serve goes
};

}  // namespace tallyvane::testing
