/*
 * Checks splitting an absolute URL into the parts a caller inspects, and building form-encoded
 * text. The encoding tests go from single strings to pairs and then to pairs added to an existing
 * URL, each step using the escaping of the one before.
 */
#include "util/url.hpp"

#include <gtest/gtest.h>

namespace tallyvane::util {
namespace {

TEST(ParseAbsoluteUrl, GivesThePartsACallerChecks) {
  struct Case {
    const char* url;
    std::optional<UrlParts> parts;
  };
  // The flags run user name, password, explicit port, query, fragment. Scheme and host come back
  // in lower case. Port 443 on https is the default and does not count as explicit. An empty "?"
  // or "#" still counts as present, while a "?" after "#" belongs to the fragment.
  const Case cases[] = {
      {"https://API.Example.com/v1/{id}?a=b", UrlParts{"https", "api.example.com", false, false, false, true, false}},
      {"HTTPS://api.example.com", UrlParts{"https", "api.example.com", false, false, false, false, false}},
      {"http://u:p@host.test:8443/x#f", UrlParts{"http", "host.test", true, true, true, false, true}},
      {"https://u@host.test/x?#", UrlParts{"https", "host.test", true, false, false, true, true}},
      {"https://host.test:443/x", UrlParts{"https", "host.test", false, false, false, false, false}},
      {"https://127.0.0.1:5000/x", UrlParts{"https", "127.0.0.1", false, false, true, false, false}},
      {"https://host.test/x#a?b", UrlParts{"https", "host.test", false, false, false, false, true}},
      {"not a url", std::nullopt},
      {"https://exa mple.test/", std::nullopt},
      {"https://ex{a}.test/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = parse_absolute_url(c.url);
    // Both sides must agree on having a value before the parts are compared.
    ASSERT_EQ(parts.has_value(), c.parts.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, c.parts->scheme);
    EXPECT_EQ(parts->host, c.parts->host);
    EXPECT_EQ(parts->has_user_name, c.parts->has_user_name);
    EXPECT_EQ(parts->has_password, c.parts->has_password);
    EXPECT_EQ(parts->has_explicit_port, c.parts->has_explicit_port);
    EXPECT_EQ(parts->has_query, c.parts->has_query);
    EXPECT_EQ(parts->has_fragment, c.parts->has_fragment);
  }
  // The length of 19 covers the 18 characters up to the last slash plus the NUL, which a plain C
  // string would hide.
  EXPECT_FALSE(parse_absolute_url(std::string_view("https://host.test/\0x", 19)));
}

TEST(FormEncoding, KeepsUnreservedBytesAndEncodesTheRest) {
  EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_urlencode("a b"), "a+b");
  EXPECT_EQ(form_urlencode("2024-01-01T00:00:00Z"), "2024-01-01T00%3A00%3A00Z");
  // The tilde is encoded as well, and a two-byte character becomes two escapes, one for each byte.
  EXPECT_EQ(form_urlencode("+&=/~\xc3\xa9"), "%2B%26%3D%2F%7E%C3%A9");
  // An empty value keeps its equals sign.
  EXPECT_EQ(form_encode_pairs({{"a b", "c&d"}, {"e", ""}}), "a+b=c%26d&e=");
}

TEST(AppendQueryPairs, StartsOrExtendsTheQueryBeforeAnyFragment) {
  const std::vector<std::pair<std::string, std::string>> pairs = {{"s", "1:2"}, {"e", "3"}};
  EXPECT_EQ(append_query_pairs("https://h.test/p", pairs), "https://h.test/p?s=1%3A2&e=3");
  EXPECT_EQ(append_query_pairs("https://h.test/p?x=1", pairs), "https://h.test/p?x=1&s=1%3A2&e=3");
  // A bare "?" already opens the query, so no "&" goes before the first pair.
  EXPECT_EQ(append_query_pairs("https://h.test/p?", pairs), "https://h.test/p?s=1%3A2&e=3");
  // Text after "#" is part of the fragment, so pairs added at the very end would not reach the
  // query.
  EXPECT_EQ(append_query_pairs("https://h.test/p#f", pairs), "https://h.test/p?s=1%3A2&e=3#f");
}

}  // namespace
}  // namespace tallyvane::util
