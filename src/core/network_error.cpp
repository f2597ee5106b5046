/*
 * Picks one fixed sentence for a failed request from the error's kind, with its text consulted
 * only to spot TLS trouble.
 */
#include "core/network_error.hpp"

#include <algorithm>
#include <cctype>

namespace tallyvane::core {
namespace {

bool names_tls(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view word : {"certificate", "tls", "handshake"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string describe_network_error(const util::HttpError& error) {
  // The text counts before the other kinds are tried: a timeout whose text is "TLS handshake timed
  // out" gets the TLS sentence, not the timeout one.
  if (error.kind == util::HttpErrorKind::tls || names_tls(error.text)) return std::string(k_network_tls_message);
  if (error.kind == util::HttpErrorKind::timeout) return std::string(k_network_timeout_message);
  if (error.kind == util::HttpErrorKind::connect) return std::string(k_network_connect_message);
  return std::string(k_network_other_message);
}

}  // namespace tallyvane::core
