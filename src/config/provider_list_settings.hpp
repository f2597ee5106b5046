#pragma once
// Where the signed provider list comes from and the key it must be signed with. Settings, so the
// vendor's server and key are one edit away and tests use their own.
#include <string>
#include <string_view>

#include "config/hosts.hpp"

namespace tallyvane::config {

// The owner and role of the download server's origin in the host table ("https://" and a host).
inline constexpr std::string_view k_product_owner = "tallyvane";
inline constexpr std::string_view k_downloads_role = "downloads";

struct ProviderListSettings {
  // "https://" and the host of the vendor's download server; empty: none is known and no list is
  // ever downloaded (every attempt fails before it reaches the network).
  std::string download_origin;
  // The minisign public key line (56 Base64 characters: "Ed", the key id, the Ed25519 key); empty:
  // no key is known and no signed list is ever accepted.
  std::string public_key;
};

// The download server from `hosts`; the built-in key, which stays empty until the vendor's list
// key is chosen.
inline ProviderListSettings builtin_provider_list_settings(const HostSettings& hosts) {
  ProviderListSettings settings;
  settings.download_origin = std::string(hosts.address(k_product_owner, k_downloads_role));
  return settings;
}

}  // namespace tallyvane::config
