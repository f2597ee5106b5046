/*
 * Accepts TLS connections one at a time on a background thread, stores the decrypted request bytes
 * and sends back a response built once in the constructor. The constructor opens the listening
 * socket before it starts the thread; the destructor shuts that socket down, which ends the accept
 * loop. The list of requests is shared between that thread and the test, so a mutex guards it.
 */
#include "support/raw_https_capture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tallyvane::testing {
namespace {

constexpr std::size_t k_max_request_bytes = 64 * 1024;

// Searches a lower-cased copy, so the header's spelling does not matter. The search text is 17
// characters long, hence at + 17; stoul skips the space before the number and stops at the line
// end. Without the header the body counts as empty.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

RawHttpsCapture::RawHttpsCapture(const TlsIdentity& identity, std::string response_body)
    : m_context(SSL_CTX_new(TLS_server_method())) {
  if (!m_context || SSL_CTX_use_certificate(m_context.get(), identity.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(m_context.get(), identity.key.get()) != 1)
    throw std::runtime_error("raw capture: TLS context");
  m_response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
               std::to_string(response_body.size()) + "\r\n\r\n" + response_body;

  m_listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays 0, so the system picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (!m_listener || ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(m_listener.get(), 4) != 0 ||
      ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("raw capture: listen");
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { serve(); });
}

RawHttpsCapture::~RawHttpsCapture() {
  ::shutdown(m_listener.get(), SHUT_RDWR);  // wakes the blocked accept
  m_thread.join();
}

std::string RawHttpsCapture::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> RawHttpsCapture::requests() const {
  std::lock_guard guard(m_mutex);
  return m_requests;
}

void RawHttpsCapture::serve() {
  for (;;) {
    util::UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;
    answer(connection.get());
  }
}

void RawHttpsCapture::answer(int fd) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(m_context.get()), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
  std::string bytes;
  char buffer[4096];
  // Unknown until the blank line has arrived: 100 bytes before it and a content length of 20 give
  // 100 + 4 + 20 = 124 bytes to read.
  std::size_t wanted = std::string::npos;
  while (bytes.size() < k_max_request_bytes && (wanted == std::string::npos || bytes.size() < wanted)) {
    const int got = SSL_read(ssl.get(), buffer, sizeof(buffer));
    if (got <= 0) return;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (const std::size_t end = bytes.find("\r\n\r\n"); wanted == std::string::npos && end != std::string::npos)
      wanted = end + 4 + content_length(std::string_view(bytes).substr(0, end));
  }
  {
    // Stored before the answer is sent, so a client that has its response finds its request in
    // requests().
    std::lock_guard guard(m_mutex);
    m_requests.push_back(bytes);
  }
  SSL_write(ssl.get(), m_response.data(), static_cast<int>(m_response.size()));
  SSL_shutdown(ssl.get());
}

}  // namespace tallyvane::testing
