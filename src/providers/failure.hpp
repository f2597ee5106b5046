#pragma once
// The readers and checks here fail with one English sentence for the user.
#include <expected>
#include <string>
#include <string_view>

namespace tallyvane::providers {

inline std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

}  // namespace tallyvane::providers
