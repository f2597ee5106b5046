#pragma once
// The sentence a user sees when a provider request could not be sent or its answer did not
// arrive. Shared by the core providers' usage exchange and the additional providers' requests.
#include <string>
#include <string_view>

#include "util/http_client.hpp"

namespace tallyvane::core {

inline constexpr std::string_view k_network_tls_message =
    "A secure connection to the provider could not be verified. If antivirus HTTPS scanning, a network filter or a "
    "proxy inspects traffic, make sure its certificate is trusted by your operating system, then try again.";
inline constexpr std::string_view k_network_timeout_message =
    "The provider did not respond in time. Check your connection and try again.";
inline constexpr std::string_view k_network_connect_message =
    "Tallyvane could not connect to the provider. Check your internet connection, VPN or proxy settings, then try "
    "again.";
inline constexpr std::string_view k_network_other_message =
    "The provider could not be reached. Check your connection and try again.";

// First that applies: a TLS or certificate failure (by kind, or a text naming "certificate",
// "tls" or "handshake" in any case), a time-out, a failure to resolve or connect, anything else
// (a request the client refused included). The error's own text is never shown.
std::string describe_network_error(const util::HttpError& error);

}  // namespace tallyvane::core
