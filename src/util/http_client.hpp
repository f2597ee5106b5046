#pragma once
// One HTTPS client (libcurl) shared by every thread: total time-out, no redirects, the system
// proxy settings from the environment, and a configurable trust store.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::util {

struct HttpClientSettings {
  std::string user_agent;
  // From sending the request to the end of the body; there is no separate connect limit.
  std::chrono::milliseconds total_timeout{15000};
  // The system trust store: the CA bundle libcurl was built with, plus the system's CA folder
  // (OpenSSL's hashed certificate directory). Off: the bundle alone.
  bool use_system_ca_folder = true;
  // Replaces both of the above with this one PEM file (tests point it at their own CA).
  std::optional<std::filesystem::path> ca_bundle;
  // Once requested (the program quits), a transfer in flight ends at once and none starts.
  std::stop_token stop;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // https only
  // Sent in this order after the client's own Host and User-Agent lines. A request that sets
  // "Accept" replaces the default "Accept: */*". A name that is not an HTTP token, or a value
  // with a control byte other than tab or with DEL, refuses the request before it is sent.
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
};

enum class BodyStatus {
  complete,     // read to the end, within the limit
  not_read,     // the status was not one whose body is wanted; the body was released unread
  too_large,    // the declared length, or a chunk, would have passed the limit; reading stopped there
  read_failed,  // the transfer broke (or timed out) after the status arrived
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final response, as received
  std::string body;
  BodyStatus body_status = BodyStatus::not_read;

  // The first header of that name (case-insensitive), as received.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct ReceiveOptions {
  std::uint64_t max_body_bytes = 1024 * 1024;
  // Which statuses' bodies are read; the default reads 2xx bodies only.
  bool (*read_body_for)(long status) = [](long status) { return status >= 200 && status < 300; };
};

enum class HttpErrorKind {
  invalid_request,  // refused before sending (bad URL, scheme, header or method)
  tls,              // certificate or TLS handshake failure
  timeout,          // the total time limit passed before a status arrived
  connect,          // name resolution or connection failure
  cancelled,        // the settings' stop was requested
  other,
};

struct HttpError {
  HttpErrorKind kind;
  std::string text;  // diagnostics; callers choose what the user sees
};

namespace detail {
struct HttpClientCore;
}

class HttpClient {
 public:
  // Fails when libcurl cannot be set up or the trust store the settings name is unusable.
  static std::expected<HttpClient, std::string> build(const HttpClientSettings& settings);

  // Sends one request and waits for the status and, where wanted, the body. Thread-safe.
  // An error means no status arrived; once one has, the outcome is a response.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request, const ReceiveOptions& options = {}) const;

  const HttpClientSettings& settings() const;

 private:
  explicit HttpClient(std::shared_ptr<const detail::HttpClientCore> core) : m_core(std::move(core)) {}
  std::shared_ptr<const detail::HttpClientCore> m_core;
};

}  // namespace tallyvane::util
