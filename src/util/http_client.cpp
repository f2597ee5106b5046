/*
 * Sends HTTPS requests through libcurl and collects bounded responses. Building a client prepares
 * one core with the settings, the certificate paths and a share handle, through which separate
 * requests reuse connections, DNS results and TLS sessions. Sending checks the request, configures
 * a fresh easy handle and drives it with a multi handle, while the header and body callbacks fill
 * a Transfer. The flags left in that Transfer then decide whether the caller gets a response,
 * possibly with an incomplete body, or an error.
 */
#include "util/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <mutex>

#include "util/file_io.hpp"

namespace tallyvane::util {

namespace detail {

// The share handle keeps this object's address for its lock callbacks, so the object can be
// neither copied nor moved.
struct HttpClientCore {
  HttpClientSettings settings;
  std::optional<std::string> ca_file;    // none: libcurl's built-in bundle path
  std::optional<std::string> ca_folder;  // none: no folder
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by curl_lock_data. Mutable because the callbacks
  // and send() see the core as const.
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  HttpClientCore() = default;
  HttpClientCore(const HttpClientCore&) = delete;
  HttpClientCore& operator=(const HttpClientCore&) = delete;
  ~HttpClientCore() {
    // The destructor body runs before the members go, so the mutexes still exist if the cleanup
    // calls the lock callbacks.
    if (share) curl_share_cleanup(share);
  }
};

}  // namespace detail

namespace {

constexpr std::uint64_t k_max_ca_bundle_bytes = 8 * 1024 * 1024;
// Header lines beyond this count are dropped without failing the transfer.
constexpr std::size_t k_max_response_headers = 256;

bool global_init() {
  // A local static runs the initialization once, even when threads arrive together, and keeps its
  // result; a failure is not retried.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct MultiHandle {
  CURLM* handle = curl_multi_init();
  MultiHandle() = default;
  MultiHandle(const MultiHandle&) = delete;
  MultiHandle& operator=(const MultiHandle&) = delete;
  ~MultiHandle() {
    if (handle) curl_multi_cleanup(handle);
  }
};

struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (handle) curl_easy_cleanup(handle);
    // libcurl does not copy the header list, so it is freed after the handle that refers to it.
    if (headers) curl_slist_free_all(headers);
  }
};

// The access kind (shared or exclusive) is ignored: a plain mutex serves both, so readers take
// turns as well.
void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<const detail::HttpClientCore*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void unlock_shared(CURL*, curl_lock_data data, void* user) {
  static_cast<const detail::HttpClientCore*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// Asks a fresh handle for a path compiled into libcurl. None when libcurl has no such default or
// the query fails.
std::optional<std::string> default_path(CURLINFO info) {
  EasyHandle probe;
  char* path = nullptr;
  if (!probe.handle || curl_easy_getinfo(probe.handle, info, &path) != CURLE_OK || path == nullptr) return std::nullopt;
  return std::string(path);
}

// Letters, digits and the punctuation HTTP allows in a token. The cast matters because isalnum is
// undefined for negative char values.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// Tab and visible bytes; no other control byte (a line break would split the header) and no DEL.
bool is_header_value(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

bool is_plain_https_url(std::string_view url) {
  constexpr std::string_view k_scheme = "https://";
  if (url.size() <= k_scheme.size()) return false;
  for (std::size_t i = 0; i < k_scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != k_scheme[i]) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

// Line ends are cut from the back alone, since header lines arrive with their CR LF attached. A
// line holding nothing else becomes empty, which on_header takes as the end of a header block.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Sorts libcurl's result codes into the kinds callers can tell apart. Codes not listed, such as
// running out of memory, become `other`.
HttpErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return HttpErrorKind::tls;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpErrorKind::invalid_request;
    default:
      return HttpErrorKind::other;
  }
}

// State for one request, reached by both callbacks through their user pointer and read by send()
// once the transfer is over.
struct Transfer {
  const ReceiveOptions* options = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  // True once the blank line after a final (not 1xx) header block was seen; from then on a failure
  // still yields a response.
  bool headers_complete = false;
  // Set when on_body ends the transfer by choice. libcurl reports that as a write error, which
  // send() must not pass on as one.
  bool stopped_on_purpose = false;
  // Limits the status and declared-length checks to the first chunk.
  bool body_started = false;
};

long current_status(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// libcurl calls this with one header line at a time and aborts the transfer unless the full length
// is returned, so lines that are skipped return it too.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer's headers are not the final ones.
    transfer.response.headers.clear();
    transfer.headers_complete = false;
    return length;
  }
  if (trim_blanks(line).empty()) {
    // The blank line after an interim answer does not count: with a 103 followed by a 200, the
    // flag is set at the end of the second block.
    if (current_status(transfer.handle) >= 200) transfer.headers_complete = true;
    return length;
  }
  auto& headers = transfer.response.headers;
  // A line that starts with a blank continues the previous value and is joined by one space: "a"
  // and then "   b" give "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    headers.back().value += ' ';
    headers.back().value += trim_blanks(line);
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || headers.size() >= k_max_response_headers) return length;
  headers.push_back(HttpHeader{std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  return length;
}

// Keeps a chunk by returning its length, or ends the transfer by returning 0. In the second case
// body_status and stopped_on_purpose are set first, so that send() can tell this from a real
// failure.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.body_started) {
    transfer.body_started = true;
    if (!transfer.options->read_body_for(current_status(transfer.handle))) {
      transfer.response.body_status = BodyStatus::not_read;
      transfer.stopped_on_purpose = true;
      return 0;
    }
    // A declared length over the limit is refused before anything is kept.
    curl_off_t declared = -1;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared >= 0 && static_cast<std::uint64_t>(declared) > transfer.options->max_body_bytes) {
      transfer.response.body_status = BodyStatus::too_large;
      transfer.stopped_on_purpose = true;
      return 0;
    }
  }
  // Needed besides the declared length, which a chunked answer lacks. With a limit of 100 and 90
  // bytes held, 10 more are kept; 11 stop the transfer and the 90 stay in the body.
  if (transfer.response.body.size() + length > transfer.options->max_body_bytes) {
    transfer.response.body_status = BodyStatus::too_large;
    transfer.stopped_on_purpose = true;
    return 0;
  }
  transfer.response.body.append(data, length);
  return length;
}

