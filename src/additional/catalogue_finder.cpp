/*
 * Adapts the built-in catalogue lookup to the finder signature: a known id yields its state and
 * source, an unknown one the lookup's own error.
 */
#include "additional/catalogue_finder.hpp"

#include "additional/catalog.hpp"

namespace tallyvane::additional {

credentials::ProviderFinder catalogue_provider_finder() {
  return [](std::string_view provider_id) -> std::expected<credentials::CatalogueEntry, std::string> {
    auto spec = find_additional_provider(provider_id);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return credentials::CatalogueEntry{spec->get().state, spec->get().source};
  };
}

}  // namespace tallyvane::additional
