/*
 * Checks which user message is chosen for a failed request from the error's kind and its text.
 */
#include "core/network_error.hpp"

#include <gtest/gtest.h>

namespace tallyvane::core {
namespace {

using util::HttpErrorKind;

TEST(DescribeNetworkError, NamesTlsFirstThenTimeOutThenConnect) {
  struct Case {
    HttpErrorKind kind;
    const char* text;
    std::string_view message;
  };
  // The tls kind is enough alone. Otherwise text about TLS or a certificate, in any letter case,
  // beats the kind: a timeout during an SSL handshake is reported as a TLS problem. A host name
  // that cannot be resolved arrives as connect.
  const Case cases[] = {
      {HttpErrorKind::tls, "SSL peer certificate or SSH remote key was not OK", k_network_tls_message},
      {HttpErrorKind::other, "Failure when receiving data: TLS alert", k_network_tls_message},
      {HttpErrorKind::timeout, "SSL HANDSHAKE timed out", k_network_tls_message},
      {HttpErrorKind::connect, "bad Certificate", k_network_tls_message},
      {HttpErrorKind::timeout, "Timeout was reached", k_network_timeout_message},
      {HttpErrorKind::connect, "Couldn't connect to server", k_network_connect_message},
      {HttpErrorKind::connect, "Couldn't resolve host name", k_network_connect_message},
      {HttpErrorKind::invalid_request, "only https addresses are requested", k_network_other_message},
      {HttpErrorKind::other, "Failure when receiving data from the peer", k_network_other_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe_network_error(util::HttpError{c.kind, c.text}), c.message);
  }
}

}  // namespace
}  // namespace tallyvane::core