// Runs the transfer to its end (its result) or until `stop` is requested (none). A multi handle
// rather than curl_easy_perform, so that the stop wakes its wait at once.
std::optional<CURLcode> perform(CURL* easy, const std::stop_token& stop) {
  if (stop.stop_requested()) return std::nullopt;
  MultiHandle multi;
  // Set-up failures are returned as result codes, because none is reserved for a stop.
  if (!multi.handle || curl_multi_add_handle(multi.handle, easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  std::optional<CURLcode> result;
  {
    // curl_multi_wakeup is the one multi call that may come from another thread. Destroying the
    // callback object waits for a call in progress, so the handle cannot vanish under it.
    std::stop_callback wake(stop, [&multi] { curl_multi_wakeup(multi.handle); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.handle, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // There is a single transfer, so none running means it has finished and its message holds
      // the result.
      if (running == 0) {
        int left = 0;
        CURLMsg* message = curl_multi_info_read(multi.handle, &left);
        result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
        break;
      }
      // A stop that arrives after this check is not lost: a wake-up sent before the poll makes
      // that poll return at once.
      if (stop.stop_requested()) break;
      // The transfer's own time-out still applies: libcurl shortens this wait to it.
      if (curl_multi_poll(multi.handle, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }  // the wake-up callback goes before the multi handle it names
  // The easy handle belongs to the caller and outlives the multi handle, so it is detached first;
  // its status can still be queried afterwards.
  curl_multi_remove_handle(multi.handle, easy);
  return result;
}

}  // namespace

// Compares names without regard to case and returns the first match when a header is repeated. The
// view points into this response and lasts no longer than its headers.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& header : headers) {
    // Equal lengths also keep the indexing below within both names.
    if (header.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(header.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return std::string_view(header.value);
  }
  return std::nullopt;
}

// Checks libcurl, settles the certificate sources, then sets up sharing. An early return drops the
// half-built core, whose destructor copes with a share handle that was not created yet.
std::expected<HttpClient, std::string> HttpClient::build(const HttpClientSettings& settings) {
  if (!global_init()) return std::unexpected(std::string("libcurl could not be initialized"));
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  if (!(version->features & CURL_VERSION_SSL)) return std::unexpected(std::string("libcurl was built without TLS"));

  auto shared = std::make_shared<detail::HttpClientCore>();
  shared->settings = settings;
  if (settings.ca_bundle) {
    // The contents serve just to check that the file is readable, within the cap and holds a PEM
    // certificate; libcurl is given the path and loads the file itself.
    auto pem = read_file_capped(*settings.ca_bundle, k_max_ca_bundle_bytes);
    if (!pem || pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
      return std::unexpected("the certificate bundle " + settings.ca_bundle->string() + " could not be read");
    shared->ca_file = settings.ca_bundle->string();
  } else {
    shared->ca_file = default_path(CURLINFO_CAINFO);
    // The system folder is considered only without an explicit bundle, and asking for it when it
    // is absent fails the build.
    if (settings.use_system_ca_folder) {
      shared->ca_folder = default_path(CURLINFO_CAPATH);
      std::error_code error;
      if (!shared->ca_folder || !std::filesystem::is_directory(*shared->ca_folder, error))
        return std::unexpected("the system certificate folder " + shared->ca_folder.value_or("(none)") +
                               " is not available");
    }
  }

  shared->share = curl_share_init();
  if (!shared->share) return std::unexpected(std::string("libcurl could not create its connection pool"));
  // The lock callbacks and their user pointer go in before any data is shared. That pointer stays
  // good when `shared` is moved, as the core itself does not move.
  const bool shared_ok = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_shared) == CURLSHE_OK &&
                         curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_shared) == CURLSHE_OK &&
                         curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
                         curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                         curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                         curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!shared_ok) return std::unexpected(std::string("libcurl could not share connections between threads"));
  return HttpClient(std::move(shared));
}

const HttpClientSettings& HttpClient::settings() const { return m_core->settings; }

// Uses a handle and Transfer of its own per call, so concurrent calls meet only in the core, where
// the share's mutexes guard the pooled data.
std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, const ReceiveOptions& options) const {
  auto refuse = [](std::string text) { return std::unexpected(HttpError{HttpErrorKind::invalid_request, std::move(text)}); };
  if (!is_token(request.method)) return refuse("invalid request method");
  if (!is_plain_https_url(request.url)) return refuse("only https addresses are requested");

  EasyHandle easy;
  if (!easy.handle) return std::unexpected(HttpError{HttpErrorKind::other, "libcurl could not create a request"});
  for (const auto& header : request.headers) {
    if (!is_token(header.name) || !is_header_value(header.value)) return refuse("invalid header " + header.name);
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    // On failure the append returns null and leaves the old list intact, still owned by `easy`;
    // hence the separate variable.
    curl_slist* grown = curl_slist_append(easy.headers, line.c_str());
    if (!grown) return std::unexpected(HttpError{HttpErrorKind::other, "out of memory"});
    easy.headers = grown;
  }

  const detail::HttpClientCore& shared = *m_core;
  Transfer transfer;
  transfer.options = &options;
  transfer.handle = easy.handle;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = easy.handle;
  // The chain stops at the first refused option. These arguments are variadic, so numbers must
  // have the exact type libcurl reads, hence 1L and the cast to long. Redirects are not followed:
  // a 302 comes back as the response. NOSIGNAL keeps libcurl from using signals for time-outs,
  // which would not suit several threads.
  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(shared.settings.total_timeout.count())) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, shared.settings.user_agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SHARE, shared.share) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CAINFO, shared.ca_file ? shared.ca_file->c_str() : nullptr) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CAPATH, shared.ca_folder ? shared.ca_folder->c_str() : nullptr) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  if (ok && request.body) {
    // The size is given explicitly, so the body may contain zero bytes. libcurl keeps just the
    // pointer, so the request must stay unchanged until the transfer ends.
    ok = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data()) == CURLE_OK;
    // Setting post fields makes the request a POST; for a PUT with a body, only the verb is
    // replaced.
    if (ok && request.method != "POST") ok = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  } else if (ok && request.method == "HEAD") {
    // Changing the verb alone would leave libcurl waiting for a body that a HEAD answer does not
    // carry.
    ok = curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else if (ok && request.method == "POST") {
    // An explicit empty body, since a POST without post fields would make libcurl ask its read
    // callback for data.
    ok = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0}) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDS, "") == CURLE_OK;
  } else if (ok && request.method != "GET") {
    ok = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  }
  if (!ok) return refuse("libcurl refused the request settings");

  const auto performed = perform(h, shared.settings.stop);
  // Stopped before the final headers arrived, so there is no response to give. A later stop goes
  // on below and returns what was received.
  if (!performed && !transfer.headers_complete) {
    return std::unexpected(HttpError{HttpErrorKind::cancelled, "the transfer was stopped"});
  }
  const CURLcode result = performed.value_or(CURLE_ABORTED_BY_CALLBACK);  // stopped during the body
  transfer.response.status = current_status(h);
  // Asked again here because on_body is not called for an empty body, so the status may not have
  // been judged yet.
  const bool wanted = options.read_body_for(transfer.response.status);
  if (result == CURLE_OK) {
    transfer.response.body_status = wanted ? BodyStatus::complete : BodyStatus::not_read;
    return std::move(transfer.response);
  }
  // on_body has already recorded why it stopped, as not_read or too_large.
  if (transfer.stopped_on_purpose) return std::move(transfer.response);
  // The status and headers are good even though the body broke off: a time-out after 500 of 1000
  // bytes returns those 500 marked read_failed, not an error.
  if (transfer.headers_complete) {
    transfer.response.body_status = wanted ? BodyStatus::read_failed : BodyStatus::not_read;
    if (!wanted) transfer.response.body.clear();
    return std::move(transfer.response);
  }
  std::string text = curl_easy_strerror(result);
  // The buffer holds details of this particular failure when libcurl has them, and stays empty
  // otherwise.
  if (error_text[0] != '\0') text += std::string(": ") + error_text;
  return std::unexpected(HttpError{classify(result), std::move(text)});
}

}  // namespace tallyvane::util
