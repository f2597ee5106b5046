#pragma once
// An HTTPS server on 127.0.0.1 that keeps the bytes of every request as they arrived (header
// order and spelling included, which cpp-httplib's parsed requests do not keep) and answers each
// with one fixed 200 JSON response.
#include <openssl/ssl.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/local_https_server.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::testing {

class RawHttpsCapture {
 public:
  RawHttpsCapture(const TlsIdentity& identity, std::string response_body);
  RawHttpsCapture(const RawHttpsCapture&) = delete;
  RawHttpsCapture& operator=(const RawHttpsCapture&) = delete;
  ~RawHttpsCapture();

  // "https://127.0.0.1:<port>"
  std::string origin() const;
  // Each request's head and body, in arrival order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int fd);

  struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  std::unique_ptr<SSL_CTX, ContextFree> m_context;
  std::string m_response;
  util::UniqueFd m_listener;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

}  // namespace tallyvane::testing
