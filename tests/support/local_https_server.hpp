#pragma once
// A test certificate authority made in memory and an HTTPS server on 127.0.0.1 that uses a
// certificate it issued, so provider exchanges run over real TLS without reaching the internet.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace tallyvane::testing {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

struct TlsIdentity {
  X509Ptr certificate;
  KeyPtr key;
};

class TestCertificateAuthority {
 public:
  TestCertificateAuthority();

  // A server certificate for 127.0.0.1 and localhost, signed by this authority.
  TlsIdentity issue_server_identity() const;
  // Writes the authority's certificate as PEM (the client's CA bundle in tests).
  void write_certificate(const std::filesystem::path& path) const;

 private:
  TlsIdentity m_root;
};

class LocalHttpsServer {
 public:
  explicit LocalHttpsServer(const TlsIdentity& identity);
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;
  ~LocalHttpsServer();

  // Register handlers here, then call start().
  httplib::SSLServer& routes() { return m_server; }
  void start();
  int port() const { return m_port; }
  std::string url(const std::string& path) const;

 private:
  httplib::SSLServer m_server;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace tallyvane::testing
