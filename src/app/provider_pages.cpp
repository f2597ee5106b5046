/*
 * Turns a pair of provider and page kind into a web address and has the desktop open it.
 * open_provider_page drives the steps: provider_page_address finds the address,
 * is_acceptable_page_address checks its form, and the opener passed in gets it last.
 */
#include "app/provider_pages.hpp"

#include <array>

namespace tallyvane::app {
namespace {

constexpr std::string_view k_unknown_page = "Unknown provider page";
constexpr std::string_view k_not_opened = "The provider page could not be opened";
constexpr std::string_view k_https = "https://";

struct BuiltInPage {
  std::string_view provider_id;
  std::string_view page;
};

constexpr std::array<BuiltInPage, 7> k_built_in{{
    {"codex", "usage"},
    {"codex", "status"},
    {"claude", "usage"},
    {"claude", "status"},
    {"cursor", "usage"},
    {"cursor", "status"},
    {"tallyvane", "repository"},
}};

// Plain ranges do not depend on the locale and leave out bytes of non-ASCII text.
bool is_host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

}  // namespace

// Built-in pairs are searched first, so a catalogue entry with the same id cannot replace their
// address.
std::optional<std::string> provider_page_address(const ProviderPageSources& sources, std::string_view provider_id,
                                                 std::string_view page) {
  for (const BuiltInPage& entry : k_built_in) {
    // The host settings name the roles after the page kinds.
    if (entry.provider_id == provider_id && entry.page == page) return std::string(sources.hosts.address(provider_id, page));
  }
  auto spec = sources.catalog.find(provider_id);
  // The size test only drops dashboards shorter than the prefix, such as an empty one; the prefix
  // itself is compared in is_acceptable_page_address.
  if (!spec || page != "usage" || spec->get().dashboard.size() < k_https.size()) return std::nullopt;
  return spec->get().dashboard;
}

bool is_acceptable_page_address(std::string_view address) {
  if (!address.starts_with(k_https)) return false;
  const std::string_view rest = address.substr(k_https.size());
  // Without a "/" find returns npos and the whole rest is the host. For a rest of "a.b/c?d" the
  // host "a.b" passes and the "?" fails in the last loop.
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty() || host.find('.') == std::string_view::npos) return false;
  if (host.front() == '-' || host.front() == '.' || host.back() == '-' || host.back() == '.') return false;
  for (char c : host) {
    if (!is_host_char(c)) return false;
  }
  // Runs over the host again, which changes nothing since every host character is also a path
  // character.
  for (char c : rest) {
    if (!is_path_char(c)) return false;
  }
  return true;
}

platform::CommandResult open_provider_page(const ProviderPageSources& sources, const ExternalOpener& open_external,
                                           std::string_view provider_id, std::string_view page) {
  auto address = provider_page_address(sources, provider_id, page);
  if (!address) return platform::reject(k_unknown_page);
  // An empty setting must not count as the Codex usage page.
  const std::string_view codex_usage = sources.hosts.address("codex", "usage");
  const bool is_codex_usage = !codex_usage.empty() && *address == codex_usage;
  if (!is_codex_usage && !is_acceptable_page_address(*address)) return platform::reject(k_unknown_page);
  // A missing opener and an opener that returns false give the same rejection.
  if (!open_external || !open_external(*address)) return platform::reject(k_not_opened);
  return platform::reply_null();
}

}  // namespace tallyvane::app
