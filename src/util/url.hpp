#pragma once
// Absolute URLs as outside input (the parts a caller checks before trusting an address), and the
// application/x-www-form-urlencoded form of form bodies and query pairs.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyvane::util {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // ASCII lower case; an IPv6 literal keeps its brackets
  bool has_user_name = false;
  bool has_password = false;
  bool has_explicit_port = false;  // a port equal to the scheme's default counts as none
  bool has_query = false;          // a "?" before any fragment, even with nothing after it
  bool has_fragment = false;       // a "#", even with nothing after it
};

// Parses an absolute URL with a host (libcurl's parser, which also refuses blanks and control
// characters). Nothing when it does not parse.
std::optional<UrlParts> parse_absolute_url(std::string_view url);

// Form encoding of one name or value: ASCII letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX" (upper-case hexadecimal).
std::string form_urlencode(std::string_view text);

// "name=value" pairs, each side form-encoded, joined by "&".
std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// Appends form-encoded pairs to the query of `url`: "?" first when it has no query, "&" first
// when its query is not empty; a fragment stays at the end.
std::string append_query_pairs(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tallyvane::util
