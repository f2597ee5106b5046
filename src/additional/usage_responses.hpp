#pragma once
// The answers of one additional-provider read, keyed by the catalogue request's endpoint key, as
// the request engine collects them and the usage mappers read them. Keys are unique and kept in
// byte order; a later answer under a key already present replaces the earlier one.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tallyvane::additional {

using UsageResponses = std::map<std::string, nlohmann::json, std::less<>>;

}  // namespace tallyvane::additional
