/*
 * Makes TLS certificates in memory with OpenSSL and serves HTTPS on the loopback address with
 * them. The authority's constructor creates a self-signed root; server identities issued later get
 * a new P-256 key and a certificate signed by that root, whose PEM file a client can use as its
 * trust store. A server takes an identity, has its handlers registered and is then started, and
 * url() gives a usable address only after that.
 */
#include "support/local_https_server.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace tallyvane::testing {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS setup failed: ") + what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key");
  return key;
}

// The context ties the extension to its certificate, which the "hash" value needs to find the
// subject's public key, so that key must be set before. X509_add_ext stores a copy, so the
// extension made here is still ours to free.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// With no issuer the certificate names itself as issuer and is signed with its own key, as a root;
// with one it becomes a server certificate signed with issuer_key.
X509Ptr new_certificate(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509Ptr cert(X509_new());
  require(cert != nullptr, "certificate");
  // X.509 counts versions from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  if (!issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the fields and extensions set above.
  require(X509_sign(cert.get(), issuer_key ? issuer_key : subject_key, EVP_sha256()) > 0, "sign");
  return cert;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() {
  m_root.key = new_key();
  m_root.certificate = new_certificate(m_root.key.get(), "Tallyvane Test CA", nullptr, nullptr, 1);
}

TlsIdentity TestCertificateAuthority::issue_server_identity() const {
  // Shared by all authorities in the process and raised before use: the first identity gets 101,
  // the next 102, while a root has 1.
  static long serial = 100;
  TlsIdentity identity;
  identity.key = new_key();
  identity.certificate =
      new_certificate(identity.key.get(), "127.0.0.1", m_root.certificate.get(), m_root.key.get(), ++serial);
  return identity;
}

void TestCertificateAuthority::write_certificate(const std::filesystem::path& path) const {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr, "open CA file");
  // The result is kept so that the file is closed before a failed write throws.
  const bool written = PEM_write_X509(file, m_root.certificate.get()) == 1;
  std::fclose(file);
  require(written, "write CA file");
}

LocalHttpsServer::LocalHttpsServer(const TlsIdentity& identity)
    : m_server(identity.certificate.get(), identity.key.get()) {
  require(m_server.is_valid(), "server context");
}

LocalHttpsServer::~LocalHttpsServer() {
  m_server.stop();
  if (m_thread.joinable()) m_thread.join();
}

void LocalHttpsServer::start() {
  // Binding before the thread starts means the port is known, and url() right, once start()
  // returns.
  m_port = m_server.bind_to_any_port("127.0.0.1");
  require(m_port > 0, "bind");
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
  // stop() only reaches a server that is already listening: one stopped before its thread got
  // there would listen for ever and the destructor would never return.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  require(m_server.is_running(), "listen");
}

std::string LocalHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

}  // namespace tallyvane::testing
