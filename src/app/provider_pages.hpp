#pragma once
// The web pages the panel links to: a core provider's usage and status pages, the project's
// source page, and the dashboards of the catalogue's providers. The page names a pair (provider,
// page kind); the address comes from the host settings or the catalogue and is checked before it
// is handed to the desktop to open.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "additional/catalog.hpp"
#include "config/hosts.hpp"
#include "platform/command_result.hpp"

namespace tallyvane::app {

struct ProviderPageSources {
  const config::HostSettings& hosts;    // the built-in pages: owners "codex", "claude", "cursor", "tallyvane"
  const additional::Catalog& catalog;  // the dashboards of every other id
};

// Opens the address in the user's browser; false when the desktop could not.
using ExternalOpener = std::function<bool(std::string_view target)>;

// The address of the pair, or none for a pair that is neither built in nor a catalogue "usage"
// page with a dashboard of at least 8 bytes. The address is not checked here.
std::optional<std::string> provider_page_address(const ProviderPageSources& sources, std::string_view provider_id,
                                                 std::string_view page);

// "https://", a host of lower-case letters, digits, "-" and "." with at least one "." and
// neither starting nor ending with "-" or ".", then only letters, digits, "-", ".", "/" and "_":
// no query, fragment, port, escapes, user information or non-ASCII text.
bool is_acceptable_page_address(std::string_view address);

// `open_provider_page`: null, "Unknown provider page" or "The provider page could not be
// opened". The Codex usage page carries a query and is the one address opened unchecked.
platform::CommandResult open_provider_page(const ProviderPageSources& sources, const ExternalOpener& open_external,
                                           std::string_view provider_id, std::string_view page);

}  // namespace tallyvane::app
