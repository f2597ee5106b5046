/*
 * Takes absolute URLs apart with libcurl and builds form-encoded queries. Parsing keeps the scheme
 * and host as lower-case text, and of the other parts only whether they are present. The encoders
 * build on one another: single texts are escaped, joined into name=value pairs, and those are
 * inserted into a URL ahead of its fragment.
 */
#include "util/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace tallyvane::util {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part's text, or nothing when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  // libcurl allocates the text, so it is copied and then released with curl_free.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::optional<UrlParts> parse_absolute_url(std::string_view url) {
  // libcurl reads C strings: an embedded NUL would cut the text short.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // The flag admits schemes libcurl cannot transfer. No flag for guessing or defaulting a scheme
  // is given, so text without one is refused.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;

  UrlParts parts;
  parts.scheme = ascii_lower(std::move(*scheme));
  parts.host = ascii_lower(std::move(*host));
  parts.has_user_name = url_part(handle.get(), CURLUPART_USER).has_value();
  parts.has_password = url_part(handle.get(), CURLUPART_PASSWORD).has_value();
  parts.has_explicit_port = url_part(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).has_value();
  // libcurl drops an empty fragment or query; the text keeps the mark.
  const std::size_t fragment = url.find('#');
  parts.has_fragment = fragment != std::string_view::npos;
  // A "?" after the "#" belongs to the fragment, so only the text before it is searched. Without a
  // fragment, npos makes substr take everything.
  parts.has_query = url.substr(0, fragment).find('?') != std::string_view::npos;
  return parts;
}

std::string form_urlencode(std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so a multi-byte character becomes several escapes: "é" in UTF-8 gives
  // "%C3%A9". A literal "+" becomes "%2B", which keeps it apart from an encoded space.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += k_hex[byte >> 4];
      out += k_hex[byte & 0x0F];
    }
  }
  return out;
}

std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair writes at least "=", so only the first one finds the output empty, even when its
    // name and value are empty.
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::string append_query_pairs(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  const std::size_t fragment_at = url.find('#');
  std::string out(url.substr(0, fragment_at));
  // Picks the separator: with the pair x=1, "/a" becomes "/a?x=1", "/a?" becomes "/a?x=1" and
  // "/a?b=2#f" becomes "/a?b=2&x=1#f".
  const std::size_t query_at = out.find('?');
  if (query_at == std::string::npos) {
    out += '?';
  } else if (query_at + 1 < out.size()) {
    out += '&';
  }
  out += form_encode_pairs(pairs);
  if (fragment_at != std::string_view::npos) out += url.substr(fragment_at);
  return out;
}

}  // namespace tallyvane::util
