#pragma once
// The program's built-in provider catalogue as the saved-connection store's provider lookup.
#include "credentials/saved_connection_matches.hpp"

namespace tallyvane::additional {

credentials::ProviderFinder catalogue_provider_finder();

}  // namespace tallyvane::additional
